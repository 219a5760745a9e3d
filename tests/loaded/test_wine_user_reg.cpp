/*
 * Feeds Wine registry text to the reader and checks the registry, the settings snapshot or the
 * refusal that comes out. Many tests build the text in memory, hand it to Parse and look at the
 * result with KeyAt or, where links have to be followed, FindKeyPath. The snapshot tests go on
 * through ReadRegistry into the shared RootKey, which is set before the call and reset after it.
 * The LoadFile tests read real files from a temporary directory. The last tests count the blocks
 * of the shared LoadedRoom, so a registry must be gone before its blocks can be expected back.
 */
#include "loaded/wine_user_reg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/failures.h"
#include "platform/strings.h"
#include "registry/memory_snapshot.h"
#include "registry/registry_snapshot.h"
#include "settings/settings_tree.h"
#include "tests/registry/fake_registry.h"

namespace qmr {
namespace {

using namespace std::string_literals;

const std::string kHeader = "WINE REGISTRY Version 2\n";
const std::string kPath = "/prefix/user.reg";

// Only the branch, the keys above it and what links lead to are kept in the registry. Tests that
// look at other keys than those below Br have to name their own branch.
void Parse(const std::string& text, TMemoryRegistry& registry, std::string_view branch = "Br") {
    ParseWineUserRegistry(text, kPath, branch, registry);
}

// Goes down from the root one name at a time and gives null at the first name that is not there.
// For Br\K the names end at 2 and 4, and start becomes 3 and then 5, past the size, which ends the
// walk. An empty path gives the root itself; a leading backslash would ask for a key with an empty
// name.
const TMemoryKey* KeyAt(TMemoryRegistry& registry, std::string_view path) {
    const TMemoryKey* key = &registry.Root();
    size_t start = 0;
    while (key != nullptr && start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        key = key->FindKey(path.substr(start, end - start));
        start = end + 1;
    }
    return key;
}

// Keeps the order in which the key lists its subkeys, so that a comparison checks the sorting as
// well as the names.
std::vector<std::string> KeyNames(const TMemoryKey& key) {
    std::vector<std::string> names;
    for (const auto& subkey : key.Keys()) names.emplace_back(subkey->Name());
    return names;
}

std::vector<std::string> ValueNames(const TMemoryKey& key) {
    std::vector<std::string> names;
    for (size_t i = 0; i < key.Values().Count(); ++i) names.emplace_back(key.Values().Name(i));
    return names;
}

// The one value of the key Br\K after parsing a section holding valueLine.
struct ValueRead {
    // Strings of their own, because the registry that was read is gone when OnlyValue returns.
    std::string name;
    std::string data;
    uint32_t type = REG_NONE_;
};

// ASSERT macros cannot be used in a function that returns a value, so a wrong count is recorded
// with ADD_FAILURE and an empty result of type REG_NONE_ goes back. The caller's own comparisons
// may then fail too; the message added here names the cause.
ValueRead OnlyValue(const std::string& valueLine) {
    TMemoryRegistry registry;
    Parse(kHeader + "[Br\\\\K]\n" + valueLine + "\n", registry);
    const TMemoryKey* key = KeyAt(registry, "Br\\K");
    if (key == nullptr || key->Values().Count() != 1) {
        ADD_FAILURE() << "no single value from " << valueLine;
        return {};
    }
    const TMemoryValue value = key->Values().Item(0);
    return {std::string(value.name), std::string(value.data), value.type};
}

struct GrammarCase {
    std::string escaped;  // between the quotes of "v"="..."
    std::string utf8;     // the text read, before its NUL
};

// GoogleTest finds this function by the type of its argument and uses it to show the parameter.
// The escaped form is printed since the text read may hold NULs and other control characters.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.escaped; }

class StringGrammar : public ::testing::TestWithParam<GrammarCase> {};

// The reader adds one NUL after the text, also when the text holds some already: a\0b is read as
// four bytes, a, NUL, b, NUL, and the empty string as a single NUL.
TEST_P(StringGrammar, ReadsTheText) {
    const ValueRead value = OnlyValue("\"v\"=\"" + GetParam().escaped + "\"");
    EXPECT_EQ(value.type, REG_SZ_);
    EXPECT_EQ(value.data, GetParam().utf8 + '\0') << GetParam().escaped;
}

// \x12345 stops after four digits and gives U+1234 and a 5; \777 is 7*64 + 7*8 + 7 = 511, U+01FF;
// in \18 the 8 is no octal digit and stays text. The units D83D and DE00 join to 0x10000 + (0x3D
// << 10) + 0x200 = U+1F600. Some expected literals are split in two, as in "\x01" "8", because a
// C++ \x escape would otherwise take the next digit as its own.
INSTANTIATE_TEST_SUITE_P(
    Escapes, StringGrammar,
    ::testing::Values(
        GrammarCase{"abc", "abc"}, GrammarCase{"", ""},
        GrammarCase{R"(\a\b\e\f\n\r\t\v)", "\a\b\x1b\f\n\r\t\v"},
        GrammarCase{R"(\\\"\[\]\q)", "\\\"[]q"},
        // \x takes 1 to 4 hexadecimal digits, greedily.
        GrammarCase{R"(\x41)", "A"}, GrammarCase{R"(\x00411)", "A1"}, GrammarCase{R"(\x12345)", "\u12345"},
        GrammarCase{R"(\xe9t)", "\u00e9t"}, GrammarCase{R"(\xE9)", "\u00e9"}, GrammarCase{R"(\xg)", "xg"},
        GrammarCase{R"(\x)", "x"},
        // Octal takes 1 to 3 digits.
        GrammarCase{R"(a\0b)", "a\0b"s}, GrammarCase{R"(\101)", "A"}, GrammarCase{R"(\1012)", "A2"},
        GrammarCase{R"(\777)", "\u01ff"}, GrammarCase{R"(\18)", "\x01" "8"}, GrammarCase{R"(\8)", "8"},
        // Bytes of 0x80 and above are UTF-8; malformed ones are dropped.
        GrammarCase{"caf\xc3\xa9 \xe4\xb8\xad", "caf\u00e9 \u4e2d"}, GrammarCase{"a\xff" "b\xc0\xaf" "c", "abc"},
        GrammarCase{"a\xe4\xb8", "a"}, GrammarCase{"\xf0\x9f\x98\x80", "\U0001F600"},
        // Surrogates: pairs join, halves alone keep their own three bytes.
        GrammarCase{R"(\xd83d\xde00)", "\U0001F600"}, GrammarCase{R"(\xd83dx)", "\xed\xa0\xbd" "x"},
        GrammarCase{R"(\xde00\xd83d)", "\xed\xb8\x80\xed\xa0\xbd"},
        GrammarCase{"\xed\xa0\xbd\xed\xb8\x80", "\U0001F600"},
        // A backslash before a non-ASCII character keeps the whole character.
        GrammarCase{"\\\xc3\xa9", "\u00e9"}, GrammarCase{"a\\\xe4\xb8\xad" "b", "a\u4e2d" "b"}));

// A string with escapes is gathered in pieces of a few hundred bytes: plain
// runs of every length around those pieces between escapes, the text ending
// in ASCII or in an escape that is not, read after as much was gathered.
TEST(WineUserReg, LongStringsWithEscapesReadWhole) {
    // The lengths stand just below, at and just above multiples of sixteen, 16, 240 and 256, where
    // a scan by blocks or a full buffer would go wrong. The longest text has 40 rounds of 600
    // letters and two escapes, 24080 characters before its last piece.
    for (const size_t run : {0u, 1u, 15u, 16u, 17u, 100u, 239u, 240u, 241u, 255u, 256u, 257u, 600u}) {
        for (const size_t runs : {1u, 2u, 5u, 40u}) {
            std::string escaped;
            std::string utf8;
            for (size_t k = 0; k < runs; ++k) {
                // The escape \0 takes up to three octal digits, so what follows must not be one:
                // it is a letter of the next run, a backslash or the last piece. A run of digits
                // would change the text expected here.
                escaped += std::string(run, static_cast<char>('a' + k % 26)) + R"(\\\0)";
                utf8 += std::string(run, static_cast<char>('a' + k % 26)) + "\\" + '\0';
            }
            for (const GrammarCase& last : {GrammarCase{"z", "z"}, GrammarCase{R"(\xe9)", "\u00e9"}}) {
                const ValueRead value = OnlyValue("\"v\"=\"" + escaped + last.escaped + "\"");
                EXPECT_EQ(value.data, utf8 + last.utf8 + '\0') << run << " x " << runs << last.escaped;
            }
        }
    }
}

// Strings are scanned sixteen bytes at a time: every piece that ends a plain
// run, at every place in and around a block, with the line's end or the
// file's right after the string.
TEST(WineUserReg, StringsReadTheSameWhereverTheirEscapesFall) {
    // The last piece, a lone byte FF, is malformed UTF-8 and vanishes, so its expected text is
    // empty. Raw é and ] need no escape inside a quoted string but still have to pass the scan.
    const GrammarCase pieces[] = {{"", ""},           {R"(\\)", "\\"},      {R"(\")", "\""},
                                  {R"(\x41)", "A"},    {R"(\0)", "\0"s},      {R"(\xe9)", "\u00e9"},
                                  {"\xc3\xa9", "\xc3\xa9"}, {"]", "]"}, {"\xff", ""}};
    for (const GrammarCase& piece : pieces) {
        // A key's name ends at a ']' and at a backslash that is not escaped.
        const bool inKey = piece.escaped != "]" && piece.escaped != R"(\\)";
        // Starting at 0 to 34 bytes into the string, the piece visits each place of two blocks of
        // sixteen and the first three of a third.
        for (size_t before = 0; before <= 34; ++before) {
            for (const size_t after : {0u, 1u, 17u}) {
                // The filler after the piece must not be a digit to the escapes. With z the text
                // \x41z is A and z; with a, \x41a would be read as the one character U+041A.
                const std::string escaped = std::string(before, 'a') + piece.escaped + std::string(after, 'z');
                const std::string utf8 = std::string(before, 'a') + piece.utf8 + std::string(after, 'z');
                for (const std::string& end : {"\n"s, ""s}) {
                    TMemoryRegistry registry;
                    // A piece that would end or split the key's name is left out of it, and the
                    // key is then plain K. The value's name and its data still carry the piece.
                    const std::string key = "Br\\\\K" + (inKey ? escaped : "");
                    Parse(kHeader + "[" + key + "]\n\"" + escaped + "\"=\"" + escaped + "\"" + end, registry);
                    const TMemoryKey* k = KeyAt(registry, "Br");
                    ASSERT_NE(k, nullptr) << escaped;
                    // One subkey proves that no piece was taken for a separator; it also has to
                    // hold before the first subkey is used below.
                    ASSERT_EQ(k->Keys().size(), 1u) << escaped;
                    const TMemoryKey& leaf = *k->Keys()[0];
                    EXPECT_EQ(leaf.Name(), "K" + (inKey ? utf8 : "")) << escaped;
                    ASSERT_EQ(leaf.Values().Count(), 1u) << escaped;
                    EXPECT_EQ(leaf.Values().Item(0).name, utf8) << escaped;
                    EXPECT_EQ(leaf.Values().Item(0).data, utf8 + '\0') << escaped;
                }
            }
            TMemoryRegistry registry;
            // The same string without its closing quote has to be refused at each of these places.
            // With the piece \" the last character is a quote, but an escaped one, which closes
            // nothing.
            EXPECT_THROW(Parse(kHeader + "[Br\\\\K]\n\"v\"=\"" + std::string(before, 'a') + piece.escaped, registry),
                         ERegistryException)
                << before << piece.escaped;
        }
    }
}

struct DataCase {
    std::string data;  // after "v"=
    uint32_t type;
    std::string bytes;
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.data; }

// count items 00, 01, ... in the writer's form: more than are gathered at once.
DataCase ManyHexItems(int count) {
    // Type 3 is what plain hex: gives. Each item is its own index, so a byte lost or doubled where
    // the gathered bytes are passed on shifts the rest and shows. The count may go up to 256: from
    // there on %02x prints three digits, and the byte no longer matches the item.
    DataCase c{"hex:", 3, ""};
    for (int i = 0; i < count; ++i) {
        char item[4];
        std::snprintf(item, sizeof item, "%02x", i);
        c.data += std::string(i > 0 ? "," : "") + item;
        c.bytes += static_cast<char>(i);
    }
    return c;
}

class DataForms : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataForms, GiveTypeAndBytes) {
    const ValueRead value = OnlyValue("\"v\"=" + GetParam().data);
    EXPECT_EQ(value.type, GetParam().type) << GetParam().data;
    EXPECT_EQ(value.data, GetParam().bytes) << GetParam().data;
}

// dword:123456789a keeps the low 32 bits, 3456789a, stored low byte first as 9a 78 56 34.
// dword:1ffffffffffffffff is too large even for 64 bits, where strtoul gives its maximum, and the
// low half is ffffffff. Bytes of a string type are converted but get no NUL added, unlike quoted
// text: hex(1):61,00,62 gives just a, the odd 62 dropped.
INSTANTIATE_TEST_SUITE_P(
    AllForms, DataForms,
    ::testing::Values(
        DataCase{R"("b")", 1, "b\0"s}, DataCase{R"("")", 1, "\0"s}, DataCase{R"("b" ignored "x)", 1, "b\0"s},
        DataCase{R"(str:"b")", 1, "b\0"s}, DataCase{R"(str(2):"%TEMP%\\x")", 2, "%TEMP%\\x\0"s},
        DataCase{R"(str(7):"a\0b\0")", 7, "a\0b\0\0"s},
        // dword: is C's strtoul(X, 16), low 32 bits kept, nothing validated.
        DataCase{"dword:000000ff", 4, "\xff\0\0\0"s}, DataCase{"dword:80000000", 4, "\0\0\0\x80"s},
        DataCase{"dword:zz", 4, "\0\0\0\0"s}, DataCase{"dword:", 4, "\0\0\0\0"s},
        DataCase{"dword:123456789a", 4, "\x9a\x78\x56\x34"s}, DataCase{"dword:0x10 tail", 4, "\x10\0\0\0"s},
        DataCase{"dword:-1", 4, "\xff\xff\xff\xff"s}, DataCase{"dword:1ffffffffffffffff", 4, "\xff\xff\xff\xff"s},
        // Eight digits ending the line, and the near misses read by strtoul.
        DataCase{"dword:ffffFFFF", 4, "\xff\xff\xff\xff"s}, DataCase{"dword:0000aB1c", 4, "\x1c\xab\0\0"s},
        DataCase{"dword:0000000g", 4, "\0\0\0\0"s}, DataCase{"dword:0x00001f", 4, "\x1f\0\0\0"s},
        DataCase{"dword:00000012 ", 4, "\x12\0\0\0"s}, DataCase{"dword: 0000012", 4, "\x12\0\0\0"s},
        DataCase{"dword:-0000001", 4, "\xff\xff\xff\xff"s},
        DataCase{"hex:00,0a,ff", 3, "\x00\x0a\xff"s}, DataCase{"hex:", 3, ""},
DataCase{"hex:1, 2 ,3,", 3, "\x01\x02\x03"s}, DataCase{"hex:01, 02,\t03 ,04", 3, "\x01\x02\x03\x04"s}, DataCase{"hex:01 02", 3, "\x01\x02"s},
        DataCase{"hex:001,0x1f", 3, "\x01\x1f"s},
        // Pairs with commas, then whatever other form follows them.
        DataCase{"hex:0A,bF,2,03", 3, "\x0a\xbf\x02\x03"s}, DataCase{"hex:01,02 ,03", 3, "\x01\x02\x03"s},
        DataCase{"hex:01,  02,03", 3, "\x01\x02\x03"s}, DataCase{"hex:01,02,\t", 3, "\x01\x02"s},
        DataCase{"hex:01,0x2,03", 3, "\x01\x02\x03"s}, DataCase{"hex:01,002,03", 3, "\x01\x02\x03"s},
        ManyHexItems(63), ManyHexItems(64), ManyHexItems(65), ManyHexItems(200),
        // Items are strtoul's result kept to 32 bits, as Wine keeps them.
        DataCase{"hex:100000001,1000000ff", 3, "\x01\xff"s},
        DataCase{"hex(b):01,02,03,04,05,06,07,08", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        DataCase{"hex(0):", 0, ""}, DataCase{"hex():05", 0, "\x05"s}, DataCase{"hex( 5):05", 5, "\x05"s},
        DataCase{"hex(4):01,02,03,04,05,06,07,08", 4, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        // String types given as bytes are UTF-16LE: converted, an odd byte dropped.
        DataCase{"hex(1):61,00,62", 1, "a"}, DataCase{"hex(1):61,00,00,00,62,00,00,00", 1, "a\0b\0"s},
        DataCase{"hex(2):e9,00,00,00", 2, "\u00e9\0"s}, DataCase{"hex(7):3d,d8,00,de,00,00", 7, "\U0001F600\0"s},
        DataCase{"hex(1):", 1, ""}));

TEST(WineUserReg, HexListsContinueOnTheNextLines) {
    // The text after the second backslash is ignored, and 04 and 05 are parted by the line's end
    // alone, with no comma. The value w after them shows that the list stops at the first line
    // without a backslash and that the next line is read as a value again.
    const std::string text = kHeader + "[Br\\\\K]\r\n\"v\"=hex:01,02,\\\r\n  03,04\\  ignored\r\n\t05\r\n\"w\"=dword:1\r\n";
    TMemoryRegistry registry;
    Parse(text, registry);
    const TMemoryKey* key = KeyAt(registry, "Br\\K");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(ValueNames(*key), (std::vector<std::string>{"v", "w"}));
    EXPECT_EQ(key->Values().Item(0).data, "\x01\x02\x03\x04\x05");
}

TEST(WineUserReg, SkipsCommentsOptionsAndBlankLines) {
    // The number after a key's bracket, the #time and #class lines and the indented comment leave
    // no trace in the key. The value @ is the key's default value, whose name is the empty string.
    // The key L at the end shows that reading went on to the last line.
    const std::string text = "WINE REGISTRY Version 2\r\n;; All keys relative to REGISTRY\\\\User\\\\S-1\r\n\r\n"
                             "#arch=win64\n  \t\n[Br\\\\K] 1797917202\n#time=1dd91d5070794d0\n  ; \"x\"=\"y\"\n"
                             "  @ = \"default\"\n#class=\"c\"\n[Br\\\\L]\n";
    TMemoryRegistry registry;
    Parse(text, registry);
    ASSERT_NE(KeyAt(registry, "Br\\L"), nullptr);
    const TMemoryKey* key = KeyAt(registry, "Br\\K");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(ValueNames(*key), (std::vector<std::string>{""}));
    EXPECT_EQ(key->Values().Item(0).data, "default"s + '\0');
}

TEST(WineUserReg, RepeatedNamesReplaceKeepingTheFirstSpelling) {
    // The second section names the same key in other case, so its value NAME replaces Name, data
    // and type, but both keep the spelling given first. The third section creates Sub below that
    // same key rather than below a second one.
    const std::string text = kHeader + "[Br\\\\Key]\n\"Name\"=\"1\"\n\"other\"=\"o\"\n[br\\\\KEY]\n\"NAME\"=dword:2\n"
                             "[BR\\\\kEy\\\\Sub]\n\"x\"=\"\"\n";
    TMemoryRegistry registry;
    Parse(text, registry);
    const TMemoryKey* branch = KeyAt(registry, "Br");
    ASSERT_NE(branch, nullptr);
    ASSERT_EQ(KeyNames(*branch), (std::vector<std::string>{"Key"}));
    const TMemoryKey& key = *branch->Keys()[0];
    ASSERT_EQ(ValueNames(key), (std::vector<std::string>{"Name", "other"}));
    EXPECT_EQ(key.Values().Item(0).type, REG_DWORD_);
    EXPECT_EQ(key.Values().Item(0).data, "\x02\0\0\0"s);
    EXPECT_EQ(KeyNames(key), (std::vector<std::string>{"Sub"}));
}

TEST(WineUserReg, KeysWithManyValuesInOneSectionTakeMoreFromTheNext) {
    // Sections of many values each gather in one key.
    std::string text = kHeader + "[Br\\\\Big]\n";
    // In number order the names are not sorted, since v10 belongs before v2, so the reader has to
    // put them in order itself. The digits of i are read as hexadecimal: dword:10 is 16.
    for (int i = 0; i < 70000; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i) + "\n";
    text += "[Br\\\\Big]\n\"V5\"=\"five\"\n";
    for (int i = 0; i < 70000; ++i) text += "\"w" + std::to_string(i) + "\"=\"\"\n";
    TMemoryRegistry registry;
    Parse(text, registry);
    TMemoryKey* key = registry.FindKeyPath("\\Br\\Big");
    ASSERT_NE(key, nullptr);
    // 70000 names with v and 70000 with w; V5 in the second section replaced v5 and added nothing.
    ASSERT_EQ(key->Values().Count(), 140000u);
    const long long five = key->FindValue("v5");
    // Checked before the cast below, which would turn a negative result into a huge index.
    ASSERT_GE(five, 0);
    EXPECT_EQ(key->Values().Name(static_cast<size_t>(five)), "v5");
    EXPECT_EQ(key->Values().Item(static_cast<size_t>(five)).data, "five\0"s);
    // The digits 69999 were read as 0x00069999, stored low byte first as 99 99 06 00.
    EXPECT_EQ(key->Values().Item(static_cast<size_t>(key->FindValue("v69999"))).data, "\x99\x99\x06\0"s);
    // Names are compared unit by unit and not as numbers: w9999 comes after w69999 because 9 is
    // greater than 6 at the first digit.
    EXPECT_EQ(key->Values().Name(139999), "w9999");
}

TEST(WineUserReg, MakesImplicitParentsAndSkipsEmptyComponents) {
    TMemoryRegistry registry;
    // In the file the path reads \\Br\\\\A\\B\\C\\, with empty names at the start, in the middle
    // and at the end, and these are left out. Empty brackets name the root, which takes the
    // default value that follows.
    Parse(kHeader + "[\\\\Br\\\\\\\\A\\\\B\\\\C\\\\]\n\"v\"=\"1\"\n[]\n@=\"root\"\n", registry);
    const TMemoryKey* c = KeyAt(registry, "Br\\A\\B\\C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ValueNames(*c), (std::vector<std::string>{"v"}));
    // KeyAt can be used without a check here, because C was found above and so the keys on the way
    // to it exist.
    EXPECT_EQ(KeyNames(*KeyAt(registry, "Br\\A")), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(KeyAt(registry, "Br\\A")->Values().Count() == 0);
    EXPECT_EQ(ValueNames(registry.Root()), (std::vector<std::string>{""}));
}

TEST(WineUserReg, OrdersKeysAndValuesLikeWine) {
    // Lower-cased UTF-16 units: "[" and "_" come before the letters.
    const std::vector<std::string> order = {"[",  "_u", "a",      "Aa",           "ab",      "B",
                                            "b2", "Zb", "zz",     "~",            "\u00c0",  "\u00e9",
                                            "\u00c9t", "\u0100", "\u0101x", "\u4e2d"};
    const std::vector<std::string> escaped = {R"(\[)", "_u",   "a",      "Aa",     "ab",     "B",
                                              "b2",    "Zb",   "zz",     "~",      R"(\xc0)", R"(\xe9)",
                                              R"(\xc9t)", R"(\x100)", R"(\x101x)", R"(\x4e2d)"};
    std::string text = kHeader;
    // Holds each index from 0 to 15 once, so each name comes exactly once and far from its sorted
    // place. The section Values is opened again for each name, so its values arrive one at a time
    // and also out of order.
    for (size_t i : {5, 0, 15, 11, 2, 9, 13, 7, 3, 14, 1, 10, 6, 12, 4, 8}) {
        text += "[Br\\\\" + escaped[i] + "]\n";
        text += "[Br\\\\Values]\n\"" + escaped[i] + "\"=\"\"\n";
    }
    TMemoryRegistry registry;
    Parse(text, registry);
    std::vector<std::string> keys = KeyNames(*KeyAt(registry, "Br"));
    // Values is itself a subkey of Br, opened by each round of the loop, and does not belong to
    // the names compared.
    keys.erase(std::find(keys.begin(), keys.end(), "Values"));
    EXPECT_EQ(keys, order);
    EXPECT_EQ(ValueNames(*KeyAt(registry, "Br\\Values")), order);
}

// Sections in any order: keys and values come out in Wine's order, a name
// given again in other case is the first spelling, and every key is found
// in any case, whether its parent's keys were added in order or not.
struct FileOrderCase {
    std::string what;
    std::vector<std::string> names;  // a section [Br\\K\\NAME] and a value "NAME" in Br\\V each, in turn
    std::vector<std::string> order;  // the keys' and the values' names read
    std::string lastData;            // of the value named as order's last
};

void PrintTo(const FileOrderCase& c, std::ostream* os) { *os << c.what; }

class FileOrder : public ::testing::TestWithParam<FileOrderCase> {};

// Each name's value holds the position at which it was given, so the data of the last value tells
// which spelling came through. For e, d, C, b, a, c, E the last in order is e, spelled as it came
// first, with the data 6 from the later E.
TEST_P(FileOrder, GivesWinesOrder) {
    std::string text = kHeader;
    for (size_t i = 0; i < GetParam().names.size(); ++i) {
        const std::string& name = GetParam().names[i];
        // Opening Br\V again after each key makes the values arrive in as many sections as there
        // are names.
        text += "[Br\\\\K\\\\" + name + "]\n[Br\\\\V]\n\"" + name + "\"=\"" + std::to_string(i) + "\"\n";
    }
    TMemoryRegistry registry;
    Parse(text, registry);
    const TMemoryKey* branch = KeyAt(registry, "Br\\K");
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(KeyNames(*branch), GetParam().order);
    EXPECT_EQ(ValueNames(*KeyAt(registry, "Br\\V")), GetParam().order);
    for (const std::string& name : GetParam().names) {
        std::string other = name;
        // Swaps the case of each letter, so that the search is made with another spelling than the
        // file's. This works a byte at a time and needs ASCII names, as the cases have.
        for (char& c : other) c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
        EXPECT_NE(branch->FindKey(other), nullptr) << other;
    }
    const TMemoryValueList& values = KeyAt(registry, "Br\\V")->Values();
    EXPECT_EQ(values.Item(values.Count() - 1).data, GetParam().lastData + '\0');
}

std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FileOrder,
    ::testing::Values(FileOrderCase{"in order", {"a", "B", "c"}, {"a", "B", "c"}, "2"},
                      FileOrderCase{"in order, given again", {"a", "B", "A", "b", "c"}, {"a", "B", "c"}, "4"},
                      FileOrderCase{"given again at once", {"a", "A", "b"}, {"a", "b"}, "2"},
                      FileOrderCase{"two runs", {"b", "c", "a", "d"}, {"a", "b", "c", "d"}, "3"},
                      FileOrderCase{"three runs", {"c", "b", "a"}, {"a", "b", "c"}, "0"},
                      FileOrderCase{"five runs, given again", {"e", "d", "C", "b", "a", "c", "E"}, {"a", "b", "C", "d", "e"}, "6"},
                      // Runs of 10, 90 and 900 names, and more than an index's worth of keys.
                      FileOrderCase{"numbered", Numbered("k", 1000), [] {
                                        // The names share one prefix and hold only ASCII, so
                                        // sorting them as strings gives the order the reader must
                                        // produce: k0, k1, k10, k100, k101 and so on. The last is
                                        // k999, whose value holds 999.
                                        std::vector<std::string> names = Numbered("k", 1000);
                                        std::sort(names.begin(), names.end());
                                        return names;
                                    }(), "999"}));

// Software\Other has no part in the path to the branch and goes; quenmarX goes too, although the
// branch's name is the beginning of its own. The names above the branch are compared without
// regard to case and keep the spelling of the section that gave them first: Software from the
// first line, vandrel and Quenmar from the third section.
TEST(WineUserReg, KeepsOnlyTheBranchAndTheKeysAboveIt) {
    const std::string text = kHeader + "[Software]\n\"s\"=\"1\"\n[Software\\\\Other\\\\K]\n\"o\"=\"2\"\n"
                             "[software\\\\vandrel\\\\OSTRIX\\\\Quenmar]\n\"base\"=\"3\"\n"
                             "[software\\\\vandrel\\\\OSTRIX\\\\Quenmar\\\\Servers]\n\"v\"=\"4\"\n"
                             "[Software\\\\Vandrel\\\\Ostrix\\\\quenmarX]\n\"w\"=\"5\"\n";
    TMemoryRegistry registry;
    Parse(text, registry, "Software\\Vandrel\\Ostrix\\quenmar");
    EXPECT_EQ(KeyNames(registry.Root()), (std::vector<std::string>{"Software"}));
    EXPECT_EQ(KeyNames(*KeyAt(registry, "Software")), (std::vector<std::string>{"vandrel"}));
    EXPECT_EQ(KeyNames(*KeyAt(registry, "Software\\Vandrel\\Ostrix")), (std::vector<std::string>{"Quenmar"}));
    const TMemoryKey* servers = KeyAt(registry, "Software\\Vandrel\\Ostrix\\quenmar\\Servers");
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(servers->Name(), "Servers");
    EXPECT_EQ(ValueNames(*servers), (std::vector<std::string>{"v"}));
}

TEST(WineUserReg, DropsValueNamesLongerThanWineAllows) {
    // The limit lies between these two lengths: 16383 units are kept, and one more drops the value
    // without a refusal. The value after the dropped one is still read.
    const std::string kept(16383, 'k');
    const std::string dropped(16384, 'd');
    TMemoryRegistry registry;
    Parse(kHeader + "[Br\\\\K]\n\"" + dropped + "\"=\"x\"\n\"" + kept + "\"=hex:01\n", registry);
    EXPECT_EQ(ValueNames(*KeyAt(registry, "Br\\K")), (std::vector<std::string>{kept}));
}

std::string NestedKeys(int depth) {
    std::string path = "Software\\\\Vandrel\\\\Ostrix\\\\quenmar";
    for (int i = 0; i < depth; ++i) path += "\\\\k";
    return kHeader + "[" + path + "]\n\"deep\"=\"1\"\n";
}

TEST(WineUserReg, AcceptsKeysNested512LevelsBelowTheBranch) {
    TMemoryRegistry registry;
    Parse(NestedKeys(kMaxKeyDepth), registry, "Software\\Vandrel\\Ostrix\\quenmar");
    const TMemoryKey* key = KeyAt(registry, "Software\\Vandrel\\Ostrix\\quenmar");
    // Counts the steps down from the branch's own key, so the result is the number of k keys.
    int depth = 0;
    while (!key->Keys().empty()) key = key->Keys()[0].get(), ++depth;
    EXPECT_EQ(depth, kMaxKeyDepth);
    EXPECT_EQ(ValueNames(*key), (std::vector<std::string>{"deep"}));
}

// The longest name allowed, inside the branch and outside it, where a key is checked too though it
// is not kept. With 257 units the file is refused.
TEST(WineUserReg, AcceptsKeyNamesOf256Units) {
    const std::string name(256, 'n');
    TMemoryRegistry registry;
    Parse(kHeader + "[Br\\\\" + name + "]\n\"v\"=\"1\"\n[Other\\\\" + name + "]\n", registry);
    EXPECT_EQ(KeyNames(*KeyAt(registry, "Br")), (std::vector<std::string>{name}));
}

// A key's path in the form Wine writes and in any other spelling of it.
struct KeyPathCase {
    std::string written;             // between the brackets
    std::vector<std::string> names;  // of the keys on the path
};

void PrintTo(const KeyPathCase& c, std::ostream* os) { *os << c.written; }

class KeyPaths : public ::testing::TestWithParam<KeyPathCase> {};

// Each level must hold exactly the one expected key before the walk goes on; this catches a name
// split in two or a stray sibling, and makes sure there is a first subkey to step into.
TEST_P(KeyPaths, ReadAsWineReadsThem) {
    TMemoryRegistry registry;
    Parse(kHeader + "[" + GetParam().written + "]\n\"v\"=\"1\"\n", registry);
    const TMemoryKey* key = &registry.Root();
    for (const std::string& name : GetParam().names) {
        ASSERT_EQ(KeyNames(*key), std::vector<std::string>{name}) << GetParam().written;
        key = key->Keys()[0].get();
    }
    EXPECT_TRUE(key->Keys().empty());
    EXPECT_EQ(ValueNames(*key), std::vector<std::string>{"v"});
}

// Tells a limit in units from one in bytes: 256 of them are 512 bytes and still an allowed name.
const std::string kE = "\xc3\xa9";  // é, two bytes and one unit

std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// \x5c is an escape for a backslash, and it parts names just as a doubled one does. In Br\\\x4b
// the first two backslashes part the names and the third begins the escape for K. A quote needs no
// escape in a key's name, but a closing bracket does.
INSTANTIATE_TEST_SUITE_P(
    Spellings, KeyPaths,
    ::testing::Values(KeyPathCase{R"(Br\\K)", {"Br", "K"}}, KeyPathCase{R"(\\Br\\\\K\\)", {"Br", "K"}},
                      KeyPathCase{R"(Br\x5cK)", {"Br", "K"}}, KeyPathCase{R"(Br\\\x4b)", {"Br", "K"}},
                      KeyPathCase{R"(Br\\K\101)", {"Br", "KA"}}, KeyPathCase{R"(Br\\K\]x)", {"Br", "K]x"}},
                      KeyPathCase{R"(Br\\a"b)", {"Br", "a\"b"}}, KeyPathCase{"Br\\\\caf" + kE, {"Br", "caf" + kE}},
                      KeyPathCase{"Br\\\\" + Repeated(kE, 256), {"Br", Repeated(kE, 256)}}));

// Vertical tab, form feed and carriage return count as space before the name and on both sides of
// the equals sign, and none of them gets into the name or the data.
TEST(WineUserReg, SpacesAroundTheEqualsSignAreCsIsspace) {
    const ValueRead value = OnlyValue("\v\"a\"\f=\v\r\"1\"");
    EXPECT_EQ(value.name, "a");
    EXPECT_EQ(value.data, "1\0"s);
}

// NULs outside a string end their line there, which Wine then reads
// without a message; the values are those of the file without them.
struct NulCase {
    std::string what;
    std::string text;
    std::vector<std::string> values;  // of Br\K
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.what; }

class NulPadding : public ::testing::TestWithParam<NulCase> {};

// What stands between the NUL and the line's end is lost, while the lines after it are read as
// usual. After the bracket and the NUL the section is still open, so b goes into K.
TEST_P(NulPadding, IsReadAsWineReadsIt) {
    TMemoryRegistry registry;
    Parse(kHeader + "[Br\\\\K]\n" + GetParam().text, registry);
    EXPECT_EQ(ValueNames(*KeyAt(registry, "Br\\K")), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, NulPadding,
    ::testing::Values(NulCase{"after the file", "\"a\"=\"1\"\n" + std::string(5000, '\0'), {"a"}},
                      NulCase{"between lines", "\"a\"=\"1\"\n\0\0\0\n\"b\"=\"2\"\n"s, {"a", "b"}},
                      NulCase{"after ]", "\"a\"=\"1\"\n[Br\\\\K]\0junk\n\"b\"=\"2\"\n"s, {"a", "b"}},
                      NulCase{"after a quote", "\"a\"=\"1\"\0junk\n\"b\"=\"2\"\n"s, {"a", "b"}},
                      NulCase{"in a comment", ";c\0o\"mm\n\"a\"=\"1\"\n"s, {"a"}},
                      // The line is empty up to its NUL, and its value is lost.
                      NulCase{"before a line", "\0\0\"a\"=\"1\"\n\"b\"=\"2\"\n"s, {"b"}}));

// Names that Wine keeps apart stay apart; the others fold together.
struct FoldCase {
    std::string a, b;  // escaped
    bool same;
};

void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.a << " " << c.b; }

class NameFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(NameFolding, FollowsWinesTable) {
    TMemoryRegistry registry;
    const std::string& a = GetParam().a;
    const std::string& b = GetParam().b;
    // The names get a prefix, K for keys and v for values, so that a case with an empty name still
    // gives a usable one. Both values go into the first key and the second section stays empty.
    // The file thus tests the folding of keys by the number of keys and that of values by the data
    // left.
    Parse(kHeader + "[Br\\\\K" + a + "]\n\"v" + a + "\"=\"1\"\n\"v" + b + "\"=\"2\"\n[Br\\\\K" + b + "]\n", registry);
    EXPECT_EQ(KeyAt(registry, "Br")->Keys().size(), GetParam().same ? 1u : 2u);
    const auto& keys = KeyAt(registry, "Br")->Keys();
    // Which of two keys comes first depends on the pair, so the one holding values is searched
    // for. There is one for every pair, since the first section always leaves at least one value.
    const TMemoryKey& key = **std::find_if(keys.begin(), keys.end(), [](const auto& k) { return k->Values().Count() > 0; });
    std::vector<std::string> data;
    for (size_t i = 0; i < key.Values().Count(); ++i) data.emplace_back(key.Values().Item(i).data);
    // The order of the two values also depends on how the names compare, and only which data is
    // left matters here.
    std::sort(data.begin(), data.end());
    // One name: the later data replaced the earlier.
    const std::vector<std::string> expected =
        GetParam().same ? std::vector<std::string>{"2\0"s} : std::vector<std::string>{"1\0"s, "2\0"s};
    EXPECT_EQ(data, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NameFolding,
    ::testing::Values(FoldCase{R"(\x130)", "i", false}, FoldCase{R"(\x1c5)", R"(\x1c6)", false},
                      FoldCase{R"(\x1c8)", R"(\x1c9)", false}, FoldCase{R"(\x1cb)", R"(\x1cc)", false},
                      FoldCase{R"(\x1f2)", R"(\x1f3)", false}, FoldCase{R"(\x3f4)", R"(\x3b8)", false},
                      FoldCase{R"(\x1e9e)", R"(\xdf)", false}, FoldCase{R"(\x2126)", R"(\x3c9)", false},
                      FoldCase{R"(\x212a)", "k", false}, FoldCase{R"(\x212b)", R"(\xe5)", false},
                      // Unpaired surrogates are units of their own.
                      FoldCase{R"(\xd800)", R"(\xdbff)", false}, FoldCase{R"(\xd800)", R"(\xdc00)", false},
                      FoldCase{R"(\xdc00)", R"(\xfffd)", false}, FoldCase{"\\0", "", false},
                      FoldCase{R"(\xc9)", R"(\xe9)", true}, FoldCase{R"(\x3a9)", R"(\x3c9)", true},
                      FoldCase{R"(\x100)", R"(\x101)", true}, FoldCase{"Q", "q", true},
                      FoldCase{R"(\x410)", R"(\x430)", true}));

TEST(WineUserReg, KeepsNamesWithNulAndSurrogatesWhole) {
    TMemoryRegistry registry;
    // All of these names begin with a, so a name cut at its NUL would replace the value a, and
    // surrogates turned into U+FFFD would fall together with the last one. Five values in the
    // result show that neither happens.
    Parse(kHeader + "[Br\\\\K]\n\"a\\0b\"=\"1\"\n\"a\"=\"2\"\n\"a\\xd800\"=\"3\"\n\"a\\xdc00\"=\"4\"\n"
                    "\"a\\xfffd\"=\"5\"\n[\\0x]\n\"root\"=\"6\"\n", registry);
    const TMemoryValueList& values = KeyAt(registry, "Br\\K")->Values();
    std::vector<std::pair<std::string, std::string>> read;
    for (size_t i = 0; i < values.Count(); ++i)
        read.emplace_back(values.Item(i).name, values.Item(i).data);
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{{"a", "2\0"s},
                                                                      {"a\0b"s, "1\0"s},
                                                                      {"a\xed\xa0\x80", "3\0"s},
                                                                      {"a\xed\xb0\x80", "4\0"s},
                                                                      {"a\uFFFD", "5\0"s}}));
    // A path whose first unit is NUL is the empty path, as Wine reads it.
    EXPECT_EQ(ValueNames(registry.Root()), (std::vector<std::string>{"root"}));
}

// Writes the target as a value of type 6, a symbolic link, in UTF-16LE: each byte becomes a unit
// with a high byte of zero, so A is 41,00. The target must therefore be ASCII, and its backslashes
// are single ones, as nothing is escaped in hex. The pop_back takes off the last comma; with an
// empty target it would take the colon.
std::string LinkValue(const std::string& target) {
    std::string line = "\"SymbolicLinkValue\"=hex(6):";
    for (unsigned char c : target) line += IntToHexLower(c, 2) + ",00,";
    line.pop_back();
    return line + "\n";
}

// The part of a link's target that stands for the root of the file; what follows it is a path from
// that root. Case does not matter in it, but a doubled backslash inside it or a missing one at its
// start leaves the link unopened.
const std::string kUser = "\\REGISTRY\\User\\S-1-5-21-0-0-0-1000\\";

// A link inside the branch shows the values and subkeys of the key it
// names, as Wine shows them (checked with `wine reg query`). Cn links to
// Cn-1, C0 to In: Wine follows 32 links in a row, not 33.
struct LinkCase {
    std::string target;
    bool opens;
    std::vector<std::string> values;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.target; }

class Links : public ::testing::TestWithParam<LinkCase> {};

// The value own of the link's key is expected in no case: an opened link shows what its target
// holds and not what stands beside the link. Loop names itself, so following it comes to no end
// and opens nothing.
TEST_P(Links, OpenWhatTheyName) {
    std::string text = kHeader + "[Out]\n\"o\"=\"1\"\n[Out\\\\Sub]\n[Br\\\\In]\n\"x\"=\"2\"\n"
                       "[Br\\\\Link]\n#link\n\"own\"=\"3\"\n" + LinkValue(GetParam().target) +
                       "[Br\\\\Loop]\n#link\n" + LinkValue(kUser + "Br\\Loop");
    // Makes C0 to C32. From Link to C30 the way is Link itself, then C30 down to C0, 1 + 31 = 32
    // links, and it ends at In. With C31 there are 33, and the key is not opened.
    for (int i = 0; i < 33; ++i)
        text += "[Br\\\\C" + std::to_string(i) + "]\n#link\n" +
                LinkValue(kUser + (i == 0 ? "Br\\In" : "Br\\C" + std::to_string(i - 1)));
    TMemoryRegistry registry;
    Parse(text, registry);
    const TMemoryKey* key = registry.FindKeyPath("\\Br\\Link");
    // Fatal when the outcome is the wrong one, so the values below are compared only if there is a
    // key to read.
    ASSERT_EQ(key != nullptr, GetParam().opens) << GetParam().target;
    if (!GetParam().opens) return;
    EXPECT_EQ(ValueNames(*key), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Links,
    ::testing::Values(LinkCase{kUser + "Br\\In", true, {"x"}}, LinkCase{kUser + "Out", true, {"o"}},
                      LinkCase{"\\registry\\user\\s-1-5-21-0-0-0-1000\\out\\\\", true, {"o"}},
                      LinkCase{kUser + "Out\\\\Sub", true, {}}, LinkCase{kUser + "Missing", false, {}},
                      LinkCase{kUser + "Br\\Loop", false, {}}, LinkCase{kUser + "Br\\C30", true, {"x"}},
                      LinkCase{kUser + "Br\\C31", false, {}}, LinkCase{"\\REGISTRY\\\\User\\S-1-5-21-0-0-0-1000\\Out", false, {}},
                      LinkCase{"REGISTRY\\User\\S-1-5-21-0-0-0-1000\\Out", false, {}},
                      LinkCase{kUser + "Out" + std::string("\0", 1), false, {}}));

TEST(WineUserReg, LinkAboveTheBranchLeadsToTheBranchBelowItsTarget) {
    // The target comes first in the file, outside the branch: a second pass keeps it.
    TMemoryRegistry registry;
    Parse(kHeader + "[Software\\\\Other\\\\Ostrix\\\\quenmar\\\\K]\n\"v\"=\"1\"\n[Software\\\\Vandrel\\\\Ostrix]\n#link\n" +
              LinkValue(kUser + "Software\\Other\\Ostrix"),
          registry, "Software\\Vandrel\\Ostrix\\quenmar");
    // The link replaces Software\Vandrel\Ostrix by Software\Other\Ostrix, and the rest of the
    // path, quenmar\K, is then looked for below that.
    const TMemoryKey* key = registry.FindKeyPath("\\Software\\Vandrel\\Ostrix\\quenmar\\K");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ValueNames(*key), (std::vector<std::string>{"v"}));
}

TEST(WineUserReg, LinkOutsideTheUsersRegistryFailsWhenOpened) {
    // The message shows the target without the NUL it may be stored with.
    for (const std::string& target : {"\\REGISTRY\\Machine\\Software"s, "\\REGISTRY\\Machine\\Software\0\0"s}) {
        TMemoryRegistry registry;
        Parse(kHeader + "[Br\\\\K]\n#link\n" + LinkValue(target), registry);
        try {
            registry.FindKeyPath("\\Br\\K");
            ADD_FAILURE() << "opened";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.Message(), "Registry file \"/prefix/user.reg\", line 3: the link \"K\" names "
                                   "\"\\REGISTRY\\Machine\\Software\", outside the user's registry, which is not read");
        }
    }
}

