/*
 * Checks what ReadRegistry makes of the branch Software\Vandrel\Ostrix\quenmar: a tree of keys and
 * values, with values turned to text, appended below the shared RootKey. The tests build the
 * registry in memory, run the snapshot and compare the tree or the failure's message. Most
 * behaviour is checked over both ways of reading; locked keys, failing queries and values that
 * change during a read are set on the fake accessor, so those tests go through it alone. RootKey
 * lives outside the fixtures and must hold a new, empty root before a read starts.
 */
#include "registry/registry_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/failures.h"
#include "loaded/memory_registry.h"
#include "registry/memory_snapshot.h"
#include "tests/registry/fake_registry.h"

namespace qmr {
namespace {

using namespace std::string_literals;

// The snapshot gives no text for these types: each appears below with some data and an empty text
// expected.
constexpr uint32_t kRegDwordBigEndian = 5;
constexpr uint32_t kRegLink = 6;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegResourceList = 8;
constexpr uint32_t kRegQword = 11;

// Through the accessor, as the Windows build reads the live registry, or
// straight from the loaded registry, as the native build reads it.
enum class TRead { kAccessor, kLoaded };

// Becomes the end of the test's name, as in
// Reads/SnapshotEitherWay.MissingBranchAddsNothing/Loaded. GoogleTest wants these endings unique
// and made of letters, digits and underscores.
std::string ReadName(const ::testing::TestParamInfo<TRead>& info) {
    return info.param == TRead::kAccessor ? "Accessor" : "Loaded";
}

// Holds one registry and the accessor built on it, so a test fills the registry once and may read
// it either way.
class Snapshot : public ::testing::Test {
protected:
    // The snapshot appends to whatever root it finds, so a test that reads twice has to call this
    // again between the reads.
    void SetUp() override { RootKey = std::make_unique<TqmrKey>(""); }
    void TearDown() override { RootKey.reset(); }

    // May be called repeatedly within a test: later calls give the same key, which is how tests
    // add siblings below it.
    TMemoryKey& Base() { return registry_.AddKeyPath("Software\\Vandrel\\Ostrix\\quenmar"); }

    // The overload of ReadRegistry is picked by the argument's type; both fill the same RootKey.
    void Read(TRead read = TRead::kAccessor) {
        if (read == TRead::kAccessor)
            ReadRegistry(accessor_);
        else
            ReadRegistry(registry_);
    }

    // The text the snapshot makes of one value of the key Base\K.
    std::string TextOf(uint32_t type, std::string data, TRead read) {
        // K is the only key below the base and v its only value, so both are found at index 0
        // afterwards. This holds for one call per test.
        Base().OpenOrAddKey("K").AddValue("v", type, std::move(data));
        Read(read);
        return RootKey->Keys.Items(0).Values.Items(0).Data.Str();
    }

    // Runs the snapshot and returns the failure's message.
    std::string FailureOf(TRead read = TRead::kAccessor) {
        // Only ERegistryException is expected; another exception escapes and fails the test by
        // itself.
        try {
            Read(read);
        } catch (const ERegistryException& e) {
            return e.Message();
        }
        // ADD_FAILURE marks the test as failed without leaving the function, so something must
        // still be returned.
        ADD_FAILURE() << "no failure";
        return {};
    }

    // Must stay declared before accessor_: members are initialised in order of declaration, and
    // accessor_ is constructed from this one.
    TMemoryRegistry registry_;
    TFakeRegistry accessor_{registry_};
};

// Tests written with TEST_P on this class run once for each way of reading, and both must give the
// same tree.
class SnapshotEitherWay : public Snapshot, public ::testing::WithParamInterface<TRead> {};

INSTANTIATE_TEST_SUITE_P(Reads, SnapshotEitherWay, ::testing::Values(TRead::kAccessor, TRead::kLoaded), ReadName);

// Keeps list order and duplicates, so one comparison covers the names, their number and their
// order.
std::vector<std::string> KeyNames(const TqmrKey& key) {
    std::vector<std::string> names;
    for (const auto& subkey : key.Keys) names.emplace_back(subkey->Name());
    return names;
}

// Name and text of each value in list order, for comparing a whole key at once.
std::vector<std::pair<std::string, std::string>> ValuesOf(const TqmrKey& key) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& value : key.Values) values.emplace_back(value->Name(), value->Data);
    return values;
}

