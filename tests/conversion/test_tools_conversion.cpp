/*
 * Checks how ConvertTools turns the numbered values of Settings\Tools, such as Title0 and Path0,
 * into one subkey per tool and then empties the key's own values. Most tests fill the key that the
 * fixture prepares, convert, and compare subkey names and values. A second group builds the same
 * tree twice, converts one with ConvertTools and the other with the plain ReferenceConvertTools,
 * and compares text dumps of both. RootKey and CurrentKey are globals, so each round starts by
 * replacing the tree, and where the cursor ends is part of the expected result.
 */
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

// Names come in the order the subkeys stand, so comparing the list also checks the order in which
// they were created.
std::vector<std::string> KeyNames(const TqmrKey& key) {
    std::vector<std::string> names;
    key.GetKeyNames(names);
    return names;
}

struct TToolFields {
    std::string path, params, dir;
};

// What a subkey receives from its tools, a field at a time, in the order the
// tree's sort gives the fields.
Values Tools(const std::vector<TToolFields>& tools, Values before = {}) {
    // One loop per field puts equal names side by side: two tools give Params a0, a2, then Path
    // p0, p2, then WorkingDir w0, w2. Whatever the subkey held before stays in front.
    for (const auto& t : tools) before.emplace_back("Params", t.params);
    for (const auto& t : tools) before.emplace_back("Path", t.path);
    for (const auto& t : tools) before.emplace_back("WorkingDir", t.dir);
    return before;
}

Values Tool(const std::string& path, const std::string& params, const std::string& dir) {
    return Tools({{path, params, dir}});
}

class ToolsConversion : public ::testing::Test {
protected:
    void SetUp() override {
        RootKey = std::make_unique<TqmrKey>("");
        CurrentKey = nullptr;
        // Tests write through this pointer, which is valid only as long as the tree made here is.
        tools = &RootKey->AddKey("Settings").AddKey("Tools");
    }
    void TearDown() override {
        CurrentKey = nullptr;
        RootKey.reset();
    }
    void Put(const Values& values) {
        for (const auto& [name, data] : values) tools->AddValue(name, data);
    }
    // Number 2 gives Title2 with the title, Path2 "p2", Params2 "a2" and WorkingDir2 "w2", so the
    // data shows which number it came from.
    void PutTool(int i, const std::string& title) {
        const std::string n = std::to_string(i);
        Put({{"Title" + n, title}, {"Path" + n, "p" + n}, {"Params" + n, "a" + n}, {"WorkingDir" + n, "w" + n}});
    }
    // Counts by position among all subkeys, including those there before the conversion, and not
    // by tool number.
    TqmrKey& Sub(int i) { return tools->Keys.Items(i); }
    TqmrKey* tools = nullptr;
};

// "Older" holds position 0, so tool 0 is found at Sub(1). A count of 2 takes numbers 0 and 1; the
// values of number 2 and "Other" are removed without leaving a trace.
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

// Accepted are a leading blank, a plus sign, leading zeros and the hexadecimal prefixes $, 0x and
// x.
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

// A trailing blank is refused although a leading one is accepted, and "0000000a" has a hexadecimal
// digit without a prefix. The count has to be read before anything is written, so that a failure
// leaves the key whole.
TEST_F(ToolsConversion, CountThatIsNoIntegerEndsBeforeAnyChange) {
    for (const char* count : {"3 ", "3a", "", "0000000a", "abc"}) {
        SCOPED_TRACE(count);
        SetUp();
        Put({{"Count", count}});
        PutTool(0, "Editor");
        try {
            ConvertTools();
            // FAIL returns from the test at once, so the checks after the catch run only when the
            // expected exception came.
            FAIL() << "no failure";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + count + "' is not a valid integer value");
        }
        EXPECT_EQ(tools->Keys.Count(), 0);
        // "Count" and the four values from PutTool.
        EXPECT_EQ(tools->Values.Count(), 5);
    }
}

// No number lies below such a count, yet the values are still cleared, so the tool with number 0
// is lost.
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