// The settings tree a snapshot of the file's branch makes, as text, or its
// failure: read through the accessor or straight from the loaded registry.
std::string TreeText(const TqmrKey& key) {
    // Values come first as name=data; and then each subkey as name{...}, at every level, so a key
    // A with x and an empty Sub becomes A{x=1;Sub{}}.
    std::string text;
    for (const auto& value : key.Values) text += std::string(value->Name()) + "=" + value->Data.Str() + ";";
    for (const auto& subkey : key.Keys) text += std::string(subkey->Name()) + "{" + TreeText(*subkey) + "}";
    return text;
}

std::string SnapshotOf(const std::string& text, bool throughAccessor) {
    TMemoryRegistry registry;
    Parse(text, registry, "Software\\Vandrel\\Ostrix\\quenmar");
    // ReadRegistry builds its tree in this shared root. A fresh one keeps the trees of two calls
    // apart, and it is turned into text before the reset below.
    RootKey = std::make_unique<TqmrKey>("");
    std::string result;
    try {
        // Shows the loaded registry through the accessor's interface; the other way hands the
        // registry itself to an overload of its own. Both read the same keys, so their results can
        // be compared as text.
        TFakeRegistry accessor(registry);
        if (throughAccessor)
            ReadRegistry(accessor);
        else
            ReadRegistry(registry);
        result = TreeText(*RootKey);
    } catch (const ERegistryException& e) {
        result = e.Message();
    }
    RootKey.reset();
    return result;
}

