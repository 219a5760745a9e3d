// The one place where names and texts become XML: the system's 8-bit text is
// converted to UTF-8 and escaped as Canonical XML does, and characters that
// XML 1.0 cannot carry become U+FFFD, so the file is always well-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmr {

enum class XmlContext { Text, Attribute };

// The most bytes that escaping a text of n bytes gives: "&quot;" for '"'.
constexpr size_t MaxEscapedSize(size_t n) { return 6 * n; }

// Writes text escaped at out, which has room for MaxEscapedSize(text.size())
// bytes, and returns the end of what it wrote.
char* PutEscaped(char* out, std::string_view text, XmlContext context);
void AppendEscaped(std::string& out, std::string_view text, XmlContext context);
std::string Escaped(std::string_view text, XmlContext context);

}  // namespace qmr