// The names are deliberately out of alphabetical order: zeta comes before a\b, and main before
// Aside. A snapshot that sorted would fail here.
TEST_P(SnapshotEitherWay, CopiesTheBranchInTheRegistrysOrder) {
    TMemoryKey& base = Base();
    // The base key's own values are left out of the tree; only its subkeys are copied. The s
    // suffix keeps the NUL inside the string, as registry text is stored with it.
    base.AddValue("BaseValue", REG_SZ_, "not read\0"s);
    TMemoryKey& servers = base.OpenOrAddKey("Servers");
    servers.AddValue("zeta", REG_SZ_, "z\0"s);
    // A backslash is an ordinary character in a value's name. The bytes ff 00 00 00 are a number
    // with its lowest byte first, so the text is 000000ff.
    servers.AddValue("a\\b", REG_DWORD_, "\xff\0\0\0"s);
    // The empty name is that of a key's default value, which is copied like the others.
    servers.AddValue("", REG_BINARY_, "\x0a"s);
    TMemoryKey& main = servers.OpenOrAddKey("main");
    main.AddValue("LocalServer", REG_SZ_, "Y\0"s);
    // Keys without values still appear, and the walk goes on below them.
    main.OpenOrAddKey("Databases").OpenOrAddKey("db");
    servers.OpenOrAddKey("Aside");
    base.OpenOrAddKey("Settings").AddValue("Count", REG_SZ_, "2\0"s);
    // Elsewhere in the registry: never read.
    registry_.AddKeyPath("Software\\Vandrel\\Other\\K");

    Read(GetParam());

    // ASSERT, since the Items calls below need these entries to exist.
    ASSERT_EQ(KeyNames(*RootKey), (std::vector<std::string>{"Servers", "Settings"}));
    EXPECT_TRUE(RootKey->Values.Count() == 0);
    const TqmrKey& serversKey = RootKey->Keys.Items(0);
    // Read before its subkeys, whose opens move the accessor's current key.
    EXPECT_EQ(ValuesOf(serversKey), (std::vector<std::pair<std::string, std::string>>{
                                        {"zeta", "z"}, {"a\\b", "000000ff"}, {"", "0a"}}));
    ASSERT_EQ(KeyNames(serversKey), (std::vector<std::string>{"main", "Aside"}));
    const TqmrKey& mainKey = serversKey.Keys.Items(0);
    EXPECT_EQ(ValuesOf(mainKey), (std::vector<std::pair<std::string, std::string>>{{"LocalServer", "Y"}}));
    ASSERT_EQ(KeyNames(mainKey), (std::vector<std::string>{"Databases"}));
    EXPECT_EQ(KeyNames(mainKey.Keys.Items(0)), (std::vector<std::string>{"db"}));
    const TqmrKey& aside = serversKey.Keys.Items(1);
    // Counts are not negative, so a sum of 0 means that both lists are empty.
    EXPECT_EQ(aside.Keys.Count() + aside.Values.Count(), 0);
    EXPECT_EQ(ValuesOf(RootKey->Keys.Items(1)), (std::vector<std::pair<std::string, std::string>>{{"Count", "2"}}));
}

// The parent key exists and has a value, but the branch itself does not. That is an empty result
// and no failure.
TEST_P(SnapshotEitherWay, MissingBranchAddsNothing) {
    registry_.AddKeyPath("Software\\Vandrel\\Ostrix").AddValue("x", REG_SZ_, "1\0"s);
    Read(GetParam());
    EXPECT_EQ(RootKey->Keys.Count(), 0);
}

TEST_P(SnapshotEitherWay, BaseKeyWithValuesOnlyAddsNothing) {
    Base().AddValue("x", REG_SZ_, "1\0"s);
    Read(GetParam());
    EXPECT_EQ(RootKey->Keys.Count(), 0);
}

