// The one place where names and texts become XML: the system's 8-bit text is
// converted to UTF-8 and escaped as Canonical XML does, and characters that
// XML 1.0 cannot carry become U+FFFD, so the file is always well-formed.
#pragma once

#include <string>
#include <string_view>

namespace qmr {

enum class XmlContext { Text, Attribute };

void AppendEscaped(std::string& out, std::string_view text, XmlContext context);
std::string Escaped(std::string_view text, XmlContext context);

}  // namespace qmr