// Left open after the separator: a case adds the rest of the key's path and the closing bracket.
// The backslashes are doubled, as the file needs them.
const std::string kBranch = "[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\";
// The same place as a link's target, with single backslashes because the target is written as hex
// bytes.
const std::string kBranchTarget = kUser + "Software\\Vandrel\\Ostrix\\quenmar\\";

struct LinkedBranchCase {
    std::string sections;  // below the branch
    std::string snapshot;
};

void PrintTo(const LinkedBranchCase& c, std::ostream* os) { *os << c.snapshot; }

class LinkedBranch : public ::testing::TestWithParam<LinkedBranchCase> {};

// The text is parsed anew for each way, so the second reading does not depend on what the first
// did to the registry.
TEST_P(LinkedBranch, ReadsTheSameEitherWay) {
    const std::string text = kHeader + GetParam().sections;
    EXPECT_EQ(SnapshotOf(text, true), GetParam().snapshot);
    EXPECT_EQ(SnapshotOf(text, false), GetParam().snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Snapshots, LinkedBranch,
    ::testing::Values(
        // A link shows its target under its own name; one to nothing shows an empty key.
        LinkedBranchCase{kBranch + "A]\n\"x\"=\"1\"\n" + kBranch + "A\\\\Sub]\n" + kBranch + "L]\n#link\n" +
                             LinkValue(kBranchTarget + "A") + kBranch + "M]\n#link\n" + LinkValue(kBranchTarget + "None"),
                         "A{x=1;Sub{}}L{x=1;Sub{}}M{}"},
        // A link to its own parent nests the branch without end.
        LinkedBranchCase{kBranch + "A]\n" + kBranch + "A\\\\Loop]\n#link\n" + LinkValue(kBranchTarget + "A"),
                         "Registry keys nested deeper than 512 levels below \\Software\\Vandrel\\Ostrix\\quenmar"},
        LinkedBranchCase{kBranch + "L]\n#link\n" + LinkValue("\\REGISTRY\\Machine\\X"),
                         "Registry file \"/prefix/user.reg\", line 3: the link \"L\" names \"\\REGISTRY\\Machine\\X\", "
                         "outside the user's registry, which is not read"}));

// Values of one key in Wine's order, many more than a piece holds
// (kValuePieceBytes): the lines, and the snapshot's text of them.
struct LargeSection {
    std::string lines;
    std::string tree;
};

// Starting at 100000 gives all numbers six digits up to a count of 900000, and so the order of the
// numbers is also the sorted order of the names. The tree text can then be built in the same loop
// without sorting.
LargeSection LargeSectionOf(int count) {
    LargeSection section;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(100000 + i);
        section.lines += "\"v" + n + "\"=\"data " + n + "\"\n";
        section.tree += "v" + n + "=data " + n + ";";
    }
    return section;
}

