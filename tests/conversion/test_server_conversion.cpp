/*
 * Builds small settings trees in memory, runs ConvertSettings or ConvertDatabases on them and
 * compares the values that each key holds afterwards. The tree hangs from the global RootKey, and
 * the global CurrentKey is the cursor that SelectKey and the conversions move. A test adds its
 * keys first and keeps references to them, then converts, then checks names, data and order at
 * once through ValuesOf. Because both globals outlast a test, the fixture resets them around each
 * one, and tests with several rounds call SetUp again for a new tree.
 */
#include "conversion/server_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "settings/key_path.h"
#include "tests/conversion/tree_values.h"

namespace qmr {
namespace {

class ServerConversion : public ::testing::Test {
protected:
    void SetUp() override {
        RootKey = std::make_unique<TqmrKey>("");
        CurrentKey = nullptr;
    }
    // The cursor is dropped before the tree, so that it does not outlive the key it points to.
    void TearDown() override {
        CurrentKey = nullptr;
        RootKey.reset();
    }
    // "Servers" must have been added before, since the index found is used unchecked.
    TqmrKey& Servers() { return RootKey->Keys.Items(RootKey->Keys.IndexOfName("Servers")); }
    // Creates the missing keys of the path, counted from the root wherever the cursor stands.
    // Callers hold the returned reference while adding more keys, so a key has to keep its address
    // when the tree grows.
    TqmrKey& Add(const std::vector<std::string>& path, const Values& values = {}) {
        SelectKey(path, true);
        for (const auto& [name, data] : values) CurrentKey->AddValue(name, data);
        return *CurrentKey;
    }
};

// The whole text has to be "Y": a blank on either side, a longer word or the small letter all give
// "0".
TEST_F(ServerConversion, OnlyCapitalYIsALocalServer) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Y", "1"}, {"y", "0"}, {"N", "0"}, {"Yes", "0"}, {"Y ", "0"}, {"", "0"}, {"1", "0"}, {" Y", "0"}};
    std::vector<TqmrKey*> keys;
    // Each case gets a server of its own, s0 to s7, so that one conversion covers the table.
    for (size_t i = 0; i < cases.size(); ++i)
        keys.push_back(&Add({"Servers", "s" + std::to_string(i)}, {{"LocalServer", cases[i].first}}));
    ConvertSettings();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ValuesOf(*keys[i]), (Values{{"LocalServer", cases[i].second}})) << "'" << cases[i].first << "'";
}

// Values are changed in place: "localserver" keeps its spelling and only its data becomes "1",
// while "LAST ACCESSED" takes the fixed name "Accessed". The later doubles stay as they were, with
// their old data.
TEST_F(ServerConversion, ServerValuesMatchedInAnyCaseKeepTheirNamesAndPlaces) {
    TqmrKey& s = Add({"Servers", "main"}, {{"Host", "h"},
                                           {"localserver", "Y"},
                                           {"LAST ACCESSED", "2020"},
                                           {"PASSWORD", "162636"},
                                           {"LocalServer", "Y"},
                                           {"Password", "162636"}});
    ConvertSettings();
    // Only the first of each name is converted.
    EXPECT_EQ(ValuesOf(s), (Values{{"Host", "h"},
                                   {"localserver", "1"},
                                   {"Accessed", "2020"},
                                   {"PASSWORD", "03626466"},
                                   {"LocalServer", "Y"},
                                   {"Password", "162636"}}));
}

// The value itself stays, with empty data. The first text has an odd length of five, the second
// ends in letters that are no hexadecimal digits, and the third is empty from the start.
TEST_F(ServerConversion, InvalidPasswordBecomesEmpty) {
    TqmrKey& odd = Add({"Servers", "a"}, {{"Password", "16263"}});
    TqmrKey& bad = Add({"Servers", "b"}, {{"Password", "1626xy"}});
    TqmrKey& empty = Add({"Servers", "c"}, {{"Password", ""}});
    ConvertSettings();
    EXPECT_EQ(ValuesOf(odd), (Values{{"Password", ""}}));
    EXPECT_EQ(ValuesOf(bad), (Values{{"Password", ""}}));
    EXPECT_EQ(ValuesOf(empty), (Values{{"Password", ""}}));
}

// Renaming does not look for a value already called "Accessed", so neither text is lost and the
// renamed one keeps its third place.
TEST_F(ServerConversion, BothAccessedNamesEndAsTwoAccessed) {
    TqmrKey& s = Add({"Servers", "main"}, {{"Accessed", "new"}, {"x", ""}, {"Last accessed", "old"}});
    ConvertSettings();
    EXPECT_EQ(ValuesOf(s), (Values{{"Accessed", "new"}, {"x", ""}, {"Accessed", "old"}}));
}