// The first title decides spelling and position. Number 2 adds its fields beside those of number 0
// and replaces none.
TEST_F(ToolsConversion, TitlesEqualButForCaseShareTheFirstOnesSubkey) {
    Put({{"Count", "3"}});
    PutTool(0, "Editor");
    PutTool(1, "Other");
    PutTool(2, "EDITOR");
    ConvertTools();
    ASSERT_EQ(KeyNames(*tools), (std::vector<std::string>{"Editor", "Other"}));
    EXPECT_EQ(ValuesOf(Sub(0)), Tools({{"p0", "a0", "w0"}, {"p2", "a2", "w2"}}));
}

// The subkey keeps its own spelling and its old "Path", which stays ahead of the values added.
TEST_F(ToolsConversion, TitleNamingAnExistingSubkeyAppendsToIt) {
    TqmrKey& existing = tools->AddKey("editor");
    existing.AddValue("Path", "old");
    Put({{"Count", "1"}});
    PutTool(0, "EDitor");
    ConvertTools();
    ASSERT_EQ(tools->Keys.Count(), 1);
    EXPECT_EQ(existing.Name(), "editor");
    EXPECT_EQ(ValuesOf(existing), Tools({{"p0", "a0", "w0"}}, {{"Path", "old"}}));
}

// A missing title reads as empty, so numbers 0, 1 and 3 share the subkey "", which gets three
// values of each field. Number 1 has only a path, and its other fields become empty.
TEST_F(ToolsConversion, MissingNumbersFillTheSubkeyWithTheEmptyName) {
    Put({{"Count", "4"}, {"Path1", "untitled"}});
    PutTool(2, "A\\B");
    ConvertTools();
    ASSERT_EQ(KeyNames(*tools), (std::vector<std::string>{"", "A\\B"}));
    EXPECT_EQ(ValuesOf(Sub(0)), Tools({{"", "", ""}, {"untitled", "", ""}, {"", "", ""}}));
    // The backslash is part of the name and does not start a deeper level.
    EXPECT_EQ(Sub(1).Keys.Count(), 0);
}

// A count of 11 covers 0 to 10. "Title010" and "Title01" belong to no number, so 0 to 9 are
// untitled and only 10 has a name.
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

    // Replacing the root destroys the key that the fixture's pointer refers to, so from here on
    // keys are reached through RootKey.
    RootKey = std::make_unique<TqmrKey>("");
    RootKey->AddKey("Settings").AddKey("tools").AddValue("Count", "1");  // found in any case
    ConvertTools();
    // A tool without any fields still makes one subkey, with the empty name.
    EXPECT_EQ(RootKey->Keys.Items(0).Keys.Items(0).Keys.Count(), 1);

    RootKey = std::make_unique<TqmrKey>("");
    // "Tools" directly below the root is not the key meant, so neither the cursor nor the values
    // may change.
    RootKey->AddKey("Tools").AddValue("Count", "1");
    CurrentKey = RootKey.get();
    ConvertTools();
    EXPECT_EQ(CurrentKey, RootKey.get());
    EXPECT_EQ(RootKey->Keys.Items(0).Values.Count(), 1);
}

// The conversion as written down, number by number and name by name.
void ReferenceConvertTools() {
    if (!SelectKey({"Settings", "Tools"}, false)) return;
    // Kept because selecting a title's subkey moves CurrentKey away.
    TqmrKey* const tools = CurrentKey;
    if (!tools->ValueExists("Count")) return;
    // Raises an exception for a text that is no integer, before the first change.
    const int n = tools->ReadInteger("Count");
    for (int i = 0; i < n; ++i) {
        const std::string number = std::to_string(i);
        const std::string title = tools->ReadString("Title" + number);
        const std::string path = tools->ReadString("Path" + number);
        const std::string params = tools->ReadString("Params" + number);
        const std::string dir = tools->ReadString("WorkingDir" + number);
        // The title is a single path element, so a backslash in it does not split it. An existing
        // subkey is reused in any case, otherwise a new one is added.
        SelectKey({"Settings", "Tools", title}, true);
        // AddValue appends even when the name is there already, which is how tools sharing a title
        // come to have doubled values.
        CurrentKey->AddValue("Path", path);
        CurrentKey->AddValue("Params", params);
        CurrentKey->AddValue("WorkingDir", dir);
        CurrentKey = tools;
    }
    // Must come last, since every turn of the loop reads from these values. It also runs when the
    // count is zero or negative.
    tools->Values.Clear();
}

