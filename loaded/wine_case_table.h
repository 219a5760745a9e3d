// Wine's own lower-case table (from its l_intl.nls), with which its registry
// matches and orders names one UTF-16 unit at a time. It keeps apart some
// pairs that Unicode folds together (U+212A KELVIN SIGN and k, for one).
#pragma once

#include <cstdint>

namespace qmr {

// A three-level trie of deltas, copied unchanged from Wine's table.
extern const uint16_t kWineLowerCaseTrie[];

inline char16_t WineLowerCase(char16_t unit) {
    const uint16_t* t = kWineLowerCaseTrie;
    return static_cast<char16_t>(unit + t[t[t[unit >> 8] + (unit >> 4 & 0x0F)] + (unit & 0x0F)]);
}

}  // namespace qmr
