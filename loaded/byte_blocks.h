// Sixteen bytes tested at once, through gcc's vector extensions (SSE2 on
// x86-64, and whatever any other target gcc and clang build for offers).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qmr {

using TBytes16 = unsigned char __attribute__((vector_size(16)));

inline TBytes16 LoadBytes16(const char* bytes) {
    TBytes16 block;
    std::memcpy(&block, bytes, 16);
    return block;
}

// The index of the first byte in memory order of word that is not zero.
inline size_t FirstSetByte(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(word) / 8);
    return static_cast<size_t>(std::countl_zero(word) / 8);
}

// The index of the first byte of a comparison's result that is set; 16 when none is.
inline size_t FirstSetByte(TBytes16 found) {
    uint64_t halves[2];
    std::memcpy(halves, &found, 16);
    if (halves[0] != 0) return FirstSetByte(halves[0]);
    if (halves[1] != 0) return 8 + FirstSetByte(halves[1]);
    return 16;
}

}  // namespace qmr
