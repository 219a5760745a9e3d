// Text as the registry holds it (UTF-16) and as the program holds it: UTF-8,
// where an unpaired surrogate keeps its own three-byte form (WTF-8) so that
// names differing only there stay distinct until they are written.
#pragma once

#include <string>
#include <string_view>

namespace qmr {

// Well-formed UTF-8 of the bytes: an invalid sequence becomes U+FFFD, and so
// does an unpaired surrogate in its three-byte form (once, not per byte).
// Plain ASCII comes back unchanged.
std::string SanitizeUtf8(std::string_view text);

void AppendUtf8(std::string& out, char32_t code);

// Code point to UTF-16: one unit, or a surrogate pair beyond the BMP.
void AppendUtf16(std::u16string& out, char32_t code);

// UTF-16 to UTF-8: surrogate pairs are joined, an unpaired surrogate keeps
// its own three-byte form.
void AppendUtf16AsUtf8(std::u16string_view units, std::string& out);
std::string Utf16ToUtf8(std::u16string_view units);

// The units of UTF-16LE bytes; a trailing odd byte is dropped.
std::u16string Utf16LeUnits(std::string_view bytes);

// AppendUtf16AsUtf8 of UTF-16LE bytes.
void AppendUtf16LeAsUtf8(std::string_view bytes, std::string& out);

// The UTF-16 units of UTF-8 text; an unpaired surrogate in its three-byte
// form gives that unit back, any other invalid sequence U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace qmr
