/*
 * Pins down the text helpers for integer parsing, hexadecimal output, ASCII case and the trimming
 * of system messages. Parsing is driven by two tables: texts with the value each must give, and
 * texts that must raise EConvertError quoting the text. The other tests state their results
 * directly, with bytes above 0x7F included where case folding has to leave them alone.
 */
#include "platform/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/failures.h"

namespace qmr {
namespace {

struct IntegerCase {
    std::string text;
    int32_t value;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of IntegerCase;
// without it a parameter would be printed as raw bytes.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class StrToIntReads : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(StrToIntReads, Value) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value) << GetParam().text; }

// Hexadecimal covers all 32 bits and wraps to signed: $FFFFFFFF is -1, and a minus sign then
// negates that, so -$FFFFFFFF is 1. Leading zeros don't count towards the length.
INSTANTIATE_TEST_SUITE_P(
    IntegerTextRules, StrToIntReads,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"3", 3}, IntegerCase{" 3", 3}, IntegerCase{"   -3", -3},
                      IntegerCase{"+3", 3}, IntegerCase{"-0", 0}, IntegerCase{"00000003", 3},
                      IntegerCase{"00000009", 9}, IntegerCase{"$3", 3}, IntegerCase{"x3", 3},
                      IntegerCase{"X3", 3}, IntegerCase{"0x3", 3}, IntegerCase{"0X3", 3},
                      IntegerCase{"$aBc", 0xABC}, IntegerCase{"-$10", -16}, IntegerCase{"+0x10", 16},
                      IntegerCase{"2147483647", INT_MAX}, IntegerCase{"-2147483648", INT_MIN},
                      IntegerCase{"0002147483647", INT_MAX}, IntegerCase{"$FFFFFFFF", -1},
                      IntegerCase{"$7fffffff", INT_MAX}, IntegerCase{"0x80000000", INT_MIN},
                      IntegerCase{"-$80000000", INT_MIN}, IntegerCase{"-$FFFFFFFF", 1},
                      IntegerCase{"$00000000000000001", 1}));

class StrToIntRefuses : public ::testing::TestWithParam<std::string> {};

TEST_P(StrToIntRefuses, WithItsMessage) {
    const std::string& text = GetParam();
    try {
        StrToInt(text);
        FAIL() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
        EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
}

// Decimal is refused from one past each limit, hexadecimal from nine significant digits. Spaces
// are accepted only ahead of the sign, so "3 " and "- 3" fail. The explicit length 2 keeps the NUL
// that a plain literal would lose.
INSTANTIATE_TEST_SUITE_P(IntegerTextRules, StrToIntRefuses,
                         ::testing::Values("", " ", "3 ", "3a", "0000000a", "abc", "+", "-", "+-3", "- 3", "\t3",
                                           "2147483648", "-2147483649", "99999999999999999999", "$", "x", "0x",
                                           "$100000000", "$G", "$ 3", "0x0x3", "$-3", "1e3", "3.0",
                                           std::string("3\0", 2), "\xEF\xBC\x93"));

// The second argument is a minimum width: 0x100 with width 2 keeps its three digits, and zero with
// width 0 still gives one.
TEST(IntToHex, PadsNeverCuts) {
    EXPECT_EQ(IntToHex(0, 2), "00");
    EXPECT_EQ(IntToHex(0xAB, 2), "AB");
    EXPECT_EQ(IntToHex(0x100, 2), "100");
    EXPECT_EQ(IntToHex(3, 8), "00000003");
    EXPECT_EQ(IntToHex(0xFFFFFFFFu, 8), "FFFFFFFF");
    EXPECT_EQ(IntToHex(0x1234, 0), "1234");
    EXPECT_EQ(IntToHexLower(0xABCDEF, 2), "abcdef");
    EXPECT_EQ(IntToHexLower(0, 0), "0");
}

TEST(BytesToHexLower, TwoDigitsEveryByteInOrder) {
    EXPECT_EQ(BytesToHexLower(""), "");
    // The length is passed because the data starts with a NUL, where construction from the literal
    // alone would stop.
    EXPECT_EQ(BytesToHexLower(std::string("\x00\x0a\xff\x10\x9c", 5)), "000aff109c");
    std::string all;
    std::string expected;
    for (uint32_t b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        expected += IntToHexLower(b, 2);
    }
    EXPECT_EQ(BytesToHexLower(all), expected);
}

TEST(AsciiCase, OnlyLettersAToZFold) {
    // The characters @, [, ` and { are the direct neighbours of the letter ranges, so a bound off
    // by one would change one of them. 0xE9 and 0xC9 differ by 0x20 as a letter pair does, yet
    // both stay.
    EXPECT_EQ(UpperCaseAscii("az AZ@[`{\xE9\xC9\x7F"), "AZ AZ@[`{\xE9\xC9\x7F");
    EXPECT_TRUE(SameTextAscii("Last accessed", "LAST ACCESSED"));
    EXPECT_FALSE(SameTextAscii("\xC4", "\xE4"));
    EXPECT_FALSE(SameTextAscii("ab", "ab "));
    EXPECT_TRUE(SameTextAscii("", ""));
}

TEST(CompareTextAscii, UnsignedBytesAfterUpperCasing) {
    EXPECT_EQ(CompareTextAscii("abc", "ABC"), 0);
    EXPECT_LT(CompareTextAscii("Param", "Params"), 0);
    EXPECT_GT(CompareTextAscii("Params", "Param"), 0);
    EXPECT_LT(CompareTextAscii("Zeta", "_x"), 0);  // letters compare as capitals, below '_'
    // As a signed char 0xDC would be -36 and sort ahead of '~'.
    EXPECT_LT(CompareTextAscii("~", "\xDC"), 0);   // high bytes after all of ASCII
    EXPECT_LT(CompareTextAscii("", "a"), 0);
    // Equal bytes and case differences before the one that decides.
    EXPECT_LT(CompareTextAscii("PaTh1", "PAtH2"), 0);
    EXPECT_GT(CompareTextAscii("tool 1b", "TOOL 1A"), 0);
}

TEST(TrimSystemMessage, CutsTrailingBlanksAndStops) {
    EXPECT_EQ(TrimSystemMessage("Access is denied.\r\n"), "Access is denied");
    EXPECT_EQ(TrimSystemMessage("a. .\t "), "a");
    EXPECT_EQ(TrimSystemMessage("Permission denied"), "Permission denied");
    EXPECT_EQ(TrimSystemMessage(" ..."), "");
}

}  // namespace
}  // namespace qmr
