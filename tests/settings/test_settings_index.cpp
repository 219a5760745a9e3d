// Look-ups in lists large enough to be searched through an index must give
// exactly what a scan from the first entry gives, whatever happened before.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "platform/strings.h"
#include "settings/settings_tree.h"

namespace qmr {
namespace {

// The plain scan that the list's own look-up is measured against; the first match wins, and -1
// means none.
int ScanIndexOfName(const TqmrValues& values, std::string_view name) {
    for (int i = 0; i < values.Count(); ++i)
        if (SameTextAscii(values.Items(i).Name(), name)) return i;
    return -1;
}

// Names that are absent may be passed too: both sides must then give -1.
void ExpectLikeScan(const TqmrValues& values, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        EXPECT_EQ(values.IndexOfName(name), ScanIndexOfName(values, name)) << name;
}

class LargeList : public ::testing::Test {
protected:
    // Entry i is named Name followed by i and holds i as its text, so a result shows which entry
    // it came from. Whatever a test adds next lands at index 100.
    void SetUp() override {
        for (int i = 0; i < 100; ++i) key.AddValue("Name" + std::to_string(i), std::to_string(i));
    }
    TqmrKey key{"k"};
};

TEST_F(LargeList, FirstMatchIgnoringAsciiCaseOnly) {
    // Sits at index 100, behind Name5, so the look-up below must still give 5.
    key.AddValue("NAME5", "again");
    key.AddValue("n\xC3\xA4me", "umlaut");
    EXPECT_EQ(key.Values.IndexOfName("name5"), 5);
    EXPECT_EQ(key.ReadString("nAmE99"), "99");
    // N, M and E fold, while the two bytes between them are the same as in the entry at 101.
    EXPECT_EQ(key.Values.IndexOfName("N\xC3\xA4ME"), 101);
    EXPECT_EQ(key.Values.IndexOfName("N\xC3\x84ME"), -1);  // only a-z fold
    EXPECT_EQ(key.Values.IndexOfName("Name100"), -1);
    EXPECT_EQ(key.Values.IndexOfName(""), -1);
}

TEST_F(LargeList, AppendsAfterALookUpAreFound) {
    // Looks before adding, so that an index built by this call would have to learn of the later
    // entries.
    ASSERT_EQ(key.Values.IndexOfName("Late"), -1);
    key.AddValue("late", "1");
    key.AddValue("LATE", "2");
    EXPECT_EQ(key.Values.IndexOfName("Late"), 100);
    EXPECT_EQ(key.ReadString("late"), "1");
}

TEST_F(LargeList, RenameSortAndClearAreSeen) {
    ASSERT_EQ(key.Values.IndexOfName("Name7"), 7);
    key.Values.Rename(7, "Accessed");
    ExpectLikeScan(key.Values, {"Name7", "accessed", "Name8"});
    // A second entry takes the same name at a lower position, so the first match moves from 7 to
    // 3.
    key.Values.Rename(3, "Accessed");
    EXPECT_EQ(key.Values.IndexOfName("ACCESSED"), 3);

    key.Sort();
    ExpectLikeScan(key.Values, {"Accessed", "Name10", "Name2", "Name99", "Name3"});
    // The entries from 3 and 7 now share a name. The sort keeps their order, so the one holding 3
    // comes first.
    EXPECT_EQ(key.Values.Items(key.Values.IndexOfName("accessed")).Data, "3");  // stable

    key.Values.Clear();
    EXPECT_EQ(key.Values.IndexOfName("Name1"), -1);
    // Refills the list after Clear, where Name1 used to be at 1 and must now be found at 20.
    for (int i = 0; i < 20; ++i) key.AddValue("Other" + std::to_string(i), "");
    key.AddValue("Name1", "new");
    EXPECT_EQ(key.Values.IndexOfName("Name1"), 20);
    EXPECT_EQ(key.Values.IndexOfName("Other0"), 0);
}

// A name can change only through its list, so no change goes past the index:
// the entries offer no way to set a name, nor to be overwritten whole, and
// the list has no base whose Clear or Sort would leave the index behind.
static_assert(std::is_same_v<decltype(std::declval<TqmrValue&>().Name()), std::string_view>);
// Overwriting an entry whole would change its name without the list noticing.
static_assert(!std::is_copy_assignable_v<TqmrValue> && !std::is_move_assignable_v<TqmrValue>);
static_assert(!std::is_copy_assignable_v<TqmrKey> && !std::is_move_assignable_v<TqmrKey>);
static_assert(!std::is_base_of_v<TObjectList<TqmrValue>, TqmrValues>);
static_assert(std::is_same_v<decltype(std::declval<const TqmrValues&>().Items(0)), const TqmrValue&>);

TEST_F(LargeList, RenamedNamesAreSeenPastTheIndex) {
    ASSERT_EQ(key.Values.IndexOfName("Name3"), 3);
    key.Values.Rename(3, "Renamed");
    EXPECT_EQ(key.Values.IndexOfName("Renamed"), 3);
    EXPECT_EQ(key.Values.IndexOfName("Name3"), -1);

    ExpectLikeScan(key.Values, {"Name5", "Name6", "renamed", "Name3"});
    // Lands at 100, so the renamed entry at 3 stays the first match.
    key.AddValue("Renamed", "later");
    EXPECT_EQ(key.ReadString("renamed"), "3");  // the first match
}

TEST_F(LargeList, AnEntryAddedUnderANewNameIsFoundByIt) {
    ASSERT_EQ(key.Values.IndexOfName("Name7"), 7);
    // Ownership passes to the vector, and the entries outlive their place in the list.
    std::vector<std::unique_ptr<TqmrValue>> taken = key.Values.TakeItems();
    TqmrKey other{"o"};
    for (int i = 0; i < 50; ++i) other.AddValue("Other" + std::to_string(i), "");
    // A look-up before the addition, so that the new entry meets a list already searched.
    ASSERT_EQ(other.Values.IndexOfName("Other3"), 3);
    // The entry keeps its text 7 but is known in the new list as Path only.
    other.Values.AddRenamed(std::move(taken[7]), "Path");
    EXPECT_EQ(other.Values.IndexOfName("PATH"), 50);
    EXPECT_EQ(other.ReadString("path"), "7");
    EXPECT_EQ(other.Values.IndexOfName("Name7"), -1);
}

TEST_F(LargeList, TakenEntriesLeaveTheListEmptyAndKeepTheirOrder) {
    ASSERT_EQ(key.Values.IndexOfName("Name1"), 1);
    std::vector<std::unique_ptr<TqmrValue>> taken = key.Values.TakeItems();
    ASSERT_EQ(taken.size(), 100u);
    EXPECT_EQ(taken[99]->Name(), "Name99");
    EXPECT_EQ(key.Values.Count(), 0);
    EXPECT_EQ(key.Values.IndexOfName("Name1"), -1);
    for (int i = 0; i < 20; ++i) key.AddValue("Other" + std::to_string(i), "");
    EXPECT_EQ(key.Values.IndexOfName("other19"), 19);
}

}  // namespace
}  // namespace qmr
