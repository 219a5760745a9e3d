// Walking the settings tree by a path of key names from the root.
#pragma once

#include <string>
#include <vector>

#include "settings/settings_tree.h"

namespace qmr {

// The key that the last successful SelectKey reached; owns nothing.
extern TqmrKey* CurrentKey;

// Walks path from RootKey; each element is one whole key name. Missing keys
// are created when create is true, otherwise the walk fails and returns
// false, leaving CurrentKey and the tree as they were.
bool SelectKey(const std::vector<std::string>& path, bool create);

}  // namespace qmr
