#include "conversion/server_conversion.h"

#include <string>
#include <vector>

#include "conversion/password_encoding.h"
#include "conversion/tools_conversion.h"
#include "settings/key_path.h"

namespace qmr {
namespace {

TqmrValue& FirstValue(const char* name) { return CurrentKey->Values.Items(CurrentKey->Values.IndexOfName(name)); }

}  // namespace

void ConvertSettings() {
    if (SelectKey({"Servers"}, false)) {
        std::vector<std::string> servers;
        CurrentKey->GetKeyNames(servers);
        for (const std::string& server : servers) {
            SelectKey({"Servers", server}, false);
            if (CurrentKey->ValueExists("LocalServer")) ConvertLocalServer();
            if (CurrentKey->ValueExists("Password")) ConvertPassword();
            if (CurrentKey->ValueExists("Last accessed")) RenameLastAccessed();
            ConvertDatabases();
        }
    }
    ConvertTools();
}

void ConvertLocalServer() {
    TqmrValue& value = FirstValue("LocalServer");
    value.Data = value.Data == "Y" ? "1" : "0";
}

void ConvertPassword() {
    TqmrValue& value = FirstValue("Password");
    value.Data = ReencodePassword(value.Data);
}

void RenameLastAccessed() {
    const int i = CurrentKey->Values.IndexOfName("Last accessed");
    CurrentKey->Values.Rename(i, "Accessed");
}

void ConvertDatabases() {
    const std::string server = CurrentKey->Name();
    if (!SelectKey({"Servers", server, "Databases"}, false)) return;
    std::vector<std::string> databases;
    CurrentKey->GetKeyNames(databases);
    for (const std::string& database : databases) {
        SelectKey({"Servers", server, "Databases", database}, false);
        if (CurrentKey->ValueExists("Last accessed")) RenameLastAccessed();
    }
}

}  // namespace qmr