// A section larger than a piece reaches its key a piece at a time: the key
// finds each value, and the snapshot copies them all, in order, once or,
// through a link, twice.
TEST(WineUserReg, SectionsLargerThanAPieceAreReadWhole) {
    const LargeSection section = LargeSectionOf(20000);
    TMemoryRegistry registry;
    Parse(kHeader + "[Br\\\\K]\n" + section.lines, registry);
    TMemoryKey* key = registry.FindKeyPath("\\Br\\K");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->Values().Count(), 20000u);
    // ASSERT stops at the first wrong name; after a lost value the later names would be wrong too
    // and flood the output.
    for (size_t i = 0; i < 20000; ++i) ASSERT_EQ(key->Values().Name(i), "v" + std::to_string(100000 + i)) << i;
    // The index is the number less 100000, and the capital V shows that the search ignores case
    // here as well.
    EXPECT_EQ(key->FindValue("V119998"), 19998);
    EXPECT_EQ(key->Values().Item(19998).data, "data 119998\0"s);
    const std::string k = "K{" + section.tree + "}";
    EXPECT_EQ(SnapshotOf(kHeader + kBranch + "K]\n" + section.lines, false), k);
    // L names K, so the same 20000 values have to appear under both names. The values of K must
    // therefore still be there after their first reading.
    const std::string linked = kHeader + kBranch + "K]\n" + section.lines + kBranch + "L]\n#link\n" +
                               LinkValue(kBranchTarget + "K");
    EXPECT_EQ(SnapshotOf(linked, false), k + "L{" + section.tree + "}");
    EXPECT_EQ(SnapshotOf(linked, true), k + "L{" + section.tree + "}");
}