TEST_P(SnapshotEitherWay, NumberLongerThan4BytesEndsTheSnapshot) {
    // Five bytes do not fit the four of a number. Too little data is padded instead, as the
    // encoding cases below show.
    Base().OpenOrAddKey("K").AddValue("x", REG_DWORD_, "\1\2\3\4\5"s);
    EXPECT_EQ(FailureOf(GetParam()), "Failed to get data for 'x'");
}

// Without links nothing can lead back to a key read already.
TEST(LoadedSnapshot, ReleasesTheBranchUnlessTheRegistryHasLinks) {
    for (bool links : {false, true}) {
        SCOPED_TRACE(links);
        // This test uses no fixture, so it makes its own root for each round and drops it at the
        // end.
        RootKey = std::make_unique<TqmrKey>("");
        TMemoryRegistry registry;
        TMemoryKey& base = registry.AddKeyPath("Software\\Vandrel\\Ostrix\\quenmar");
        base.OpenOrAddKey("K").AddValue("v", REG_SZ_, "1\0"s);
        // The link sits outside the branch that is read. One link anywhere in the registry is
        // enough to keep the source keys.
        if (links) registry.MarkLink(registry.AddKeyPath("Elsewhere"), 3);
        ReadRegistry(registry);
        ASSERT_EQ(RootKey->Keys.Count(), 1);
        EXPECT_EQ(ValuesOf(RootKey->Keys.Items(0)), (std::vector<std::pair<std::string, std::string>>{{"v", "1"}}));
        // Without links the loaded keys are gone once copied, so K is no longer below the base;
        // with a link it is still there.
        EXPECT_EQ(base.Keys().size(), links ? 1u : 0u);
        RootKey.reset();
    }
}

TEST_F(Snapshot, KeyThatCannotBeOpenedStaysEmptyAndSiblingsAreRead) {
    TMemoryKey& locked = Base().OpenOrAddKey("Locked");
    locked.AddValue("hidden", REG_SZ_, "h\0"s);
    locked.OpenOrAddKey("Below");
    // Locking applies to the accessor, so this test does not run over the loaded registry.
    accessor_.Lock(locked);
    TMemoryKey& next = Base().OpenOrAddKey("Next");
    next.AddValue("seen", REG_SZ_, "s\0"s);
    // A key below the sibling shows that the walk finds its way down again after the failed open.
    next.OpenOrAddKey("Child").AddValue("deep", REG_DWORD_, "\1\0\0\0"s);

    Read();

    ASSERT_EQ(KeyNames(*RootKey), (std::vector<std::string>{"Locked", "Next"}));
    // The locked key keeps its place in the tree, but neither its value nor its subkey Below comes
    // through.
    const TqmrKey& lockedKey = RootKey->Keys.Items(0);
    EXPECT_EQ(lockedKey.Keys.Count() + lockedKey.Values.Count(), 0);
    const TqmrKey& nextKey = RootKey->Keys.Items(1);
    EXPECT_EQ(ValuesOf(nextKey), (std::vector<std::pair<std::string, std::string>>{{"seen", "s"}}));
    EXPECT_EQ(ValuesOf(nextKey.Keys.Items(0)),
              (std::vector<std::pair<std::string, std::string>>{{"deep", "00000001"}}));
}

