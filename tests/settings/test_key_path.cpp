/*
 * Checks SelectKey, which walks a list of names down from RootKey and points CurrentKey at the key
 * reached, adding missing keys if its second argument is true. Both variables are shared, so the
 * fixture resets them around each test. Expected keys are found by index, independently of any
 * look-up by name.
 */
#include "settings/key_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qmr {
namespace {

class KeyPath : public ::testing::Test {
protected:
    void SetUp() override {
        RootKey = std::make_unique<TqmrKey>("");
        CurrentKey = nullptr;
        TqmrKey& servers = RootKey->AddKey("Servers");
        servers.AddKey("main");
        servers.AddKey("MAIN");
        RootKey->AddKey("Settings").AddKey("Tools");
    }
    void TearDown() override {
        // CurrentKey points into the tree, so it is cleared before the tree goes.
        CurrentKey = nullptr;
        RootKey.reset();
    }
    // Counts the key itself too: the fixture's tree gives 6, root included.
    static int CountKeys(const TqmrKey& key) {
        int n = 1;
        for (const auto& sub : key.Keys) n += CountKeys(*sub);
        return n;
    }
    TqmrKey& At(std::initializer_list<int> indexes) {
        TqmrKey* key = RootKey.get();
        for (int i : indexes) key = &key->Keys.Items(i);
        return *key;
    }
};

TEST_F(KeyPath, EmptyPathSelectsTheRoot) {
    EXPECT_TRUE(SelectKey({}, false));
    EXPECT_EQ(CurrentKey, RootKey.get());
}

TEST_F(KeyPath, FindsIgnoringAsciiCaseAndTakesTheFirst) {
    EXPECT_TRUE(SelectKey({"servers"}, false));
    EXPECT_EQ(CurrentKey, &At({0}));
    EXPECT_EQ(CurrentKey->Name(), "Servers");
    // Creation is allowed here, yet nothing is added, because a match in another case counts as
    // found.
    EXPECT_TRUE(SelectKey({"SERVERS", "Main"}, true));
    EXPECT_EQ(CurrentKey, &At({0, 0}));
    EXPECT_EQ(CountKeys(*RootKey), 6);
}

TEST_F(KeyPath, FailedWalkChangesNothing) {
    ASSERT_TRUE(SelectKey({"Servers", "main"}, false));
    TqmrKey* const before = CurrentKey;
    // Servers is found before x fails, but CurrentKey must not stop halfway.
    EXPECT_FALSE(SelectKey({"Servers", "x"}, false));
    EXPECT_FALSE(SelectKey({"Servers", "main", "Databases"}, false));
    EXPECT_FALSE(SelectKey({"Nothing", "Servers"}, false));
    EXPECT_EQ(CurrentKey, before);
    EXPECT_EQ(CountKeys(*RootKey), 6);
}

TEST_F(KeyPath, CreateAppendsTheMissingChain) {
    EXPECT_TRUE(SelectKey({"Servers", "main", "Databases", "db"}, true));
    TqmrKey& db = At({0, 0, 0, 0});
    EXPECT_EQ(CurrentKey, &db);
    EXPECT_EQ(db.Name(), "db");
    EXPECT_EQ(At({0, 0, 0}).Name(), "Databases");

    EXPECT_TRUE(SelectKey({"New", "Chain"}, true));
    EXPECT_EQ(RootKey->Keys.Count(), 3);
    EXPECT_EQ(At({2}).Name(), "New");
    EXPECT_EQ(CurrentKey, &At({2, 0}));
}

TEST_F(KeyPath, AnElementIsOneWholeName) {
    // The backslash does not split the element into A and B.
    EXPECT_TRUE(SelectKey({"Settings", "Tools", "A\\B"}, true));
    TqmrKey& tools = At({1, 0});
    ASSERT_EQ(tools.Keys.Count(), 1);
    EXPECT_EQ(tools.Keys.Items(0).Name(), "A\\B");
    EXPECT_EQ(tools.Keys.Items(0).Keys.Count(), 0);
    EXPECT_FALSE(SelectKey({"Settings", "Tools", "A"}, false));

    EXPECT_TRUE(SelectKey({"Settings", "Tools", ""}, true));
    // The second call finds the key with the empty name instead of adding another.
    EXPECT_TRUE(SelectKey({"Settings", "Tools", ""}, true));
    ASSERT_EQ(tools.Keys.Count(), 2);
    EXPECT_EQ(tools.Keys.Items(1).Name(), "");
    EXPECT_EQ(CurrentKey, &tools.Keys.Items(1));
}

}  // namespace
}  // namespace qmr
