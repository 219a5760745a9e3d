#include "platform/block_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qmr {
namespace {

struct TEntry {
    char* at;
    size_t size;
};

// Sizes of the tree's entries and lists, and a text's, over many blocks.
std::vector<TEntry> TakeMany(TBlockRoom& room, size_t n) {
    std::vector<TEntry> entries;
    for (size_t i = 0; i < n; ++i) {
        const size_t size = std::vector<size_t>{40, 88, 24, 17, 8}[i % 5];
        auto* at = static_cast<char*>(room.Take(size));
        std::memset(at, static_cast<int>(i & 0x7F), size);
        entries.push_back({at, size});
    }
    return entries;
}

bool Intact(const TEntry& entry, size_t i) {
    return std::all_of(entry.at, entry.at + entry.size, [i](char c) { return c == static_cast<char>(i & 0x7F); });
}

struct TOrderCase {
    std::string what;
    std::vector<size_t> (*order)(size_t n);
};

std::vector<size_t> FirstToLast(size_t n) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    return order;
}
std::vector<size_t> LastToFirst(size_t n) {
    std::vector<size_t> order = FirstToLast(n);
    std::reverse(order.begin(), order.end());
    return order;
}
std::vector<size_t> EveryTenthFirst(size_t n) {
    std::vector<size_t> order;
    for (size_t start = 0; start < 10; ++start)
        for (size_t i = start; i < n; i += 10) order.push_back(i);
    return order;
}

class BlockRoomOrders : public ::testing::TestWithParam<TOrderCase> {};

// However entries come back, each keeps its bytes while it is held, and
// the blocks go back once they hold nothing (the current one is kept to be
// filled again).
TEST_P(BlockRoomOrders, GivesBlocksBackOnceEmpty) {
    TBlockRoom room;
    const size_t n = 20000;
    std::vector<TEntry> entries = TakeMany(room, n);
    const size_t taken = room.Blocks();
    ASSERT_GT(taken, 10u);
    const std::vector<size_t> order = GetParam().order(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = order[k];
        ASSERT_TRUE(Intact(entries[i], i)) << i;
        room.Give(entries[i].at, entries[i].size);
    }
    EXPECT_LE(room.Blocks(), 1u);
    // Taken and given back in turn, one entry needs no new block.
    for (int i = 0; i < 1000; ++i) room.Give(room.Take(40), 40);
    EXPECT_LE(room.Blocks(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Orders, BlockRoomOrders,
                         ::testing::Values(TOrderCase{"FirstToLast", FirstToLast},
                                           TOrderCase{"LastToFirst", LastToFirst},
                                           TOrderCase{"EveryTenthFirst", EveryTenthFirst}),
                         [](const auto& info) { return info.param.what; });

// What comes back in the order it was taken frees its blocks while the
// rest is still held: the room the next phase reuses.
TEST(BlockRoom, FreesBlocksAsEntriesComeBackInOrder) {
    TBlockRoom room;
    std::vector<TEntry> entries = TakeMany(room, 20000);
    const size_t taken = room.Blocks();
    for (size_t i = 0; i < entries.size() / 2; ++i) room.Give(entries[i].at, entries[i].size);
    EXPECT_LE(room.Blocks(), taken / 2 + 1);
    for (size_t i = entries.size() / 2; i < entries.size(); ++i) {
        ASSERT_TRUE(Intact(entries[i], i)) << i;
        room.Give(entries[i].at, entries[i].size);
    }
}

// Blocks given back go to the allocator, which hands their memory to the
// next block of either room at other offsets: every entry still finds its
// own block, so that each room gives all its blocks back.
TEST(BlockRoom, FindsItsBlocksWhereOthersWere) {
    TBlockRoom first;
    TBlockRoom second;
    std::vector<std::unique_ptr<char[]>> shifts;
    std::vector<TEntry> kept = TakeMany(first, 5000);
    for (size_t round = 0; round < 6; ++round) {
        TBlockRoom& room = round % 2 == 0 ? first : second;
        TBlockRoom& other = round % 2 == 0 ? second : first;
        // Odd sizes ask the allocator for memory between the blocks.
        shifts.push_back(std::make_unique<char[]>(4096 * round + 1000));
        std::vector<TEntry> taken = TakeMany(other, 12000);
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_TRUE(Intact(kept[i], i)) << round << " " << i;
            room.Give(kept[i].at, kept[i].size);
        }
        EXPECT_LE(room.Blocks(), 1u) << round;
        kept = std::move(taken);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(Intact(kept[i], i)) << i;
        first.Give(kept[i].at, kept[i].size);
    }
    EXPECT_LE(first.Blocks(), 1u);
    EXPECT_LE(second.Blocks(), 1u);
}

// A large entry takes a block of its own, gone as soon as it comes back.
TEST(BlockRoom, LargeEntryHasABlockOfItsOwn) {
    TBlockRoom room;
    void* small = room.Take(40);
    for (size_t size : {size_t{8 * 1024}, size_t{64 * 1024}, size_t{3} << 20}) {
        auto* large = static_cast<char*>(room.Take(size));
        std::memset(large, 'x', size);
        EXPECT_EQ(room.Blocks(), 2u) << size;
        room.Give(large, size);
        EXPECT_EQ(room.Blocks(), 1u) << size;
    }
    room.Give(small, 40);
}

}  // namespace
}  // namespace qmr