TEST_P(SnapshotEitherWay, KeysNestedUpTo512LevelsAreReadAndDeeperOnesEndTheSnapshot) {
    // Levels count from the first key below the base, so L1 is level 1: L512 is still read, and
    // one more level ends the snapshot.
    for (int levels : {kMaxKeyDepth, kMaxKeyDepth + 1}) {
        SCOPED_TRACE(levels);
        // Both rounds run inside one test, so the tree and the registry have to be emptied by
        // hand.
        SetUp();
        // Assigned in place, because accessor_ was built on this very object.
        registry_ = TMemoryRegistry();
        TMemoryKey* key = &Base();
        // Makes a chain with one subkey at each level; key ends on the deepest, which gets the
        // only value.
        for (int level = 1; level <= levels; ++level) key = &key->OpenOrAddKey("L" + std::to_string(level));
        key->AddValue("deep", REG_SZ_, "d\0"s);
        if (levels > kMaxKeyDepth) {
            EXPECT_EQ(FailureOf(GetParam()),
                      "Registry keys nested deeper than 512 levels below \\Software\\Vandrel\\Ostrix\\quenmar");
            continue;
        }
        Read(GetParam());
        const TqmrKey* read = RootKey.get();
        for (int level = 1; level <= levels; ++level) {
            // ASSERT, because with a level missing the next Items(0) would throw instead of naming
            // the level.
            ASSERT_EQ(KeyNames(*read), (std::vector<std::string>{"L" + std::to_string(level)}));
            read = &read->Keys.Items(0);
        }
        EXPECT_EQ(ValuesOf(*read), (std::vector<std::pair<std::string, std::string>>{{"deep", "d"}}));
    }
}

struct EncodingCase {
    uint32_t type;
    std::string data;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodingCase. Otherwise a failing case is printed as raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << "type " << c.type << " -> " << c.text; }

// The parameter pairs a case with a way of reading, so each case runs twice.
class SnapshotEncodings : public Snapshot, public ::testing::WithParamInterface<std::tuple<EncodingCase, TRead>> {};

TEST_P(SnapshotEncodings, TurnValuesIntoText) {
    const auto& [encoding, read] = GetParam();
    EXPECT_EQ(TextOf(encoding.type, encoding.data, read), encoding.text);
}

// Text ends at its first NUL, so ab\0cd\0 gives ab, and text without a NUL is taken whole; %TEMP%
// is not expanded. A number becomes eight lower-case hex digits, highest byte first: 78 56 34 12
// gives 12345678. Binary data becomes two digits per byte in stored order, so seven bytes make 14
// characters and eight make 16. Other types give an empty text.
INSTANTIATE_TEST_SUITE_P(
    ByType, SnapshotEncodings,
    ::testing::Combine(::testing::Values(EncodingCase{REG_SZ_, "abc\0"s, "abc"}, EncodingCase{REG_SZ_, "", ""},
                      EncodingCase{REG_SZ_, "\0"s, ""}, EncodingCase{REG_SZ_, "ab\0cd\0"s, "ab"},
                      EncodingCase{REG_SZ_, "abc", "abc"}, EncodingCase{REG_EXPAND_SZ_, "%TEMP%\\x\0"s, "%TEMP%\\x"},
                      EncodingCase{REG_DWORD_, "\0\0\0\0"s, "00000000"}, EncodingCase{REG_DWORD_, "\xff\0\0\0"s, "000000ff"},
                      EncodingCase{REG_DWORD_, "\xff\xff\xff\xff"s, "ffffffff"},
                      EncodingCase{REG_DWORD_, "\0\0\0\x80"s, "80000000"},
                      EncodingCase{REG_DWORD_, "\x78\x56\x34\x12"s, "12345678"},
                      EncodingCase{REG_DWORD_, "\xef\xcd\xab\x89"s, "89abcdef"},
                      EncodingCase{REG_DWORD_, "\xa0\x09\xfa\x9a"s, "9afa09a0"},
                      // Shorter than 4 bytes: the rest reads as zeros.
                      EncodingCase{REG_DWORD_, "\x01\x02"s, "00000201"}, EncodingCase{REG_DWORD_, "", "00000000"},
                      EncodingCase{REG_BINARY_, "\x00\x0a\xff"s, "000aff"}, EncodingCase{REG_BINARY_, "", ""},
                      // Either side of the fifteen bytes a text of the tree holds in place.
                      EncodingCase{REG_SZ_, "sixteen bytes ok\0"s, "sixteen bytes ok"},
                      EncodingCase{REG_BINARY_, "\x01\x23\x45\x67\x89\xab\xcd"s, "0123456789abcd"},
                      EncodingCase{REG_BINARY_, "\x01\x23\x45\x67\x89\xab\xcd\xef"s, "0123456789abcdef"},
                      EncodingCase{REG_NONE_, "\x01"s, ""}, EncodingCase{kRegDwordBigEndian, "\0\0\0\1"s, ""},
                      EncodingCase{kRegLink, "l\0"s, ""}, EncodingCase{kRegMultiSz, "a\0b\0\0"s, ""},
                      EncodingCase{kRegResourceList, "\x01"s, ""}, EncodingCase{kRegQword, "\1\0\0\0\0\0\0\0"s, ""},
                      EncodingCase{0x12345, "\x01"s, ""}),
                       ::testing::Values(TRead::kAccessor, TRead::kLoaded)));

