// String and number routines of the run-time library stand-in. Strings are
// 8-bit byte strings with a length; only the ASCII letters a-z are ever folded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qmr {

inline char UpCaseAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCaseAscii(std::string_view s);

// Each byte's value as a hexadecimal digit, -1 for the others: one load
// instead of three ranges a digit, for the registry's hex data.
inline constexpr std::array<int8_t, 256> kHexDigitValues = [] {
    std::array<int8_t, 256> digits{};
    digits.fill(-1);
    for (int i = 0; i < 10; ++i) digits[static_cast<size_t>('0' + i)] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i)
        digits[static_cast<size_t>('a' + i)] = digits[static_cast<size_t>('A' + i)] = static_cast<int8_t>(10 + i);
    return digits;
}();

// The value of a hexadecimal digit in either case, or -1.
inline int HexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

// Equal after ASCII upper-casing: same length, same bytes. This and the
// comparison below inline, bytes that are equal not folded: servers -3.2%,
// titles -4.8%, tools -2.5% instructions at 100,000 values.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    size_t i = 0;
    // Eight bytes at a time while equal: the servers' conversions 29.7M -> 23.8M instructions at 100,000 values
    for (; i + 8 <= a.size(); i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
    }
    for (; i < a.size(); ++i)
        if (a[i] != b[i] && UpCaseAscii(a[i]) != UpCaseAscii(b[i])) return false;
    return true;
}

// Bytes compared unsigned after ASCII upper-casing; a prefix sorts first.
inline int CompareTextAscii(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;  // no folding: titles -8.4%, tools -3.7% instructions at 100,000 values
        const int ca = static_cast<unsigned char>(UpCaseAscii(a[i]));
        const int cb = static_cast<unsigned char>(UpCaseAscii(b[i]));
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string IntToStr(long long value);

// Upper-case hexadecimal of the unsigned 32-bit pattern, padded with zeros to
// at least `digits` and never cut.
std::string IntToHex(uint32_t value, int digits);
std::string IntToHexLower(uint32_t value, int digits);
void AppendHexLower(std::string& out, uint32_t value, int digits);
inline constexpr char kHexDigitsLower[] = "0123456789abcdef";
// Two lower-case hexadecimal digits a byte, in order.
std::string BytesToHexLower(std::string_view bytes);
// Each byte's two digits, in order.
inline constexpr std::array<char, 512> kHexPairsLower = [] {
    std::array<char, 512> pairs{};
    for (size_t b = 0; b < 256; ++b) {
        pairs[2 * b] = kHexDigitsLower[b >> 4];
        pairs[2 * b + 1] = kHexDigitsLower[b & 0xF];
    }
    return pairs;
}();
// The same into room for 2 * bytes.size() characters; returns their end.
// A byte's pair at once: broad's snapshot at 100,000 values 22.34M -> 21.94M instructions.
inline char* PutBytesHexLower(char* out, std::string_view bytes) {
    for (const char c : bytes) {
        std::memcpy(out, &kHexPairsLower[2 * static_cast<unsigned char>(c)], 2);
        out += 2;
    }
    return out;
}

// The integer text rules: leading spaces, one optional sign, then decimal
// digits or a hexadecimal number after $, x, X, 0x or 0X, nothing after.
// Fails with EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// Cuts every trailing byte up to 0x20 and every trailing full stop, as the
// creation failure message wants the system's reason.
std::string TrimSystemMessage(std::string_view message);

}  // namespace qmr
