#include "conversion/tools_conversion.h"

#include <string>

#include "platform/failures.h"
#include "settings/key_path.h"

namespace qmr {

void ConvertTools() {
    if (!SelectKey({"Settings", "Tools"}, false)) return;
    TqmrKey* const tools = CurrentKey;
    if (!tools->ValueExists("Count")) return;
    const int n = tools->ReadInteger("Count");
    if (n > kMaxToolCount) throw EOutOfMemory(kOutOfMemory);

    for (int i = 0; i < n; ++i) {
        const std::string number = std::to_string(i);
        const std::string title = tools->ReadString("Title" + number);
        std::string path = tools->ReadString("Path" + number);
        std::string params = tools->ReadString("Params" + number);
        std::string dir = tools->ReadString("WorkingDir" + number);
        SelectKey({"Settings", "Tools", title}, true);
        CurrentKey->AddValue("Path", std::move(path));
        CurrentKey->AddValue("Params", std::move(params));
        CurrentKey->AddValue("WorkingDir", std::move(dir));
        CurrentKey = tools;
    }
    tools->Values.Clear();
}

}  // namespace qmr