struct RefusalCase {
    std::string text;
    int line;
    std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.reason; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The whole message is compared, and so the file's path, the line and the reason are all fixed. An
// exception of another type is not caught here and fails the test.
TEST_P(Refusals, NameFileLineAndReason) {
    TMemoryRegistry registry;
    try {
        Parse(GetParam().text, registry, "Software\\Vandrel\\Ostrix\\quenmar");
        FAIL() << "accepted: " << GetParam().text;
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid registry file \"/prefix/user.reg\", line " + std::to_string(GetParam().line) +
                                   ": " + GetParam().reason);
    }
}

const std::string kKey = "[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\K]\n";

INSTANTIATE_TEST_SUITE_P(
    BrokenFiles, Refusals,
    ::testing::Values(
        RefusalCase{"", 1, "not a Wine registry file"},
        RefusalCase{"WINE REGISTRY Version 2 \n", 1, "not a Wine registry file"},
        RefusalCase{"REGEDIT4\n", 1, "not a Wine registry file"},
        RefusalCase{kHeader + ";c\n\"a\"=\"b\"\n", 3, "value outside of a key"},
        RefusalCase{kHeader + "[K\n", 2, "malformed key: no closing ']'"},
        RefusalCase{kHeader + "[K\\]\n", 2, "malformed key: no closing ']'"},
        RefusalCase{kHeader + "[K\\\\" + std::string(257, 'n') + "]\n", 2, "key name longer than 256 characters"},
        RefusalCase{kHeader + "[K\\\\" + Repeated(kE, 257) + "]\n", 2, "key name longer than 256 characters"},
        RefusalCase{kHeader + kKey + "\"a\"=\"b\n", 3, "malformed value: unterminated string"},
        RefusalCase{kHeader + kKey + "\"a\"=\"b\\\"\n", 3, "malformed value: unterminated string"},
        RefusalCase{kHeader + kKey + "\"a\"=\"b\\\n", 3, "malformed value: unterminated string"},
        RefusalCase{kHeader + kKey + "\"a\\\"\n", 3, "malformed value: unterminated name"},
        RefusalCase{kHeader + kKey + "\"a\" \"b\"\n", 3, "malformed value: no '=' after the name"},
        RefusalCase{kHeader + kKey + "@\n", 3, "malformed value: no '=' after the name"},
        RefusalCase{kHeader + kKey + "\"a\"=str(1):\"x\"\n", 3, "malformed value: unknown data type"},
        RefusalCase{kHeader + kKey + "\"a\"=Hex:01\n", 3, "malformed value: unknown data type"},
        RefusalCase{kHeader + kKey + "\"a\"=hex(z):01\n", 3, "malformed value: unknown data type"},
        RefusalCase{kHeader + kKey + "\"a\"=\n", 3, "malformed value: unknown data type"},
        RefusalCase{kHeader + kKey + "\"a\"=hex:0102\n", 3, "malformed value: bad hex data"},
        RefusalCase{kHeader + kKey + "\"a\"=hex:01;02\n", 3, "malformed value: bad hex data"},
        RefusalCase{kHeader + kKey + "\"a\"=hex:01,\\\n  02,\\\n  zz\n", 5, "malformed value: bad hex data"},
        RefusalCase{kHeader + kKey + "\"a\"=hex:01,\\\n", 3,
                    "malformed value: hex data continues past the end of the file"},
        // A NUL ends the line where it stands: here inside the string.
        RefusalCase{kHeader + kKey + "\"a\"=\"x\0y\"\n"s, 3, "malformed value: unterminated string"},
        RefusalCase{kHeader + kKey + "[K\0]\n"s, 3, "malformed key: no closing ']'"},
        // The rest of a line past the part Wine's buffer held when the NUL
        // came is a line of its own.
        RefusalCase{kHeader + kKey + "\"a\"=\"1\"\0"s + std::string(300, 'x') + "\n", 4, "unrecognized line"},
        RefusalCase{"WINE REGISTRY Version 2\r", 1, "not a Wine registry file"},
        RefusalCase{"WINE REGISTRY Version 2\r[K]\r", 1, "not a Wine registry file"},
        RefusalCase{"WINE REGISTRY Version 2\r\r\n", 1, "not a Wine registry file"},
        RefusalCase{kHeader + "#arch=win128\n" + kKey, 2, "unknown architecture"},
        RefusalCase{kHeader + "#arch=win64 \n" + kKey, 2, "unknown architecture"},
        RefusalCase{kHeader + "#arch=win64\n#arch=win32\n" + kKey, 3, "mismatched architecture"},
        // Wine drops a value of too long a name before it reads the data.
        RefusalCase{kHeader + kKey + "\"" + std::string(16384, 'd') + "\"=hex:01,\\\n  02\n", 4,
                    "unrecognized line"},
        RefusalCase{kHeader + kKey + "garbage\n", 3, "unrecognized line"},
        // Keys outside the branch are checked all the same.
        RefusalCase{kHeader + "[Other]\n\"a\"=hex:100\n", 3, "malformed value: bad hex data"},
        RefusalCase{kHeader + "[Other\\\\" + std::string(300, 'n') + "]\n", 2,
                    "key name longer than 256 characters"},
        RefusalCase{NestedKeys(kMaxKeyDepth + 1), 2, "keys nested deeper than 512 levels"},
        // Below a link's target as below the branch, however deep.
        RefusalCase{kHeader + kKey + "#link\n" + LinkValue(kUser + "Out\\T") + "[Out\\\\T" +
                        Repeated("\\\\k", kMaxKeyDepth + 1) + "]\n",
                    5, "keys nested deeper than 512 levels"},
        RefusalCase{kHeader + kKey + "#link\n" + LinkValue(kUser + "Out\\T") + "[Out\\\\T" +
                        Repeated("\\\\k", 1000000) + "]\n",
                    5, "keys nested deeper than 512 levels"}));