// Writes a key, its values and then its subkeys in braces, so nesting shows in the text: "Editor"
// with one path and no subkeys gives "[Editor] Path=p0;{}".
void Dump(const TqmrKey& key, std::string& out) {
    out += "[" + std::string(key.Name()) + "]";
    for (const auto& [name, data] : ValuesOf(key)) out += " " + name + "=" + data + ";";
    out += "{";
    for (const auto& subkey : key.Keys) Dump(*subkey, out);
    out += "}";
}

struct ToolsCase {
    const char* what;
    Values tools;                                 // the values of "Tools", in this order
    std::vector<std::pair<std::string, Values>> subkeys = {};  // subkeys "Tools" held before
};

// Each key's values in the order the tree's sort gives them, the keys left
// in their order.
void SortValues(TqmrKey& key) {
    // The reference adds Path, Params and WorkingDir tool by tool, while ConvertTools groups them
    // by field. Sorting both makes them comparable.
    key.Values.SortByName();
    for (const auto& subkey : key.Keys) SortValues(*subkey);
}

// The tree after a conversion, its values as they are exported, and where
// CurrentKey was left.
std::string Converted(const ToolsCase& c, void (*convert)()) {
    // Built anew on each call, so that two conversions of one case start from equal trees.
    RootKey = std::make_unique<TqmrKey>("");
    TqmrKey& tools = RootKey->AddKey("Settings").AddKey("Tools");
    for (const auto& [name, values] : c.subkeys)
        for (TqmrKey& key = tools.AddKey(name); const auto& [n, d] : values) key.AddValue(n, d);
    for (const auto& [name, data] : c.tools) tools.AddValue(name, data);
    CurrentKey = nullptr;
    convert();
    // The cursor counts even if nothing is converted: without "Count" the reference has already
    // selected "Tools" when it returns, so ConvertTools must end there too.
    std::string out = CurrentKey == &tools ? "at Tools: " : "elsewhere: ";
    SortValues(*RootKey);
    Dump(*RootKey, out);
    return out;
}

// Many tools, a few titles in several spellings, gaps, doubles and strays,
// so that both the scans and the indexes of long lists are used.
ToolsCase ManyTools() {
    ToolsCase c{"many tools", {{"Count", "60"}}, {{"TOOL 3", {{"Path", "kept"}}}, {"x", {}}}};
    // A fixed seed gives the same values on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // The unsigned product wraps at 32 bits by definition. The upper half is used because the low
    // bits of such a generator repeat after short periods.
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // The last two bytes differ only in the bit that separates capital from small ASCII letters,
    // so folding that reaches beyond ASCII letters would merge them.
    const char* spellings[] = {"Tool 1", "TOOL 1", "tool 2", "Tool 3", "", "Tool \\x", "\xC4", "\xE4"};
    const char* fields[] = {"Title", "TITLE", "Path", "path", "Params", "PARAMS", "WorkingDir", "workingdir"};
    for (int k = 0; k < 400; ++k) {
        // Numbers run from 0 to 69 against a count of 60, so some values lie beyond the count.
        const unsigned number = next() % 70;
        const std::string field = fields[next() % 8];
        // Other fields get the running number as data, so that the dump shows which of several
        // doubles was taken.
        const std::string data = field[0] == 'T' || field[0] == 't' ? spellings[next() % 8] : "d" + std::to_string(k);
        c.tools.emplace_back(field + std::to_string(number), data);
        // Eight strays such as "Path07", which must be ignored because of the leading zero.
        if (k % 50 == 0) c.tools.emplace_back(field + "0" + std::to_string(number), "zero-padded");
    }
    return c;
}

