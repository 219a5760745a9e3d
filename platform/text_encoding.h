// The system's 8-bit text to UTF-8, for the output file.
#pragma once

#include <string>
#include <string_view>

namespace qmr {

// From the system's ANSI code page to well-formed UTF-8: an invalid sequence
// becomes U+FFFD.
std::string AnsiToUtf8(std::string_view text);

// Well-formed UTF-8 of the bytes; an invalid sequence (an unpaired surrogate
// included) becomes U+FFFD. Plain ASCII comes back unchanged.
std::string SanitizeUtf8(std::string_view text);

void AppendUtf8(std::string& out, char32_t code);

// The UTF-16 units of UTF-8 text; an invalid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace qmr