// Depth decides what is converted: db1 gets the new name but keeps "Y" and its password, which are
// converted on servers alone. "Servers" and "Databases" themselves, keys below a database, and a
// "Servers" elsewhere in the tree stay untouched.
TEST_F(ServerConversion, LastAccessedIsRenamedOnServersAndDatabasesOnly) {
    const Values legacy{{"Last accessed", "d"}, {"LocalServer", "Y"}, {"Password", "162636"}};
    TqmrKey& servers = Add({"Servers"}, legacy);
    TqmrKey& databases = Add({"Servers", "main", "Databases"}, legacy);
    TqmrKey& db1 = Add({"Servers", "main", "Databases", "db1"}, legacy);
    TqmrKey& below = Add({"Servers", "main", "Databases", "db1", "sub"}, legacy);
    TqmrKey& db2 = Add({"Servers", "main", "Databases", "db2"}, {{"last ACCESSED", "e"}});
    TqmrKey& other = Add({"Servers", "main", "Other"}, legacy);
    TqmrKey& elsewhere = Add({"Settings", "Servers"}, legacy);
    ConvertSettings();
    EXPECT_EQ(ValuesOf(servers), legacy);
    EXPECT_EQ(ValuesOf(databases), legacy);
    EXPECT_EQ(ValuesOf(db1), (Values{{"Accessed", "d"}, {"LocalServer", "Y"}, {"Password", "162636"}}));
    EXPECT_EQ(ValuesOf(below), legacy);
    EXPECT_EQ(ValuesOf(db2), (Values{{"Accessed", "e"}}));
    EXPECT_EQ(ValuesOf(other), legacy);
    EXPECT_EQ(ValuesOf(elsewhere), legacy);
    // "main" still has just "Databases" and "Other", so the walk created no subkey there.
    EXPECT_EQ(Servers().Keys.Items(0).Keys.Count(), 2);
}

// Server b has no databases and stands between two that do, so a missing key must not end the
// walk.
TEST_F(ServerConversion, DatabasesOfEveryServerAreVisited) {
    TqmrKey& a = Add({"Servers", "a", "databases", "x"}, {{"Last accessed", "1"}});
    Add({"Servers", "b"}, {{"LocalServer", "N"}});
    TqmrKey& c = Add({"Servers", "c", "DATABASES", "y"}, {{"Last accessed", "2"}});
    ConvertSettings();
    EXPECT_EQ(ValuesOf(a), (Values{{"Accessed", "1"}}));
    EXPECT_EQ(ValuesOf(c), (Values{{"Accessed", "2"}}));
}

TEST_F(ServerConversion, EveryServerAndDatabaseIsConvertedOnceWhateverTheNames) {
    // Server and database names as pairs: distinct to the tree's ASCII
    // folding but one name to a best-fit code page; one name to that
    // folding; the very same bytes.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a", "\xC4\x81"}, {"main", "MAIN"}, {"same", "same"}};
    const Values server{{"LocalServer", "Y"}, {"Password", "162636"}, {"Last accessed", "s"}};
    const Values converted{{"LocalServer", "1"}, {"Password", "03626466"}, {"Accessed", "s"}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(first + " / " + second);
        // Every round needs an empty tree, or the servers of the round before would be converted
        // again.
        SetUp();
        TqmrKey& servers = Add({"Servers"});
        std::vector<TqmrKey*> serverKeys, databaseKeys;
        for (const std::string& name : {first, second}) {
            // AddKey makes a second key even under a name already taken. Add would not do here: it
            // goes through SelectKey, which would find the first key again for "MAIN" or "same".
            TqmrKey& key = servers.AddKey(name);
            for (const auto& [valueName, data] : server) key.AddValue(valueName, data);
            serverKeys.push_back(&key);
        }
        TqmrKey& databases = serverKeys[0]->AddKey("Databases");
        for (const std::string& name : {first, second}) {
            databaseKeys.push_back(&databases.AddKey(name));
            databaseKeys.back()->AddValue("Last accessed", "d");
        }
        ConvertSettings();
        for (TqmrKey* key : serverKeys) EXPECT_EQ(ValuesOf(*key), converted);
        for (TqmrKey* key : databaseKeys) EXPECT_EQ(ValuesOf(*key), (Values{{"Accessed", "d"}}));
    }
}

// ConvertDatabases takes the server from CurrentKey and does not put it back. The cursor stays on
// the server without "Databases", on "Databases" when that is empty, and otherwise on the last
// database, so a caller that still needs the server must remember it.
TEST_F(ServerConversion, WhereConvertDatabasesLeavesTheCursor) {
    TqmrKey& bare = Add({"Servers", "bare"});
    TqmrKey& emptyDatabases = Add({"Servers", "empty", "Databases"});
    Add({"Servers", "full", "Databases", "first"});
    TqmrKey& last = Add({"Servers", "full", "Databases", "last"});

    SelectKey({"Servers", "bare"}, false);
    ConvertDatabases();
    EXPECT_EQ(CurrentKey, &bare);
    SelectKey({"Servers", "empty"}, false);
    ConvertDatabases();
    EXPECT_EQ(CurrentKey, &emptyDatabases);
    SelectKey({"Servers", "full"}, false);
    ConvertDatabases();
    EXPECT_EQ(CurrentKey, &last);
}

// A tree without "Servers" must not end ConvertSettings before it reaches the tools.
TEST_F(ServerConversion, ToolsAreConvertedWithOrWithoutServers) {
    for (bool withServers : {false, true}) {
        SCOPED_TRACE(withServers);
        SetUp();
        if (withServers) Add({"Servers"});
        TqmrKey& tools = Add({"Settings", "Tools"}, {{"Count", "1"}, {"Title0", "Editor"}});
        ConvertSettings();
        EXPECT_EQ(tools.Values.Count(), 0);
        ASSERT_EQ(tools.Keys.Count(), 1);
        EXPECT_EQ(tools.Keys.Items(0).Name(), "Editor");
        EXPECT_EQ(CurrentKey, &tools);
    }
}

}  // namespace
}  // namespace qmr