// More titles than a short list holds, so that the subkeys of "Tools" are
// found and added through their index, some of them there before.
ToolsCase ManyTitles() {
    ToolsCase c{"many titles", {{"Count", "90"}}, {{"title 7", {{"Path", "kept"}}}, {"x", {}}}};
    for (int i = 0; i < 90; ++i) {
        const std::string number = std::to_string(i);
        // The remainder leaves 40 titles for 90 tools. Numbers 7, 47 and 87 all give "TITLE 7" and
        // join the existing "title 7", so 39 subkeys are new and "Tools" ends with 41.
        const std::string title = (i % 2 ? "TITLE " : "Title ") + std::to_string(i % 40);
        c.tools.emplace_back("Title" + number, title);
        c.tools.emplace_back("Path" + number, "p" + number);
    }
    return c;
}

TEST_F(ToolsConversion, OnePassGivesWhatTheNumberByNumberConversionGives) {
    // In the first case number 0 takes "A" and "p", passing over "TITLE0" and "PATH0", and number
    // 1 with title "a" joins the same subkey.
    const std::vector<ToolsCase> cases{
        {"first of names equal but for case wins",
         {{"Count", "2"}, {"Title0", "A"}, {"TITLE0", "B"}, {"path0", "p"}, {"PATH0", "q"}, {"Title1", "a"},
          {"params1", "x"}, {"WORKINGDIR1", "w"}}},
        {"decimal without leading zeros",
         {{"Count", "12"}, {"Title01", "one?"}, {"Title00", "zero?"}, {"Title-1", "minus"}, {"Title+1", "plus"},
          {"Title 1", "blank"}, {"Title1 ", "trailing"}, {"Title1a", "letter"}, {"Title0x1", "hex"},
          {"Title11", "Eleven"}, {"Title12", "beyond"}, {"Title99999999999", "huge"}, {"Title1", "One"},
          {"Path10", "ten"}, {"Title\xD9\xA1", "arabic one"}}},
        {"count as a dword's text, titles of existing subkeys",
         {{"Count", "00000009"}, {"Title2", "editor"}, {"Title4", "EDITOR"}, {"Path4", "p4"}, {"Title8", "New"},
          {"Title7", "new"}, {"WorkingDir8", "w8"}},
         {{"Editor", {{"Path", "old"}}}, {"", {{"Params", "empty before"}}}}},
        {"count in hex after a blank and a sign, the first count wins, after the tools",
         {{"Title0", "T"}, {"Path2", "p2"}, {"Count", " +$3"}, {"count", "1"}, {"Title2", "T"}}},
        {"fields that only look alike",
         {{"Count", "2"}, {"Paths1", "s"}, {"Param1", "p"}, {"PARAMS1", "P"}, {"Params1", "late"},
          {"Working1", "w"}, {"workingdir1", "W"}, {"Titles1", "t"}, {"Title", "bare"}, {"Path", "bare"},
          {"Title1", "A\\B"}}},
        {"count of zero", {{"Count", "0"}, {"Title0", "A"}, {"Other", "x"}}},
        {"negative count", {{"Other", "x"}, {"Count", "-5"}, {"Title0", "A"}}},
        {"no tools present", {{"Count", "3"}}, {{"old", {}}}},
        {"no count", {{"Title0", "A"}, {"Path0", "p"}}},
        ManyTools(),
        ManyTitles(),
    };
    for (const ToolsCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Converted(c, ConvertTools), Converted(c, ReferenceConvertTools));
    }
}

// The count is refused before any work in proportion to it. The last text is the first number
// again, in hexadecimal.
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
        // The time limit catches a conversion that fails only after running through a great many
        // numbers.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_EQ(tools->Keys.Count(), 0);
        EXPECT_EQ(tools->Values.Count(), 1);
    }
}

}  // namespace
}  // namespace qmr
