#include "settings/key_path.h"

namespace qmr {

TqmrKey* CurrentKey = nullptr;

bool SelectKey(const std::vector<std::string>& path, bool create) {
    TqmrKey* key = RootKey.get();
    for (const std::string& element : path) {
        const int i = key->Keys.IndexOfName(element);
        if (i >= 0)
            key = &key->Keys.Items(i);
        else if (create)
            key = &key->AddKey(element);
        else
            return false;
    }
    CurrentKey = key;
    return true;
}

}  // namespace qmr
