/*
 * Checks the owning list with items that write their id to a log when destroyed, so a test sees
 * both what the list holds and when it lets go. Fill gives each item an id equal to its position,
 * which lets later checks compare ids with indexes. Each test declares its log ahead of the list,
 * because the list's destructor still writes to it.
 */
#include "platform/object_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qmr {
namespace {

// Records its release, to see the order in which a list releases its items.
struct Tracked {
    Tracked(std::vector<int>& log, int id, std::string key = {}) : log(log), id(id), key(std::move(key)) {}
    ~Tracked() { log.push_back(id); }
    std::vector<int>& log;
    int id;
    std::string key;
};

// Add returns the new item's index, so the check holds only for a list that is empty on entry.
void Fill(TObjectList<Tracked>& list, std::vector<int>& log, int n) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(list.Add(std::make_unique<Tracked>(log, i)), i);
}

TEST(ObjectList, IndexOutOfBoundsNamesTheIndex) {
    std::vector<int> log;
    TObjectList<Tracked> list;
    Fill(list, log, 2);
    EXPECT_EQ(list.Items(1).id, 1);
    EXPECT_EQ(list.Last().id, 1);
    // With two items the valid indexes are 0 and 1, so 2 and -1 are the nearest wrong ones on
    // either side.
    for (int index : {2, -1, 1000}) {
        try {
            list.Items(index);
            FAIL() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
    TObjectList<Tracked> empty;
    EXPECT_THROW(empty.Last(), EListError);
}

TEST(ObjectList, ClearAndReleaseGoLastFirst) {
    std::vector<int> log;
    {
        TObjectList<Tracked> list;
        Fill(list, log, 3);
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(log, (std::vector<int>{2, 1, 0}));
        // Emptied so that the ids checked after the block can come only from the list's
        // destructor.
        log.clear();
        Fill(list, log, 2);
    }
    EXPECT_EQ(log, (std::vector<int>{1, 0}));
}

TEST(ObjectList, TakeItemsHandsThemOverInOrder) {
    std::vector<int> log;
    TObjectList<Tracked> list;
    Fill(list, log, 3);
    std::vector<std::unique_ptr<Tracked>> items = list.TakeItems();
    EXPECT_EQ(list.Count(), 0);
    // Nothing has been logged, so the items changed owner without being destroyed.
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(items[static_cast<size_t>(i)]->id, i);
    Fill(list, log, 1);
    EXPECT_EQ(list.Last().id, 0);
    EXPECT_TRUE(log.empty());
}

TEST(ObjectList, SortIsStable) {
    std::vector<int> log;
    TObjectList<Tracked> list;
    const char* keys[] = {"b", "a", "b", "c", "a", "b", "a"};
    for (int i = 0; i < 7; ++i) list.Add(std::make_unique<Tracked>(log, i, keys[i]));
    list.Sort([](const Tracked& x, const Tracked& y) { return x.key.compare(y.key); });
    std::vector<int> order;
    for (const auto& item : list) order.push_back(item->id);
    // Key a was added at 1, 4 and 6, b at 0, 2 and 5, c at 3; each group keeps that order.
    EXPECT_EQ(order, (std::vector<int>{1, 4, 6, 0, 2, 5, 3}));
    EXPECT_TRUE(log.empty());  // sorting releases nothing
}

// Short and long lists take different ways: both keep equal entries in order.
TEST(ObjectList, SortIsStableAtEverySize) {
    for (int n : {2, 15, 16, 17, 40}) {
        SCOPED_TRACE(n);
        std::vector<int> log;
        TObjectList<Tracked> list;
        std::vector<std::pair<std::string, int>> expected;
        for (int i = 0; i < n; ++i) {
            // The keys run against the ids: for n = 2, ids 0 and 1 get c and b, so even the
            // shortest list starts out of order.
            const std::string key(1, static_cast<char>('a' + (n - i) % 3));
            list.Add(std::make_unique<Tracked>(log, i, key.c_str()));
            expected.emplace_back(key, i);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        list.Sort([](const Tracked& x, const Tracked& y) { return x.key.compare(y.key); });
        std::vector<std::pair<std::string, int>> order;
        for (const auto& item : list) order.emplace_back(item->key, item->id);
        EXPECT_EQ(order, expected);
        EXPECT_TRUE(log.empty());
    }
}

}  // namespace
}  // namespace qmr