// The target lies 300000 keys below Out, far past the limit of 512, yet L shows its value: levels
// are counted from the target on, and here there are none below it.
TEST(WineUserReg, LinkTargetsMayLieDeep) {
    // Keys on the way to a target are not below it: only Wine's rules bound them.
    const std::string deep = Repeated("\\d", 300000);
    const std::string text = kHeader + kBranch + "L]\n#link\n" + LinkValue(kUser + "Out" + deep) + "[Out" +
                             Repeated("\\\\d", 300000) + "]\n\"v\"=\"1\"\n";
    EXPECT_EQ(SnapshotOf(text, false), "L{v=1;}");
}

class LoadFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X characters.
        char pattern[] = "/tmp/qmr-user-reg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Takes the directory with whatever the test put into it, be it a file or the directory that
    // stands in for one.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// A missing file is an ordinary answer, false, with the registry left empty. A path that exists
// but cannot be read is an exception instead, as the last test of this fixture checks.
TEST_F(LoadFile, MissingFileIsNoRegistry) {
    TMemoryRegistry registry;
    EXPECT_FALSE(LoadWineUserRegistry(dir_ + "/user.reg", "Br", registry));
    EXPECT_TRUE(registry.Root().Keys().empty());
}

TEST_F(LoadFile, ReadsTheWholeFile) {
    // The stream is a temporary that ends with this statement, so the file is written out and
    // closed before it is read.
    std::ofstream(dir_ + "/user.reg") << kHeader << "[Br\\\\K]\n\"v\"=hex:01,\\\n  02\n";
    TMemoryRegistry registry;
    EXPECT_TRUE(LoadWineUserRegistry(dir_ + "/user.reg", "Br", registry));
    ASSERT_NE(KeyAt(registry, "Br\\K"), nullptr);
    EXPECT_EQ(KeyAt(registry, "Br\\K")->Values().Item(0).data, "\x01\x02");
}

