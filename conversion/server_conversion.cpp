#include "conversion/server_conversion.h"

#include "conversion/password_encoding.h"
#include "conversion/tools_conversion.h"
#include "settings/key_path.h"

namespace qmr {
namespace {

// Each value is looked up once: the conversion is handed where it stands.
template <typename Convert>
void ConvertValueNamed(const char* name, Convert convert) {
    const int at = CurrentKey->Values.IndexOfName(name);
    if (at >= 0) convert(at);
}

}  // namespace

// Servers and databases are visited by position, not looked up again by
// name: two keys that one name matches are still two keys, each converted once.
void ConvertSettings() {
    if (SelectKey({"Servers"}, false)) {
        TqmrKey& servers = *CurrentKey;
        const int count = servers.Keys.Count();
        for (int i = 0; i < count; ++i) {
            CurrentKey = &servers.Keys.Items(i);
            ConvertValueNamed("LocalServer", ConvertLocalServer);
            ConvertValueNamed("Password", ConvertPassword);
            ConvertValueNamed("Last accessed", RenameLastAccessed);
            ConvertDatabases();
        }
    }
    ConvertTools();
}

void ConvertLocalServer(int at) {
    TqmrValue& value = CurrentKey->Values.Items(at);
    value.Data = value.Data == "Y" ? "1" : "0";
}

void ConvertPassword(int at) {
    TqmrValue& value = CurrentKey->Values.Items(at);
    value.Data = ReencodePassword(value.Data);
}

void RenameLastAccessed(int at) { CurrentKey->Values.Rename(at, "Accessed"); }

void ConvertDatabases() {
    const int at = CurrentKey->Keys.IndexOfName("Databases");
    if (at < 0) return;
    TqmrKey& databases = CurrentKey->Keys.Items(at);
    CurrentKey = &databases;
    const int count = databases.Keys.Count();
    for (int i = 0; i < count; ++i) {
        CurrentKey = &databases.Keys.Items(i);
        ConvertValueNamed("Last accessed", RenameLastAccessed);
    }
}

}  // namespace qmr
