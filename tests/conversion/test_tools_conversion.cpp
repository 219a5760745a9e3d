#include "conversion/tools_conversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/failures.h"
#include "settings/key_path.h"
#include "tests/conversion/tree_values.h"

namespace qmr {
namespace {

std::vector<std::string> KeyNames(const TqmrKey& key) {
    std::vector<std::string> names;
    key.GetKeyNames(names);
    return names;
}

Values Tool(const std::string& path, const std::string& params, const std::string& dir) {
    return {{"Path", path}, {"Params", params}, {"WorkingDir", dir}};
}

class ToolsConversion : public ::testing::Test {
protected:
    void SetUp() override {
        RootKey = std::make_unique<TqmrKey>("");
        CurrentKey = nullptr;
        tools = &RootKey->AddKey("Settings").AddKey("Tools");
    }
    void TearDown() override {
        CurrentKey = nullptr;
        RootKey.reset();
    }
    void Put(const Values& values) {
        for (const auto& [name, data] : values) tools->AddValue(name, data);
    }
    void PutTool(int i, const std::string& title) {
        const std::string n = std::to_string(i);
        Put({{"Title" + n, title}, {"Path" + n, "p" + n}, {"Params" + n, "a" + n}, {"WorkingDir" + n, "w" + n}});
    }
    TqmrKey& Sub(int i) { return tools->Keys.Items(i); }
    TqmrKey* tools = nullptr;
};

TEST_F(ToolsConversion, OneSubkeyPerToolAndNoValuesLeft) {
    tools->AddKey("Older");
    Put({{"Count", "2"}, {"Other", "x"}});
    PutTool(0, "Editor");
    PutTool(1, "Viewer");
    PutTool(2, "Beyond the count");
    ConvertTools();
    EXPECT_EQ(tools->Values.Count(), 0);
    EXPECT_EQ(KeyNames(*tools), (std::vector<std::string>{"Older", "Editor", "Viewer"}));
    EXPECT_EQ(ValuesOf(Sub(1)), Tool("p0", "a0", "w0"));
    EXPECT_EQ(ValuesOf(Sub(2)), Tool("p1", "a1", "w1"));
    EXPECT_EQ(CurrentKey, tools);
}

TEST_F(ToolsConversion, CountTextsThatReadAsThree) {
    for (const char* count : {" 3", "+3", "$3", "0x3", "x3", "00000003", "3"}) {
        SCOPED_TRACE(count);
        SetUp();
        Put({{"COUNT", count}});
        for (int i = 0; i < 3; ++i) PutTool(i, "T" + std::to_string(i));
        ConvertTools();
        EXPECT_EQ(KeyNames(*tools), (std::vector<std::string>{"T0", "T1", "T2"}));
    }
}

TEST_F(ToolsConversion, CountThatIsNoIntegerEndsBeforeAnyChange) {
    for (const char* count : {"3 ", "3a", "", "0000000a", "abc"}) {
        SCOPED_TRACE(count);
        SetUp();
        Put({{"Count", count}});
        PutTool(0, "Editor");
        try {
            ConvertTools();
            FAIL() << "no failure";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + count + "' is not a valid integer value");
        }
        EXPECT_EQ(tools->Keys.Count(), 0);
        EXPECT_EQ(tools->Values.Count(), 5);
    }
}

TEST_F(ToolsConversion, CountOfZeroOrBelowOnlyRemovesTheValues) {
    for (const char* count : {"0", "-1", "-2147483648"}) {
        SCOPED_TRACE(count);
        SetUp();
        Put({{"Count", count}});
        PutTool(0, "Editor");
        ConvertTools();
        EXPECT_EQ(tools->Values.Count(), 0);
        EXPECT_EQ(tools->Keys.Count(), 0);
        EXPECT_EQ(CurrentKey, tools);
    }
}

TEST_F(ToolsConversion, TitlesEqualButForCaseShareTheFirstOnesSubkey) {
    Put({{"Count", "3"}});
    PutTool(0, "Editor");
    PutTool(1, "Other");
    PutTool(2, "EDITOR");
    ConvertTools();
    ASSERT_EQ(KeyNames(*tools), (std::vector<std::string>{"Editor", "Other"}));
    Values expected = Tool("p0", "a0", "w0");
    for (const auto& v : Tool("p2", "a2", "w2")) expected.push_back(v);
    EXPECT_EQ(ValuesOf(Sub(0)), expected);
}

TEST_F(ToolsConversion, TitleNamingAnExistingSubkeyAppendsToIt) {
    TqmrKey& existing = tools->AddKey("editor");
    existing.AddValue("Path", "old");
    Put({{"Count", "1"}});
    PutTool(0, "EDitor");
    ConvertTools();
    ASSERT_EQ(tools->Keys.Count(), 1);
    EXPECT_EQ(existing.Name(), "editor");
    Values expected{{"Path", "old"}};
    for (const auto& v : Tool("p0", "a0", "w0")) expected.push_back(v);
    EXPECT_EQ(ValuesOf(existing), expected);
}

TEST_F(ToolsConversion, MissingNumbersFillTheSubkeyWithTheEmptyName) {
    Put({{"Count", "4"}, {"Path1", "untitled"}});
    PutTool(2, "A\\B");
    ConvertTools();
    ASSERT_EQ(KeyNames(*tools), (std::vector<std::string>{"", "A\\B"}));
    Values expected = Tool("", "", "");
    for (const auto& v : Tool("untitled", "", "")) expected.push_back(v);
    for (const auto& v : Tool("", "", "")) expected.push_back(v);
    EXPECT_EQ(ValuesOf(Sub(0)), expected);
    EXPECT_EQ(Sub(1).Keys.Count(), 0);
}

TEST_F(ToolsConversion, NumbersAreDecimalWithoutLeadingZerosAndMatchInAnyCase) {
    Put({{"Count", "11"}, {"TITLE10", "Ten"}, {"path10", "p"}, {"Title010", "wrong"}, {"Title01", "wrong"}});
    ConvertTools();
    ASSERT_EQ(KeyNames(*tools), (std::vector<std::string>{"", "Ten"}));
    EXPECT_EQ(ValuesOf(Sub(1)), Tool("p", "", ""));
}

TEST_F(ToolsConversion, NothingHappensWithoutCountOrTools) {
    Put({{"Title0", "Editor"}});
    ConvertTools();
    EXPECT_EQ(ValuesOf(*tools), (Values{{"Title0", "Editor"}}));
    EXPECT_EQ(tools->Keys.Count(), 0);

    RootKey = std::make_unique<TqmrKey>("");
    RootKey->AddKey("Settings").AddKey("tools").AddValue("Count", "1");  // found in any case
    ConvertTools();
    EXPECT_EQ(RootKey->Keys.Items(0).Keys.Items(0).Keys.Count(), 1);

    RootKey = std::make_unique<TqmrKey>("");
    RootKey->AddKey("Tools").AddValue("Count", "1");
    CurrentKey = RootKey.get();
    ConvertTools();
    EXPECT_EQ(CurrentKey, RootKey.get());
    EXPECT_EQ(RootKey->Keys.Items(0).Values.Count(), 1);
}

TEST_F(ToolsConversion, HugeCountIsRefusedAtOnce) {
    for (const char* count : {"2147483647", "1000001", "$7FFFFFFF"}) {
        SCOPED_TRACE(count);
        SetUp();
        Put({{"Count", count}});
        const auto start = std::chrono::steady_clock::now();
        try {
            ConvertTools();
            FAIL() << "no failure";
        } catch (const EOutOfMemory& e) {
            EXPECT_EQ(e.Message(), "Out of memory");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_EQ(tools->Keys.Count(), 0);
        EXPECT_EQ(tools->Values.Count(), 1);
    }
}

}  // namespace
}  // namespace qmr
