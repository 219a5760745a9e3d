#include "conversion/server_conversion.h"

#include "conversion/password_encoding.h"
#include "conversion/tools_conversion.h"
#include "settings/key_path.h"

namespace qmr {
namespace {

// The first value of the current key that name matches, or null.
TqmrValue* FirstValueNamed(std::string_view name) {
    const int i = CurrentKey->Values.IndexOfName(name);
    return i < 0 ? nullptr : &CurrentKey->Values.Items(i);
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
            ConvertLocalServer();
            ConvertPassword();
            RenameLastAccessed();
            ConvertDatabases();
        }
    }
    ConvertTools();
}

void ConvertLocalServer() {
    if (TqmrValue* value = FirstValueNamed("LocalServer")) value->Data = value->Data == "Y" ? "1" : "0";
}

void ConvertPassword() {
    if (TqmrValue* value = FirstValueNamed("Password")) value->Data = ReencodePassword(value->Data);
}

void RenameLastAccessed() {
    const int i = CurrentKey->Values.IndexOfName("Last accessed");
    if (i >= 0) CurrentKey->Values.Rename(i, "Accessed");
}

void ConvertDatabases() {
    const int at = CurrentKey->Keys.IndexOfName("Databases");
    if (at < 0) return;
    TqmrKey& databases = CurrentKey->Keys.Items(at);
    CurrentKey = &databases;
    const int count = databases.Keys.Count();
    for (int i = 0; i < count; ++i) {
        CurrentKey = &databases.Keys.Items(i);
        RenameLastAccessed();
    }
}

}  // namespace qmr
