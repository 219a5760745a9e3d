#include "loaded/wine_reg_string.h"

#include <gtest/gtest.h>

#include <string>

namespace qmr {
namespace {

// Every length up to three blocks of sixteen, the other string as long or
// longer, and one byte different (an ASCII letter or a byte of 0x80 and
// above) at every place: the first different byte is found in each.
TEST(CommonPrefix, EndsAtTheFirstDifferentByte) {
    for (size_t size = 0; size <= 48; ++size) {
        std::string a;
        for (size_t i = 0; i < size; ++i) a.push_back(static_cast<char>('a' + i % 26));
        for (size_t extra : {0, 1, 9}) {
            const std::string longer = a + std::string(extra, 'z');
            EXPECT_EQ(CommonPrefix(a, longer), size) << size << "+" << extra;
            EXPECT_EQ(CommonPrefix(longer, a), size) << size << "+" << extra;
            for (size_t at = 0; at < size; ++at) {
                for (char other : {'A', '\xe9'}) {
                    std::string b = longer;
                    b[at] = other;
                    EXPECT_EQ(CommonPrefix(a, b), at) << size << "+" << extra << " at " << at;
                    EXPECT_EQ(CommonPrefix(b, a), at) << size << "+" << extra << " at " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace qmr
