/*
 * Checks the settings tree itself: lists that own their entries, look-ups by name, reading values
 * as text or numbers, and sorting. Names compare with ASCII case folded, and the first match wins.
 * The sort tests add entries in a known order and compare the result with a fixed list or with
 * std::stable_sort over CompareTextAscii, so that ties must keep the order in which they were
 * added.
 */
#include "settings/settings_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/failures.h"
#include "platform/strings.h"

namespace qmr {
namespace {

std::vector<std::string> ValueNames(const TqmrKey& key) {
    std::vector<std::string> names;
    for (const auto& value : key.Values) names.emplace_back(value->Name());
    return names;
}

std::vector<std::string> ValueData(const TqmrKey& key) {
    std::vector<std::string> data;
    for (const auto& value : key.Values) data.emplace_back(value->Data);
    return data;
}

// Goes through GetKeyNames rather than the list, so the tests below also exercise that method.
std::vector<std::string> KeyNames(const TqmrKey& key) {
    std::vector<std::string> names;
    key.GetKeyNames(names);
    return names;
}

// Records its release, to see the order in which a list releases its entries.
struct TTracked : TqmrSetting {
    // The log is held by reference and written to on release, so it must outlive the entry.
    TTracked(std::vector<int>& log, int id) : TqmrSetting("t"), log(log), id(id) {}
    ~TTracked() { log.push_back(id); }
    std::vector<int>& log;
    int id;
};

// Entries get the ids 0 to n - 1 in list order, so an id is also a position.
void Fill(TqmrSettingList<TTracked>& list, std::vector<int>& log, int n) {
    for (int i = 0; i < n; ++i) list.Add(std::make_unique<TTracked>(log, i));
}

// Each entry is released right after it is handed over; when the handling
// fails, the rest go as Clear releases them.
TEST(SettingList, ReleaseEachHandsOverThenReleasesInOrder) {
    // Declared before the list and so destroyed after it: entries still in the list at the end of
    // the test write to this log.
    std::vector<int> log;
    TqmrSettingList<TTracked> list;
    Fill(list, log, 3);
    std::vector<int> seen;
    list.ReleaseEach([&](TTracked& entry) {
        seen.push_back(entry.id);
        // When entry 2 is handed over, 0 and 1 are already released and 2 is not, so the log holds
        // exactly as many ids as the entry's own.
        EXPECT_EQ(log.size(), static_cast<size_t>(entry.id));
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list.Count(), 0);

    log.clear();
    Fill(list, log, 4);
    // Entry 0 is handled and released, then entry 1 throws. The remaining ones, 1 included, are
    // released from the back: 3, 2, 1. The exception still reaches the caller, and the list ends
    // up empty.
    EXPECT_THROW(list.ReleaseEach([](TTracked& entry) {
        if (entry.id == 1) throw EListError("stop");
    }),
                 EListError);
    EXPECT_EQ(log, (std::vector<int>{0, 3, 2, 1}));
    EXPECT_EQ(list.Count(), 0);
}

// The names go to f whole, long ones too, and leave the entries without.
TEST(SettingList, ReleaseEachWithNameHandsOverTheNames) {
    // Forty characters are more than the fifteen a name holds in place, so both ways of storing a
    // name are covered.
    const std::string longName(40, 'n');
    TqmrValues list;
    list.Add(std::make_unique<TqmrValue>("short", std::string_view("a")));
    list.Add(std::make_unique<TqmrValue>(longName, std::string_view("b")));
    std::vector<std::string> names, left, data;
    list.ReleaseEachWithName([&](TqmrValue& value, TCompactString&& name) {
        // The name has to be moved out before value.Name() is read below, since the test shows
        // that the entry is left with an empty one.
        const TCompactString taken = std::move(name);
        names.emplace_back(taken);
        left.emplace_back(value.Name());
        data.emplace_back(value.Data);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"short", longName}));
    EXPECT_EQ(left, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(data, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.Count(), 0);
}

TEST(SettingsTree, LookUpsFoldOnlyAsciiAndTakeTheFirstMatch) {
    TqmrKey key("k");
    // Look-ups in an empty list give -1, for the empty name too.
    EXPECT_EQ(key.Values.IndexOfName("Accessed"), -1);
    EXPECT_EQ(key.Values.IndexOfName(""), -1);
    key.AddValue("Accessed", "first");
    key.AddValue("accessed", "second");
    key.AddValue("\xC4", "upper");
    // An empty name is a name like others: it is found at 3 once added, though the same look-up
    // gave -1 before.
    key.AddValue("", "empty");
    EXPECT_EQ(key.Values.IndexOfName("ACCESSED"), 0);
    EXPECT_EQ(key.ReadString("ACCESSED"), "first");
    // The bytes C4 and E4 differ by 20 hex, just as upper and lower case do in ASCII, but bytes
    // beyond ASCII are not folded.
    EXPECT_EQ(key.Values.IndexOfName("\xE4"), -1);
    EXPECT_EQ(key.Values.IndexOfName("\xC4"), 2);
    EXPECT_EQ(key.Values.IndexOfName(""), 3);
    // Only whole names match: neither a trailing space nor a mere beginning such as Access is
    // accepted.
    EXPECT_EQ(key.Values.IndexOfName("Accessed "), -1);
    EXPECT_TRUE(key.ValueExists("aCCESSED"));
    EXPECT_FALSE(key.ValueExists("Access"));
    // A missing value reads as an empty text and does not throw; ValueExists is what tells whether
    // a value is there.
    EXPECT_EQ(key.ReadString("missing"), "");
}

// Callers that want to reuse a key must look for it first, as AddKey appends even if a key of that
// name, in any case, is present.
TEST(SettingsTree, AddKeyDoesNotLookForAnExistingOne) {
    TqmrKey key("Settings");
    key.AddKey("TOOLS");
    TqmrKey& second = key.AddKey("Tools");
    EXPECT_EQ(second.Name(), "Tools");
    EXPECT_EQ(KeyNames(key), (std::vector<std::string>{"TOOLS", "Tools"}));
    EXPECT_EQ(key.Keys.IndexOfName("tools"), 0);
    // The reference AddKey returns is the entry in the list and no copy, so changes made through
    // it reach the tree.
    EXPECT_EQ(&key.Keys.Items(1), &second);
    // Values and subkeys are separate lists.
    key.AddValue("Tools", "v");
    EXPECT_EQ(key.Keys.Count(), 2);
    EXPECT_EQ(key.Values.IndexOfName("TOOLS"), 0);
}

TEST(SettingsTree, ReadInteger) {
    TqmrKey key("k");
    // The digits are taken as decimal and leading zeros are allowed, so this gives 3.
    key.AddValue("Three", "00000003");
    key.AddValue("Hex", "0000000a");
    // Never reached by a look-up, since Three comes first: the result is 3 and not 4.
    key.AddValue("three", "4");
    EXPECT_EQ(key.ReadInteger("missing"), 0);
    EXPECT_EQ(key.ReadInteger("THREE"), 3);
    // Caught by hand instead of with EXPECT_THROW, because the message must quote the text as
    // stored, zeros included.
    try {
        key.ReadInteger("hex");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'0000000a' is not a valid integer value");
    }
}

TEST(SettingsTree, GetKeyNamesEmptiesTheListFirst) {
    TqmrKey key("k");
    // The old entry must go even if the key has no subkeys to put in its place.
    std::vector<std::string> names{"stale"};
    key.GetKeyNames(names);
    EXPECT_TRUE(names.empty());
    key.AddKey("b");
    key.AddKey("a");
    key.AddKey("b");
    names = {"stale"};
    key.GetKeyNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(SettingsTree, ItemsOutOfRangeIsAListError) {
    TqmrKey key("k");
    key.AddKey("a");
    // With one entry, 1 is the first index past the end; in an empty list it is 0.
    EXPECT_THROW(key.Keys.Items(1), EListError);
    EXPECT_THROW(key.Values.Items(0), EListError);
}

// Names held in place are compared a word at a time: the order is the
// text's, whatever a longer name left past a name's end, for names either
// side of the eight bytes of a word and of the fifteen held in place.
TEST(SettingsTree, NamesCompareAsTheirTexts) {
    const std::vector<std::string> names = {"", "a", "A", "ab", "aB", "Abc", "abcdefg", "abcdefgh", "abcdefgH",
                                            "abcdefghi", "abcdefghI", "ABCDEFGHIJKLMNO", "abcdefghijklmnop", "Abd", "abcdefgi",
                                            "abcdefghj", "abcdefghijklmnp",
                                            "abcdefghijklmnoq", "Params", "Path", "_x", "Zeta", "\xE9", "\xC9"};
    TqmrValues list;
    for (const std::string& name : names) {
        // Fills all fifteen bytes held in place with 7F first. Renaming to a shorter name may
        // leave some of them behind, and a comparison that looked past the name's end would give
        // itself away.
        list.Add(std::make_unique<TqmrValue>(std::string(15, '\x7F')));
        list.Rename(list.Count() - 1, name);
    }
    // Only the sign of a comparison has a meaning; the two functions may return different numbers
    // for the same order.
    const auto sign = [](int c) { return (c > 0) - (c < 0); };
    // Goes through each pair in both directions and each name against itself, so swapped arguments
    // and equality are covered as well.
    for (int i = 0; i < list.Count(); ++i)
        for (int j = 0; j < list.Count(); ++j)
            EXPECT_EQ(sign(CompareSettingNames(list.Items(i), list.Items(j))),
                      sign(CompareTextAscii(names[static_cast<size_t>(i)], names[static_cast<size_t>(j)])))
                << names[static_cast<size_t>(i)] << " " << names[static_cast<size_t>(j)];
}

TEST(SettingsTree, SortOrderOfNames) {
    TqmrKey key("k");
    // The literal is split after DC because b and e are hex digits and would be taken into the
    // escape.
    for (const char* name : {"_x", "Zeta", "abc", "ABD", "Param", "Params", "", "\xDC" "ber"}) {
        key.AddValue(name, "");
        key.AddKey(name);
    }
    key.Sort();
    // Letters compare as upper case: _ is 5F, after Z at 5A, so _x follows Zeta; folded to lower
    // case it would come before. DC comes last, so bytes compare as unsigned.
    const std::vector<std::string> expected{"", "abc", "ABD", "Param", "Params", "Zeta", "_x", "\xDC" "ber"};
    EXPECT_EQ(ValueNames(key), expected);
    EXPECT_EQ(KeyNames(key), expected);
}

TEST(SettingsTree, SortKeepsTheOrderOfEqualNames) {
    TqmrKey key("k");
    const std::vector<std::pair<const char*, const char*>> values{
        {"Path", "1"},   {"WorkingDir", "2"}, {"Accessed", "3"}, {"path", "4"},       {"Params", "5"},
        {"ACCESSED", "6"}, {"PATH", "7"},    {"accessed", "8"}, {"WorkingDir", "9"}, {"Params", "10"}};
    for (const auto& [name, data] : values) key.AddValue(name, data);
    key.Sort();
    // The data tell equal names apart. The three spellings of Accessed were added as 3, 6 and 8,
    // then come Params with 5 and 10, Path with 1, 4 and 7, and WorkingDir with 2 and 9.
    EXPECT_EQ(ValueData(key), (std::vector<std::string>{"3", "6", "8", "5", "10", "1", "4", "7", "2", "9"}));
    // Folding is for comparing only; the entries keep the spelling they were added with.
    EXPECT_EQ(ValueNames(key)[0], "Accessed");
    EXPECT_EQ(ValueNames(key)[1], "ACCESSED");
}

// Long lists are sorted by a key made of each name's first bytes: names that
// differ or tie only beyond them, by case, by a NUL or by their length; a
// list of at most eight names that differ (each given many times) by
// counting, one of more by merging.
TEST(SettingsTree, LongListsSortAsNamesCompare) {
    using namespace std::string_literals;
    // Eleven spellings but eight names once case is folded: Path, WorkingDir and the one ending in
    // p each appear in two spellings. Adding a name here would move the list past the limit it is
    // meant to stay within.
    const std::vector<std::string> eightNames{"Path", "PATH", "Params", "WorkingDir", "workingdir",
                                              "abcdefghijklmnop", "abcdefghijklmnoP", "abcdefghijklmnoq",
                                              "", "a\0"s, "_x"};
    std::vector<std::string> nineNames = eightNames;
    // One more name that differs from the rest, which takes the list just over the limit of eight.
    nineNames.push_back("Zeta");
    // Holds near misses on purpose. The letters a to o are fifteen characters, with and without a
    // NUL behind them, and the next names differ only in the sixteenth character or later. A name
    // of FF bytes has the highest value in each leading position.
    const std::vector<std::string> manyNames{"",
                                             "a",
                                             "A",
                                             "a\0"s,
                                             "a\0\0"s,
                                             "ab",
                                             "Path",
                                             "Params",
                                             "WorkingDir",
                                             "workingdir",
                                             "abcdefgh",
                                             "abcdefghi",
                                             "abcdefghijklmn",
                                             "abcdefghijklmno",
                                             "ABCDEFGHIJKLMNO",
                                             "abcdefghijklmnop",
                                             "abcdefghijklmnoP",
                                             "abcdefghijklmnoq",
                                             "abcdefghijklmnopq",
                                             "abcdefghijklmno\0"s,
                                             "abcdefghijklmnopqrstuvwxyz",
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYz",
                                             "abcdefghijklmnopqrstuvwxy_",
                                             "_x",
                                             "Zeta",
                                             "[",
                                             "\x7F",
                                             "\xDC" "ber",
                                             "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"};
    const auto before = [](std::string_view x, std::string_view y) { return CompareTextAscii(x, y) < 0; };
    for (const std::vector<std::string>& names : {eightNames, nineNames, manyNames}) {
        std::vector<std::string> inOrder = names;
        // A stable sort leaves spellings that compare equal in the order of the list above, which
        // gives the second source its runs.
        std::stable_sort(inOrder.begin(), inOrder.end(), before);
        // Scattered, then three runs already in order, each longer than a short list.
        for (const auto& order : {std::function([&](size_t i) { return names[(i * 7) % names.size()]; }),
                                  std::function([&](size_t i) { return inOrder[i % names.size()]; })}) {
            TqmrKey key("k");
            std::vector<std::pair<std::string, std::string>> expected;
            // Three rounds over the names. The first source steps by 7, so eleven names are taken
            // as 0, 7, 3, 10 and so on; 7 has no common divisor with the list sizes 11, 12 and 29,
            // so each name comes exactly three times.
            for (size_t i = 0; i < 3 * names.size(); ++i) {
                const std::string name = order(i);
                // The position of adding serves as the data, so entries whose names are equal can
                // still be told apart after sorting.
                const std::string data = std::to_string(i);
                key.AddValue(name, data);
                // The position is also part of the key's name, so no two subkeys are equal, and
                // even the list of eight names gives a long list of differing keys.
                key.AddKey(name + data);
                expected.emplace_back(name, data);
            }
            // Compares names only and leaves the data out; otherwise ties would be settled by the
            // data and stability would go unchecked.
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const auto& x, const auto& y) { return before(x.first, y.first); });
            std::vector<std::string> expectedKeys;
            for (const auto& [name, data] : expected) expectedKeys.push_back(name + data);
            // The subkeys need an order of their own: with the position appended, a name may sort
            // differently than it does alone.
            std::stable_sort(expectedKeys.begin(), expectedKeys.end(), before);

            key.Sort();
            std::vector<std::pair<std::string, std::string>> sorted;
            for (const auto& value : key.Values) sorted.emplace_back(value->Name(), value->Data);
            EXPECT_EQ(sorted, expected);
            EXPECT_EQ(KeyNames(key), expectedKeys);
        }
    }
}

TEST(SettingsTree, SortReachesEveryLevelAndNeverMixesValuesWithKeys) {
    TqmrKey root("");
    TqmrKey& servers = root.AddKey("Servers");
    root.AddKey("Alpha");
    TqmrKey& main = servers.AddKey("main");
    servers.AddKey("Backup");
    servers.AddValue("Zeta", "");
    servers.AddValue("Alpha", "");
    main.AddKey("z").AddKey("y");
    main.AddKey("a");
    // Fetched before sorting, while z is still the first subkey of main; afterwards a takes index
    // 0. This is the key y, four levels below the root.
    TqmrKey& deep = main.Keys.Items(0).Keys.Items(0);
    deep.AddValue("b", "");
    deep.AddValue("A", "");

    // A single call on the root must reach all levels. The references taken above stay good, since
    // sorting rearranges the entries without replacing them.
    root.Sort();
    EXPECT_EQ(KeyNames(root), (std::vector<std::string>{"Alpha", "Servers"}));
    EXPECT_EQ(KeyNames(servers), (std::vector<std::string>{"Backup", "main"}));
    // Servers has values and subkeys, and each list is sorted by itself: the value Alpha does not
    // end up among Backup and main.
    EXPECT_EQ(ValueNames(servers), (std::vector<std::string>{"Alpha", "Zeta"}));
    EXPECT_EQ(KeyNames(main), (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(ValueNames(deep), (std::vector<std::string>{"A", "b"}));
}

}  // namespace
}  // namespace qmr
