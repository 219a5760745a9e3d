#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace qmr {
namespace {

std::string Le(const std::u16string& units, bool oddByte = false) {
    std::string bytes;
    for (const char16_t unit : units) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    if (oddByte) bytes += 'x';
    return bytes;
}

// The runs the conversion goes in never split a surrogate pair, nor lose a
// unit at their ends.
TEST(TextEncoding, Utf16LeAsUtf8AcrossRuns) {
    const std::u16string pair = u"\xD83D\xDE00";
    const std::u16string cases[] = {
        std::u16string(255, u'a') + pair + u"b",
        std::u16string(256, u'a') + pair,
        std::u16string(300, u'\xD800'),
        std::u16string(511, u'z') + pair + std::u16string(255, u'\xDC00'),
        u"",
    };
    for (const std::u16string& units : cases) {
        std::string expected;
        AppendUtf16AsUtf8(units, expected);
        std::string converted = "prefix";
        AppendUtf16LeAsUtf8(Le(units, true), converted);
        EXPECT_EQ(converted, "prefix" + expected) << units.size();
    }
}

}  // namespace
}  // namespace qmr
