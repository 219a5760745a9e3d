// What the Windows registry fixes for every program that reads it: its type
// codes, its path syntax and its nesting limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace qmr {

// Windows registry type codes.
enum : uint32_t {
    REG_NONE_ = 0,
    REG_SZ_ = 1,
    REG_EXPAND_SZ_ = 2,
    REG_BINARY_ = 3,
    REG_DWORD_ = 4,
    REG_MULTI_SZ_ = 7,
};

// Keys nested deeper than this below the branch are refused: the Windows
// registry's own limit, so that every walk of the tree has a bounded depth.
constexpr int kMaxKeyDepth = 512;

// Calls each(component) for every component of a `\`-separated path;
// empty ones, as doubled or outer backslashes make them, are passed over.
template <typename Char, typename Each>
void ForEachPathComponent(std::basic_string_view<Char> path, Each each) {
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(Char('\\'), start), path.size());
        if (end > start) each(path.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace qmr