// Every key below key with its values, one line each, for comparing registries.
void Dump(const TMemoryKey& key, const std::string& path, std::string& out) {
    // A key with no values leaves no line of its own and shows only in the paths of the keys below
    // it. Data is written as hex, so dword:3 reads as 03000000 and a NUL does not disturb the
    // text.
    for (size_t i = 0; i < key.Values().Count(); ++i) {
        const TMemoryValue value = key.Values().Item(i);
        out += path + "|" + std::string(value.name) + "|" + std::to_string(value.type) + "|" +
               BytesToHexLower(value.data) + "\n";
    }
    for (const auto& subkey : key.Keys()) Dump(*subkey, path + "\\" + std::string(subkey->Name()), out);
}

// Sections in turn whose paths share names byte for byte with the one
// before, or nearly: each section's value goes to the key its own path names.
struct SharedPathsCase {
    std::string what;
    std::vector<std::string> paths;  // between the brackets; section i holds "v"=dword:i
    std::string keys;                // Dump of the registry's keys
};

void PrintTo(const SharedPathsCase& c, std::ostream* os) { *os << c.what; }

class SharedPaths : public ::testing::TestWithParam<SharedPathsCase> {};

// The value's data is the section's number, which tells in the dump which section reached which
// key last. A section filed under the key of the one before it would change the number there and
// leave its own line missing.
TEST_P(SharedPaths, FileEachSectionInItsOwnKey) {
    std::string text = kHeader;
    for (size_t i = 0; i < GetParam().paths.size(); ++i)
        text += "[" + GetParam().paths[i] + "]\n\"v\"=dword:" + std::to_string(i) + "\n";
    TMemoryRegistry registry;
    Parse(text, registry);
    std::string keys;
    Dump(registry.Root(), "", keys);
    EXPECT_EQ(keys, GetParam().keys);
}

const std::string kLongName(40, 'c');

