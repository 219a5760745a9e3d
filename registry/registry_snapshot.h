// Copies the registry branch of the console's settings into the settings
// tree, every value turned into text by a fixed rule for its type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/compact_string.h"
#include "registry/registry_access.h"
#include "settings/settings_tree.h"

namespace qmr {

inline constexpr const char* kBasePath = "\\Software\\Vandrel\\Ostrix\\quenmar";
// The same below HKEY_CURRENT_USER, as the file readers take it.
inline constexpr std::string_view kBranchPath = std::string_view(kBasePath).substr(1);

// Appends the branch's top-level keys to RootKey; a missing branch adds none.
// One implementation per platform.
void ReadRegistry();
// The same through an accessor (the platform's or a test's).
void ReadRegistry(TRegistry& registry);

// The text of a value of the named type from its data: REG_SZ and
// REG_EXPAND_SZ up to the first NUL, REG_DWORD as 8 lower-case hex digits
// of its little-endian bytes (fewer than 4 read as zero-filled, more fail),
// REG_BINARY as two hex digits a byte, every other type empty; made where
// the tree keeps it.
TCompactString ValueText(uint32_t type, std::string_view data, std::string_view name);

// Fails for the key of a walk at depth (1 for a top-level key) when it is
// nested too deep.
void CheckBranchDepth(int depth);

}  // namespace qmr
