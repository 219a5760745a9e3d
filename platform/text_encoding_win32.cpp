/*
 * Converts text in the system's ANSI code page to UTF-8 by way of UTF-16, with a shortcut for
 * plain ASCII.
 */
#include <windows.h>

#include <string>

#include "platform/text_encoding.h"

namespace qmr {

std::string AnsiToUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    // Empty text leaves here too, which matters because MultiByteToWideChar rejects a length of
    // zero.
    if (i == text.size()) return std::string(text);

    const int size = static_cast<int>(text.size());
    // The first call only measures; the second fills the buffer.
    const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring units(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, units.data(), wide);

    std::string out;
    // Three bytes a unit suffice, as a surrogate pair needs four for its two.
    out.reserve(units.size() * 3);
    for (size_t k = 0; k < units.size(); ++k) {
        const char32_t u = units[k];
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Unlike AppendUtf16AsUtf8, this replaces an unpaired surrogate.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace qmr
