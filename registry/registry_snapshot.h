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
// the tree keeps it. Strings, the most common by far, inline: tools at
// 100,000 values 14.7M -> 13.4M instructions in the snapshot.
inline TCompactString ValueText(uint32_t type, std::string_view data, std::string_view name);
// The same for every type but the strings.
TCompactString OtherValueText(uint32_t type, std::string_view data, std::string_view name);

inline TCompactString ValueText(uint32_t type, std::string_view data, std::string_view name) {
    if (type == REG_SZ_ || type == REG_EXPAND_SZ_) return data.substr(0, data.find('\0'));
    if (type != REG_DWORD_ && type != REG_BINARY_) return {};
    return OtherValueText(type, data, name);
}

[[noreturn]] void RaiseBranchTooDeep();

// Fails for the key of a walk at depth (1 for a top-level key) when it is
// nested too deep; inline, as the snapshot asks for every key.
inline void CheckBranchDepth(int depth) {
    if (depth > kMaxKeyDepth) RaiseBranchTooDeep();
}

}  // namespace qmr
