#include "conversion/password_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/strings.h"

namespace qmr {
namespace {

struct PasswordCase {
    std::string stored;
    std::string output;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.stored); }

class Reencode : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Reencode, StoredToOutputForm) { EXPECT_EQ(ReencodePassword(GetParam().stored).Str(), GetParam().output); }

INSTANTIATE_TEST_SUITE_P(
    Forms, Reencode,
    ::testing::Values(PasswordCase{"162636", "03626466"},  // abc
                      PasswordCase{"FF", "01100"}, PasswordCase{"fF", "01100"},
                      PasswordCase{"FF00", "0210002"},  // 256 then 2: fields of differing widths
                      PasswordCase{"00", "0101"},       // a zero byte is a byte like any other
                      PasswordCase{"0000FF", "030102102"},  // low digit first: 0, 0, 255
                      PasswordCase{"aB", "01bb"}, PasswordCase{"Ab", "01bb"}, PasswordCase{"A1", "011b"},
                      // invalid forms give the empty text
                      PasswordCase{"", ""}, PasswordCase{"1", ""}, PasswordCase{"16263", ""},
                      PasswordCase{"16 636", ""}, PasswordCase{" 16263", ""}, PasswordCase{"1g", ""},
                      PasswordCase{"16263g", ""}, PasswordCase{"1626G6", ""}, PasswordCase{"+1", ""},
                      PasswordCase{"0x", ""}, PasswordCase{std::string("1\0", 2), ""},
                      PasswordCase{"\xB1" "1", ""}));

// Zero bytes: each field is its position, so the fields widen with it.
TEST(Password, LongPasswordsHaveWiderFields) {
    for (const uint32_t length : {256u, 4096u}) {
        std::string expected = IntToHexLower(length, 2);
        for (uint32_t p = 1; p <= length; ++p) expected += IntToHexLower(p, 2);
        std::string stored;
        for (uint32_t i = 0; i < length; ++i) stored += "00";
        EXPECT_EQ(ReencodePassword(stored).Str(), expected) << length;
    }
}

}  // namespace
}  // namespace qmr
