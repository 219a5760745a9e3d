#include "qmrxml/xml_escape.h"

#include <array>

#include "platform/text_encoding.h"

namespace qmr {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes that are not written as they are: controls, markup, non-ASCII.
constexpr auto kNeedsWork = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"';
    return table;
}();

bool NeedsWork(std::string_view text) {
    for (char ch : text)
        if (kNeedsWork[static_cast<unsigned char>(ch)]) return true;
    return false;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text, XmlContext context) {
    if (!NeedsWork(text)) {
        out.append(text);
        return;
    }
    const std::string utf8 = SanitizeUtf8(text);
    const bool attribute = context == XmlContext::Attribute;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '\r': out += "&#xD;"; continue;
            case '>':
                if (attribute) break;
                out += "&gt;";
                continue;
            case '"':
                if (!attribute) break;
                out += "&quot;";
                continue;
            case '\t':
                if (!attribute) break;
                out += "&#x9;";
                continue;
            case '\n':
                if (!attribute) break;
                out += "&#xA;";
                continue;
            default:
                break;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n') {
            out += kReplacement;
        } else if (u == 0xEF && i + 2 < utf8.size() && utf8[i + 1] == '\xBF' &&
                   (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
            out += kReplacement;  // U+FFFE, U+FFFF
            i += 2;
        } else {
            out.push_back(c);
        }
    }
}

std::string Escaped(std::string_view text, XmlContext context) {
    std::string out;
    AppendEscaped(out, text, context);
    return out;
}

}  // namespace qmr