TEST_F(Snapshot, ValueWhoseTypeCannotBeQueriedIsEmpty) {
    TMemoryKey& key = Base().OpenOrAddKey("K");
    key.AddValue("v", REG_DWORD_, "\1\0\0\0"s);
    // A failed type query does not end the snapshot: the value stays in the list under its name,
    // with an empty text.
    accessor_.Faults(key, "v").typeQueryFails = true;
    Read();
    EXPECT_EQ(ValuesOf(RootKey->Keys.Items(0)), (std::vector<std::pair<std::string, std::string>>{{"v", ""}}));
}

struct FaultCase {
    uint32_t type;
    std::string data;
    // With -1 the value does not vanish.
    int vanishAfterQueries;
    // With -1 the type stays the same. The field is wider than a registry type and signed, so -1
    // cannot be mistaken for one.
    int64_t typeAfterQuery;
    std::string message;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << "type " << c.type << ": " << c.message; }

class SnapshotFaults : public Snapshot, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SnapshotFaults, EndTheSnapshot) {
    TMemoryKey& key = Base().OpenOrAddKey("K");
    // This value is read without trouble first, so the message must name x and not merely the
    // key's first value.
    key.AddValue("before", REG_SZ_, "b\0"s);
    key.AddValue("x", GetParam().type, GetParam().data);
    accessor_.Faults(key, "x").vanishAfterQueries = GetParam().vanishAfterQueries;
    accessor_.Faults(key, "x").typeAfterQuery = GetParam().typeAfterQuery;
    // Comes after K in the registry, so it would show up in the tree if the snapshot went on after
    // the failure.
    Base().OpenOrAddKey("L");

    EXPECT_EQ(FailureOf(), GetParam().message);
    // The key was appended before the read failed; its sibling never came.
    EXPECT_EQ(KeyNames(*RootKey), (std::vector<std::string>{"K"}));
}

// The counts in the first three cases differ by type: a number is gone after one query, text after
// two and binary data after three.
INSTANTIATE_TEST_SUITE_P(
    Injected, SnapshotFaults,
    ::testing::Values(
        // Gone between the query of its type (and size) and the read.
        FaultCase{REG_SZ_, "abc\0"s, 2, -1, "Failed to get data for 'x'"},
        FaultCase{REG_DWORD_, "\1\0\0\0"s, 1, -1, "Failed to get data for 'x'"},
        FaultCase{REG_BINARY_, "\1"s, 3, -1, "Failed to get data for 'x'"},
        // Another type by the time it is read.
        FaultCase{REG_SZ_, "abc\0"s, -1, REG_BINARY_, "Invalid data type for 'x'"},
        FaultCase{REG_EXPAND_SZ_, "abc\0"s, -1, REG_DWORD_, "Invalid data type for 'x'"},
        FaultCase{REG_DWORD_, "\1\0\0\0"s, -1, REG_SZ_, "Invalid data type for 'x'"},
        FaultCase{REG_BINARY_, "\1"s, -1, REG_DWORD_, "Invalid data type for 'x'"},
        // Longer than the 4 bytes a number is read into.
        FaultCase{REG_DWORD_, "\1\2\3\4\5\6\7\x08"s, -1, -1, "Failed to get data for 'x'"}));

}  // namespace
}  // namespace qmr
