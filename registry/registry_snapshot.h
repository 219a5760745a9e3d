// Copies the registry branch of the console's settings into the settings
// tree, every value turned into text by a fixed rule for its type.
#pragma once

#include "registry/registry_access.h"
#include "settings/settings_tree.h"

namespace qmr {

inline constexpr const char* kBasePath = "\\Software\\Vandrel\\Ostrix\\quenmar";

// Keys nested deeper than this below the base key end the snapshot with
// ERegistryException: the Windows registry's own limit, which bounds the walk.
inline constexpr int kMaxBranchDepth = 512;

// Appends the branch's top-level keys to RootKey; a missing branch adds none.
void ReadRegistry();
// The same from a given registry (the platform's or a test's).
void ReadRegistry(TRegistry& registry);

}  // namespace qmr
