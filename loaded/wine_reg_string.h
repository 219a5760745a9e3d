// The escaped string grammar of Wine's registry files, and the conversions
// from its UTF-16 text to the UTF-8 the native registry holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace qmr {

// Reads the escaped string that starts at line[pos] and ends at the first
// unescaped endChar ('"' or ']') into UTF-16 units (units is replaced). On
// success pos is just past endChar; false when the line ends first.
bool ParseRegString(std::string_view line, size_t& pos, char endChar, std::u16string& units);

// The same, appending the string's UTF-8 to out (see AppendUtf16AsUtf8);
// units is scratch space. The result is the string's length in UTF-16 units,
// or -1 when the line ends first. It reads up to kLineReadAhead (16) bytes
// past the line's end, as a line of TWineLineSource allows.
long ParseRegStringUtf8(std::string_view line, size_t& pos, char endChar, std::u16string& units, std::string& out);

// The number of leading bytes a and b share.
size_t CommonPrefix(std::string_view a, std::string_view b);

}  // namespace qmr
