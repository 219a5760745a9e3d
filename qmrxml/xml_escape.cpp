/*
 * Escapes a string by appending it unchanged when no byte needs work, and otherwise by rewriting
 * it in room made for the worst case. The inline copies in PutEscaped and PutEscapedBlock hand
 * over to the same rewriting, which starts again from the text's first byte and so overwrites what
 * they had stored.
 */
#include "qmrxml/xml_escape.h"

#include <cstring>

#include "platform/text_encoding.h"

namespace qmr {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool NeedsWork(std::string_view text) {
    for (char ch : text)
        if (escape_detail::NeedsWork(ch)) return true;
    return false;
}

}  // namespace

char* PutReplaced(char* out, std::string_view text, XmlContext context) {
    const auto put = [&out](std::string_view s) {
        std::memcpy(out, s.data(), s.size());
        out += s.size();
    };
    const std::string utf8 = SanitizeUtf8(text);
    const bool attribute = context == XmlContext::Attribute;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // A continue ends the work on this byte; a break leaves it to the checks below the switch,
        // which copy or replace it.
        switch (c) {
            case '&': put("&amp;"); continue;
            case '<': put("&lt;"); continue;
            case '\r': put("&#xD;"); continue;
            case '>':
                if (attribute) break;
                put("&gt;");
                continue;
            case '"':
                if (!attribute) break;
                put("&quot;");
                continue;
            case '\t':
                if (!attribute) break;
                put("&#x9;");
                continue;
            case '\n':
                if (!attribute) break;
                put("&#xA;");
                continue;
            default:
                break;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        // Tab and line feed get here only in Text, where they stay as they are.
        if (u < 0x20 && c != '\t' && c != '\n') {
            put(kReplacement);
        } else if (u == 0xEF && i + 2 < utf8.size() && utf8[i + 1] == '\xBF' &&
                   (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
            put(kReplacement);  // U+FFFE, U+FFFF
            // With the loop's own step this passes all three bytes.
            i += 2;
        } else {
            *out++ = c;
        }
    }
    return out;
}

void AppendEscaped(std::string& out, std::string_view text, XmlContext context) {
    if (!NeedsWork(text)) {
        out.append(text);
        return;
    }
    const size_t before = out.size();
    // Appending "a<b" to 10 bytes grows the string to 28, then cuts it to 16.
    out.resize(before + MaxEscapedSize(text.size()));
    out.resize(static_cast<size_t>(PutEscaped(out.data() + before, text, context) - out.data()));
}

std::string Escaped(std::string_view text, XmlContext context) {
    std::string out;
    AppendEscaped(out, text, context);
    return out;
}

}  // namespace qmr