// In the first case sections 0 and 3 name the same key, so A holds 3. K\x41 is KA, and the plain
// KA that comes later replaces its 1 by 3. In the last case the first three sections are one key,
// shown in its first spelling with the data 2.
INSTANTIATE_TEST_SUITE_P(
    Sections, SharedPaths,
    ::testing::Values(
        SharedPathsCase{"a longer path after a shorter",
                        {R"(Br\\A)", R"(Br\\A\\B\\)" + kLongName, R"(Br\\A\\B\\D)", R"(Br\\A)"},
                        "\\Br\\A|v|4|03000000\n\\Br\\A\\B\\" + kLongName + "|v|4|01000000\n\\Br\\A\\B\\D|v|4|02000000\n"},
        SharedPathsCase{"a name that goes on past the one before",
                        {R"(Br\\Ab)", R"(Br\\Abc)", R"(Br\\Ab\\c)", R"(Br\\A)"},
                        "\\Br\\A|v|4|03000000\n\\Br\\Ab|v|4|00000000\n\\Br\\Ab\\c|v|4|02000000\n"
                        "\\Br\\Abc|v|4|01000000\n"},
        SharedPathsCase{"an escape after shared names, then the plain form",
                        {R"(Br\\A\\B)", R"(Br\\A\\K\x41)", R"(Br\\A\\B\\C)", R"(Br\\A\\KA)"},
                        "\\Br\\A\\B|v|4|00000000\n\\Br\\A\\B\\C|v|4|02000000\n\\Br\\A\\KA|v|4|03000000\n"},
        SharedPathsCase{"a non-ASCII byte at either end of a long new name",
                        {R"(Br\\A\\aaaaaaaaaa)" + kE, R"(Br\\A\\)" + kE + "aaaaaaaaaa", R"(Br\\A\\aaaaaaaaab)"},
                        "\\Br\\A\\aaaaaaaaaa" + kE + "|v|4|00000000\n\\Br\\A\\aaaaaaaaab|v|4|02000000\n\\Br\\A\\" + kE +
                            "aaaaaaaaaa|v|4|01000000\n"},
        SharedPathsCase{"the same key in another case",
                        {R"(Br\\A\\b)", R"(Br\\a\\B)", R"(Br\\A\\b)", R"(Br\\A\\c)"},
                        "\\Br\\A\\b|v|4|02000000\n\\Br\\A\\c|v|4|03000000\n"}));

// The same bytes go through the file reader and through the parser in memory, and the two
// registries must have equal dumps.
TEST_F(LoadFile, ReadsAsMuchAsTheLinesNeed) {
    // Some megabytes, so that lines cross the blocks the file is read in: a
    // string longer than a block, a NUL that ends a line, hex data continued
    // over lines, and a link that takes a second pass over the file.
    const std::string longText(3 << 20, 'x');
    // The link stands after the key it names, which lies outside Br; that key is passed over at
    // first and so needs the second pass.
    std::string text = kHeader + "[Other\\\\K]\n\"v\"=\"1\"\n[Br\\\\Link]\n#link\n" + LinkValue(kUser + "Other") +
                       "[Br\\\\Long]\n\"s\"=\"" + longText + "\"\n\"nul\"=\"a\"" + '\0' +
                       "dropped\n\"hex\"=hex:01,\\\n  02,\\\n  03\n";
    for (int i = 0; i < 50000; ++i) text += "[Br\\\\K" + std::to_string(i) + "]\n\"v\"=dword:" + std::to_string(i) + "\n";
    std::ofstream(dir_ + "/user.reg", std::ios::binary) << text;
    TMemoryRegistry loaded;
    ASSERT_TRUE(LoadWineUserRegistry(dir_ + "/user.reg", "Br", loaded));
    TMemoryRegistry parsed;
    ParseWineUserRegistry(text, dir_ + "/user.reg", "Br", parsed);
    std::string fromFile;
    std::string fromText;
    Dump(loaded.Root(), "", fromFile);
    Dump(parsed.Root(), "", fromText);
    EXPECT_EQ(fromFile, fromText);
    EXPECT_NE(loaded.FindKeyPath("\\Br\\Link\\K"), nullptr);
    // Equal dumps alone would also pass if both ways went wrong alike, so some lines are compared
    // with what they must be. The text after the NUL is gone from nul, 6100 being a and its
    // terminator, and the digits 49999 read as hexadecimal are 99 99 04 00.
    for (const std::string& line : {"\\Br\\Long|s|1|" + BytesToHexLower(longText + '\0'), "\\Br\\Long|nul|1|6100"s,
                                    "\\Br\\Long|hex|3|010203"s, "\\Br\\K49999|v|4|99990400"s})
        EXPECT_NE(fromFile.find(line + "\n"), std::string::npos) << line.substr(0, 40);
}

// Comment lines of 102 bytes put more than three megabytes between the two #arch lines. The
// architecture given first has to be remembered over that distance; the second is the same, so the
// file is accepted.
TEST_F(LoadFile, ArchitectureIsComparedAcrossBlocks) {
    const std::string comment = ";" + std::string(100, 'c') + "\n";
    std::string text = kHeader + "#arch=win64\n";
    while (text.size() < (3u << 20)) text += comment;
    text += "#arch=win64\n[Br\\\\K]\n\"v\"=\"1\"\n";
    std::ofstream(dir_ + "/user.reg", std::ios::binary) << text;
    TMemoryRegistry registry;
    ASSERT_TRUE(LoadWineUserRegistry(dir_ + "/user.reg", "Br", registry));
    EXPECT_NE(KeyAt(registry, "Br\\K"), nullptr);
}

TEST_F(LoadFile, UnreadableFileIsRefused) {
    const std::string path = dir_ + "/user.reg";
    // A directory in the file's place exists, so it is not taken for a missing file, but reading
    // it fails with the system's own text, which ends the message.
    std::filesystem::create_directory(path);
    TMemoryRegistry registry;
    try {
        LoadWineUserRegistry(path, "Br", registry);
        FAIL() << "a directory was read";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Cannot read registry file \"" + path + "\": Is a directory");
    }
}

}  // namespace
}  // namespace qmr

namespace qmr {
namespace {

// Counts the values of the key and of the whole tree below it.
size_t ValuesBelow(const TqmrKey& key) {
    size_t count = static_cast<size_t>(key.Values.Count());
    for (const auto& subkey : key.Keys) count += ValuesBelow(*subkey);
    return count;
}

// The loaded keys and values take their room in blocks; once the snapshot
// has copied them and the registry is gone, every block but the one being
// filled is given back, whether a key's values came in one section or in
// many (their lists then grow past what a block's share holds).
TEST(LoadedRoom, BlocksGoBackOnceTheKeysAreCopied) {
    // The designated initializers set only the number of values, and text keeps its default, the
    // header. The first file has 4000 keys of two values, 8000 in all; the second has one key that
    // gets its 4000 values from as many sections.
    struct {
        std::string text = kHeader;
        size_t values;
    } files[] = {{.values = 8000}, {.values = 4000}};
    for (int i = 0; i < 4000; ++i) {
        const std::string n = std::to_string(100000 + i);
        files[0].text += kBranch + "K" + n + "]\n\"a\"=\"text " + n + "\"\n\"b\"=dword:00000001\n";
        files[1].text += kBranch + "One]\n\"v" + n + "\"=\"data " + n + "\"\n";
    }
    for (const auto& file : files) {
        {
            // The registry lives only in this inner block, so that its room has been given back
            // when the blocks are counted after it.
            TMemoryRegistry registry;
            Parse(file.text, registry, "Software\\Vandrel\\Ostrix\\quenmar");
            // Makes sure that more than one block was in use; otherwise the check after the
            // registry is gone would prove nothing.
            EXPECT_GT(LoadedRoom.Blocks(), 1u);
            RootKey = std::make_unique<TqmrKey>("");
            ReadRegistry(registry);
            EXPECT_EQ(ValuesBelow(*RootKey), file.values);
            RootKey.reset();
        }
        EXPECT_LE(LoadedRoom.Blocks(), 1u);
    }
}

// A key given a piece at a time gives each piece back as soon as it is
// read, not once the whole key is.
TEST(LoadedRoom, PiecesGoBackAsTheyAreRead) {
    TMemoryRegistry registry;
    Parse(kHeader + "[Br\\\\K]\n" + LargeSectionOf(50000).lines, registry);
    TMemoryKey* key = registry.FindKeyPath("\\Br\\K");
    ASSERT_NE(key, nullptr);
    // Taken after loading and before the first value is read, so the difference to the lowest
    // count is what the reading itself gave back.
    const size_t before = LoadedRoom.Blocks();
    size_t read = 0;
    size_t fewest = before;
    // The function is called once for each value, in the midst of the reading, and keeps the
    // lowest number of blocks it sees. The true asks for the values to be given up as they are
    // read; afterwards the key has none left and cannot be read a second time.
    key->ReadValues(
        [&](const TMemoryValue&) {
            ++read;
            fewest = std::min(fewest, LoadedRoom.Blocks());
        },
        true);
    EXPECT_EQ(read, 50000u);
    // At least 20 blocks must have gone back while values were still being handed out, because the
    // lowest count comes from inside the calls. Room returned only at the end would leave it equal
    // to the count before.
    EXPECT_LE(fewest + 20, before);
    EXPECT_EQ(key->Values().Count(), 0u);
}

}  // namespace
}  // namespace qmr
