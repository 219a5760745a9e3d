/*
 * Feeds small .reg files to the reader and compares the outcome as plain strings: the values left
 * in one key, or the message of the refusal. Values and Failure both go through Parse, which reads
 * for the branch Br, and each makes its own registry, so no case leaves anything behind for the
 * next.
 */
#include "loaded/reg_file.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "platform/failures.h"
#include "platform/registry_types.h"

namespace qmr {
namespace {

const std::string kPath = "/home/u/settings.reg";

// The mark FF FE comes first, then the low byte of each unit before its high one: u"A", 0x0041,
// becomes the bytes 41 00.
std::string Utf16File(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
}

void Parse(const std::string& bytes, TMemoryRegistry& registry) {
    TTextSource source(bytes, kPath);
    ParseRegFile(source, "Br", registry);
}

std::string Failure(const std::string& bytes) {
    TMemoryRegistry registry;
    try {
        Parse(bytes, registry);
    } catch (const ERegistryException& failure) {
        return failure.Message();
    }
    return "(no failure)";
}

// What the key Br\K holds after the lines, as "name:type:data|...".
std::string Values(const std::string& lines) {
    TMemoryRegistry registry;
    Parse("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Br\\K]\n" + lines, registry);
    const TMemoryKey* key = registry.FindKeyPath("Br\\K");
    if (key == nullptr) return "(no key)";
    std::string out;
    for (size_t i = 0; i < key->Values().Count(); ++i) {
        const TMemoryValue value = key->Values().Item(i);
        out += std::string(value.name) + ":" + std::to_string(value.type) + ":";
        // A NUL is spelled as a backslash and a zero, so that a missing or doubled terminator
        // shows in the comparison.
        for (const char c : value.data) out += c == '\0' ? std::string("\\0") : std::string(1, c);
        out += "|";
    }
    return out;
}

// Text given as bytes ends in one NUL whether the bytes held it or not: 41,00 and 41,00,00,00 both
// give A\0. A name set again keeps its first spelling, but after a deletion with =- the next
// spelling counts as the first.
TEST(RegFile, DataAsRegeditReadsIt) {
    struct TCase {
        std::string lines, values;
    } cases[] = {
        {"\"a\"=dword:1f\n", "a:4:\x1f\\0\\0\\0|"},
        {"\"a\"=hex:-0,+1,0x2, 3\n", "a:3:\\0\x01\x02\x03|"},
        {"\"a\"=hex:41,\\\n\n  ;c\n42\n", "a:3:AB|"},
        {"\"a\"=hex:41,\\\n", "a:3:A|"},
        {"\"a\"=hex(1):41,00\n", "a:1:A\\0|"},
        {"\"a\"=hex(2):41,00,00,00\n", "a:2:A\\0|"},
        {"\"a\"=\"x\\ty\\n\"\n", "a:1:xty\n\\0|"},
        {"\"a\"=\"1\"\n\"A\"=\"2\"\n", "a:1:2\\0|"},
        {"\"a\"=\"1\"\n\"A\"=-\n\"A\"=\"3\"\n", "A:1:3\\0|"},
        {"@=\"d\"\n", ":1:d\\0|"},
        {"\"a\"=hex(ffffffff):01\n", "a:4294967295:\x01|"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Values(c.lines), c.values) << c.lines;
}

TEST(RegFile, RefusalsNameTheLine) {
    const std::string header = "Windows Registry Editor Version 5.00\r";
    EXPECT_EQ(Failure(header + "\r[HKEY_CURRENT_USER\\Br]\r\"a\"=hex(100000000):01\r"),
              "Invalid registry file \"" + kPath + "\", line 4: malformed value: unknown data type");
    EXPECT_EQ(Failure(Utf16File(u"Windows Registry Editor Version 5.00\r\n; c\r\n\"x\"=\"1\"\r\n")),
              "Invalid registry file \"" + kPath + "\", line 3: value outside of a key");
    // The s suffix keeps the literal whole; as a plain C string it would stop at its NUL.
    EXPECT_EQ(Failure(header + "\n[HKEY_CURRENT_USER\\Br]\n\"a\"=\"x\0y\"\n"s),
              "Invalid registry file \"" + kPath + "\", line 3: a NUL character in the text");
    EXPECT_EQ(Failure(Utf16File(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Br]\r\n\"a\"=hex(2):41\r\n")),
              "Invalid registry file \"" + kPath + "\", line 3: malformed value: text data of an odd number of bytes");
    EXPECT_EQ(Failure("REGEDIT5\n"), "Invalid registry file \"" + kPath + "\", line 1: not a .reg file: unknown header");
}

TEST(RegFile, TellsItsKindByItsFirstLine) {
    EXPECT_TRUE(LooksLikeRegFile(Utf16File(u"  Windows Registry Editor Version 5.00\r\n")));
    EXPECT_TRUE(LooksLikeRegFile("\xEF\xBB\xBFREGEDIT4\r\n"));
    EXPECT_FALSE(LooksLikeRegFile("WINE REGISTRY Version 2\n"));
    EXPECT_FALSE(LooksLikeRegFile("Windows Registry Editor"));
}

}  // namespace
}  // namespace qmr
