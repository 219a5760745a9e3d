/*
 * Checks TCompactString against std::string as the reference, running construction, assignment,
 * copy, move and in-place writing over one shared set of texts. The lengths fall on either side of
 * the change between bytes held in place and a separate block, so assignments cross it in both
 * directions.
 */
#include "platform/compact_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qmr {
namespace {

// Both sides of the fifteen bytes held in place, with bytes of every kind.
std::vector<std::string> Texts() {
    // Explicit lengths keep the zero bytes, at which a plain literal would end. The sixth text is
    // fifteen characters and a zero, sixteen bytes in all.
    return {"", "a", std::string("\0b\xff", 3), std::string(15, 'x'), std::string(16, 'y'),
            std::string("0123456789abcde\0", 16), std::string(300000, '&')};
}

TEST(CompactString, KeepsEveryTextWhole) {
    for (const std::string& text : Texts()) {
        const TCompactString s(text);
        EXPECT_EQ(s.View(), text);
        EXPECT_EQ(s.size(), text.size());
        EXPECT_EQ(s.empty(), text.empty());
        EXPECT_EQ(s.Str(), text);
    }
}

TEST(CompactString, AssignsAnyTextOverAnyOther) {
    for (const std::string& before : Texts())
        for (const std::string& after : Texts()) {
            TCompactString s(before);
            s = after;
            EXPECT_EQ(s.View(), after) << before.size() << " then " << after.size();
        }
}

TEST(CompactString, TakesAPartOfItself) {
    for (const std::string& text : Texts()) {
        TCompactString s(text);
        // The source is a view into s itself, so its bytes must be taken before the storage is
        // released or overwritten. Sixteen bytes lose five here and the remaining eleven fit in
        // place.
        s = s.View().substr(s.size() / 3);
        EXPECT_EQ(s.View(), text.substr(text.size() / 3));
        s = s;
        EXPECT_EQ(s.View(), text.substr(text.size() / 3));
    }
}

TEST(CompactString, CopiesAndMoves) {
    for (const std::string& text : Texts()) {
        TCompactString original(text);
        TCompactString copy(original);
        EXPECT_EQ(copy.View(), text);
        TCompactString moved(std::move(original));
        EXPECT_EQ(moved.View(), text);
        EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): moved from is empty
        // Long enough to need a block, which the move assignment then has to replace.
        TCompactString assigned("something longer than fifteen");
        assigned = std::move(moved);
        EXPECT_EQ(assigned.View(), text);
        assigned = copy;
        EXPECT_EQ(assigned.View(), text);
    }
}

// Written where it is kept, in place or in a block of its own.
TEST(CompactString, MadeInPlaceAsWritten) {
    for (const std::string& text : Texts()) {
        const TCompactString s = TCompactString::Made(text.size(), [&text](char* out) { text.copy(out, text.size()); });
        EXPECT_EQ(s.View(), text);
    }
}

}  // namespace
}  // namespace qmr
