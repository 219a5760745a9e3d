/*
 * Checks the XML tree and its serialisation byte for byte. A test builds a tree with CreateRoot,
 * AddChild, attributes and Text, saves it to a string or a file, and compares the result with
 * expected text that Document wraps in the declaration and the closing line break. Escaping is
 * tested both through saved documents and directly through Escaped and PutEscaped. Tests that
 * write files work in a temporary directory of their own and remove it again.
 */
#include "qmrxml/qmrxml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/failures.h"
#include "qmrxml/xml_escape.h"

namespace qmr {
namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

std::string Document(const std::string& body) { return kDeclaration + body + "\r\n"; }

TEST(XmlFile, EmptyRootIs79Bytes) {
    TXMLFile file;
    file.CreateRoot("quenmar");
    const std::string out = file.SaveToString();
    EXPECT_EQ(out, Document("<quenmar></quenmar>"));
    // The declaration with its line break takes 58 bytes, the two tags 19 and the closing line
    // break 2. A root without content is still written as a pair of tags.
    EXPECT_EQ(out.size(), 79u);
}

TEST(XmlFile, SaveToFileWritesTheSameBytesAndLeavesTheTreeAlone) {
    TXMLFile file;
    file.CreateRoot("quenmar");
    TXMLNode& a = file.Root->AddChild("key");
    a.Attributes.SetValue("name", "A");
    TXMLNode& b = a.AddChild("value");
    b.Attributes.SetValue("name", "B");
    b.Text = "1";

    std::string dir = (std::filesystem::temp_directory_path() / "qmr-xml-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so dir has to be writable and names the real
    // directory only after this call.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/quenmar.xml";
    file.SaveToFile(path);
    // The second save meets the file left by the first: it must replace the content, not append to
    // it, and the tree must still be there to write.
    file.SaveToFile(path);
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    std::filesystem::remove_all(dir);

    EXPECT_EQ(content.str(), Document("<quenmar><key name=\"A\"><value name=\"B\">1</value></key></quenmar>"));
    EXPECT_EQ(file.SaveToString(), content.str());
}

// Released as it is written, the document gives the same bytes, and is
// empty afterwards whether the save succeeds or fails.
TEST(XmlFile, SaveToFileAndClearWritesTheSameBytesAndEmptiesTheDocument) {
    std::string dir = (std::filesystem::temp_directory_path() / "qmr-xml-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    // The second path lies in a directory that is never created, which makes the save fail on
    // creating its file.
    for (const std::string& path : {dir + "/quenmar.xml", dir + "/missing/quenmar.xml"}) {
        SCOPED_TRACE(path);
        TXMLFile file;
        file.CreateRoot("quenmar");
        for (int i = 0; i < 3; ++i) {
            TXMLNode& key = file.Root->AddChild("key");
            key.Attributes.SetValue("name", std::to_string(i));
            // Each key gets a text of its own letter, so keys written out of turn would show in
            // the comparison.
            key.AddChild("key").AddChild("value").Text = std::string(40, 'a' + i);
            key.AddChild("value").Text = "<";
        }
        // Taken before the save, which leaves no tree to serialise.
        const std::string expected = file.SaveToString();
        if (path.find("missing") == std::string::npos) {
            file.SaveToFileAndClear(path);
            std::ostringstream content;
            content << std::ifstream(path, std::ios::binary).rdbuf();
            EXPECT_EQ(content.str(), expected);
        } else {
            EXPECT_THROW(file.SaveToFileAndClear(path), EFCreateError);
        }
        EXPECT_EQ(file.Root, nullptr);
    }
    std::filesystem::remove_all(dir);
}

// Written in place the size is counted first; escaping makes it differ
// from the plain sum of names and texts.
TEST(XmlFile, SaveInPlaceWritesExactlyTheSerialisedBytes) {
    TXMLFile file;
    file.CreateRoot("quenmar");
    TXMLNode& v = file.Root->AddChild("value");
    v.Attributes.SetValue("name", "a\"<b");
    // Each ampersand grows to the five bytes of &amp;, so the text takes about 1500000 bytes in
    // the file against 300002 in memory. The carriage return becomes &#xD; and the control byte
    // the three bytes of U+FFFD.
    v.Text = std::string(300000, '&') + "\r\x01";

    std::string dir = (std::filesystem::temp_directory_path() / "qmr-xml-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/quenmar.xml";
    // The old content is longer than the new, so a tail that isn't cut off would show in the
    // comparison.
    std::ofstream(path, std::ios::binary) << std::string(2000000, 'o');
    // Both names refer to the same file. Reading through the link shows that the save wrote into
    // that file: had it put a new file in its place, link.xml would still hold the old bytes.
    std::filesystem::create_hard_link(path, dir + "/link.xml");
    file.SaveToFile(path);
    std::ostringstream content;
    content << std::ifstream(dir + "/link.xml", std::ios::binary).rdbuf();
    std::filesystem::remove_all(dir);

    EXPECT_EQ(content.str(), file.SaveToString());
}

TEST(XmlFile, ElementForms) {
    TXMLFile file;
    file.CreateRoot("r");
    TXMLNode& empty = file.Root->AddChild("value");
    empty.Attributes.SetValue("name", "B");
    TXMLNode& parent = file.Root->AddChild("p");
    // Once a node has children only they are written, and its own text is left out of the output.
    parent.Text = "never written";
    parent.AddChild("c").Text = "1";
    parent.AddChild("c").Text = "2";
    TXMLNode& two = file.Root->AddChild("e");
    two.Attributes.SetValue("a", "1");
    two.Attributes.SetValue("b", "2");
    EXPECT_EQ(file.SaveToString(),
              Document("<r><value name=\"B\"></value><p><c>1</c><c>2</c></p><e a=\"1\" b=\"2\"></e></r>"));
}

// An element is put whole where its pieces fit the pending bytes, else piece
// by piece (a large value or text), a huge text straight to the stream;
// names longer than a piece's slack are copied as they are.
TEST(XmlFile, ElementsOfEverySizeComeOutTheSame) {
    struct Case {
        const char* what;
        std::string element, attribute, value, text, valueOut, textOut;
    };
    const std::string longName = "an-element-name-longer-than-sixteen-bytes";
    // In the large and huge cases the character to escape stands last, so it is met only after the
    // long plain stretch. valueOut and textOut hold the escaped forms.
    const std::vector<Case> cases = {
        {"short", "v", "n", "a", "b", "a", "b"},
        {"long names", longName, longName + "-too", "a", "b", "a", "b"},
        {"large value", "v", "n", std::string(60000, 'a') + "&", "b", std::string(60000, 'a') + "&amp;", "b"},
        {"large text", "v", "n", "a", std::string(60000, 'b') + "<", "a", std::string(60000, 'b') + "&lt;"},
        {"huge text", "v", "n", "a", std::string(600000, 'c') + ">", "a", std::string(600000, 'c') + "&gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXMLFile file;
        file.CreateRoot("r");
        TXMLNode& e = file.Root->AddChild(c.element);
        e.Attributes.SetValue(c.attribute, c.value);
        e.Text = c.text;
        // The same name once more, now without attributes and with a child, so that its start tag
        // is followed directly by another element.
        file.Root->AddChild(c.element).AddChild("c");
        const std::string start = "<" + c.element + " " + c.attribute + "=\"" + c.valueOut + "\">";
        // e is used after a sibling was added, so this relies on nodes keeping their address when
        // the list grows.
        EXPECT_EQ(e.StartTag(), start);
        EXPECT_EQ(file.SaveToString(), Document("<r>" + start + c.textOut + "</" + c.element + "><" +
                                                c.element + "><c></c></" + c.element + "></r>"));
    }
}

// Children are held in runs: a list told its size and one that grows past
// several runs keep their order, their parent and their places.
TEST(XmlNodeList, OrderAndPlacesAcrossRuns) {
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved" : "grown");
        TXMLFile file;
        file.CreateRoot("r");
        // Five nodes more than three full runs, so the list crosses several run boundaries and
        // doesn't end on one.
        const int n = static_cast<int>(3 * TXMLNodeList::kRunSize + 5);
        if (reserved) file.Root->Children.Reserve(static_cast<size_t>(n));
        std::vector<const TXMLNode*> added;
        std::string expected;
        for (int i = 0; i < n; ++i) {
            TXMLNode& c = file.Root->AddChild("c");
            c.Text = std::to_string(i);
            // The addresses are noted while the list is still growing and compared afterwards: a
            // reference returned by AddChild has to survive later additions.
            added.push_back(&c);
            expected += "<c>" + std::to_string(i) + "</c>";
        }
        ASSERT_EQ(file.Root->Children.Count(), n);
        // The pairs 3 and 4, 1023 and 1024, 2047 and 2048 straddle powers of two, where splitting
        // an index into a run and a place in it would first slip by one.
        for (int i : {0, 3, 4, 1023, 1024, 2047, 2048, n - 1}) {
            EXPECT_EQ(&file.Root->Children.Items(i), added[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(file.Root->Children.Items(i).Parent, file.Root.get());
        }
        EXPECT_THROW(file.Root->Children.Items(n), EListError);
        EXPECT_THROW(file.Root->Children.Items(-1), EListError);
        EXPECT_EQ(file.SaveToString(), Document("<r>" + expected + "</r>"));
    }
}

TEST(XmlAttributes, SetValueMatchesNamesIgnoringAsciiCaseOnly) {
    TXMLNode node("value", nullptr);
    node.Attributes.SetValue("name", "first");
    node.Attributes.SetValue("NAME", "second");
    ASSERT_EQ(node.Attributes.Count(), 1);
    // The second SetValue replaces the value only; the attribute keeps the spelling it was created
    // with.
    EXPECT_EQ(node.Attributes.Items(0).Name(), "name");
    EXPECT_EQ(node.StartTag(), "<value name=\"second\">");
    EXPECT_EQ(node.EndTag(), "</value>");

    // These two bytes differ by 0x20 like a capital and its small letter but lie outside ASCII, so
    // they make two attributes and the count goes from 1 to 3.
    node.Attributes.SetValue("\xC9", "x");
    node.Attributes.SetValue("\xE9", "y");
    EXPECT_EQ(node.Attributes.Count(), 3);
    EXPECT_EQ(node.Attributes.IndexOfName("\xC9"), 1);
    EXPECT_EQ(node.Attributes.IndexOfName("Name"), 0);
    EXPECT_EQ(node.Attributes.IndexOfName("nam"), -1);
}

// Texts are checked in pieces of sixteen, eight, four bytes or one at a
// time: every length up to three pieces, a byte that needs work at every
// place, or none.
TEST(XmlEscaping, EveryLengthAndPlace) {
    for (size_t n = 0; n <= 48; ++n) {
        // With at equal to n no byte is replaced, which covers the plain text of each length, the
        // empty one included.
        for (size_t at = 0; at <= n; ++at) {
            // 0x7F must pass unchanged, unlike the control 0x01. 0xE9 would start a multi-byte
            // sequence, but an 'a' or the end follows it, so it is invalid and becomes U+FFFD.
            for (const auto& [in, out] : {std::pair<char, std::string>{'<', "&lt;"}, {'\x7F', "\x7F"},
                                          {'\x01', "\xEF\xBF\xBD"}, {'\xE9', "\xEF\xBF\xBD"}}) {
                std::string text(n, 'a');
                std::string expected = text;
                if (at < n) {
                    text[at] = in;
                    expected.replace(at, 1, out);
                }
                // PutEscaped is given no capacity, so the buffer must have room for the worst case
                // beforehand.
                std::string put(MaxEscapedSize(n), '\0');
                // PutEscaped returns the position after its last byte. The argument is evaluated
                // before resize runs, so the buffer has its full size during the writing and is
                // cut to the real length afterwards.
                put.resize(static_cast<size_t>(PutEscaped(put.data(), text, XmlContext::Text) - put.data()));
                ASSERT_EQ(put, expected) << n << " " << at;
            }
        }
    }
}

// what labels the case in messages and, once adapted, in the test's name; text and attribute are
// the results expected of the same input in the two contexts.
struct EscapeCase {
    const char* what;
    std::string in;
    std::string text;
    std::string attribute;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

class XmlEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscaping, AsCanonicalXml) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(Escaped(c.in, XmlContext::Text), c.text);
    EXPECT_EQ(Escaped(c.in, XmlContext::Attribute), c.attribute);
}

// The contexts differ in four characters: '>' is escaped only in texts; the double quote, tab and
// line feed only in attributes, where an XML parser would otherwise turn tab and line feed into
// spaces. The length 4 keeps the NUL among the controls. The surrogate literals are split before
// "a" because it would be read as another hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscaping,
    ::testing::Values(
        EscapeCase{"plain", "c:\\edit.exe 'x'", "c:\\edit.exe 'x'", "c:\\edit.exe 'x'"},
        EscapeCase{"markup", "a<b&c>d\"e", "a&lt;b&amp;c&gt;d\"e", "a&lt;b&amp;c>d&quot;e"},
        EscapeCase{"entity-like", "&amp;", "&amp;amp;", "&amp;amp;"},
        EscapeCase{"white space", "\t\r\n ", "\t&#xD;\n ", "&#x9;&#xD;&#xA; "},
        EscapeCase{"controls", std::string("\x01\x00\x1F\x7F", 4), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x7F",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x7F"},
        EscapeCase{"UTF-8 kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        EscapeCase{"invalid byte", "\xE9<", "\xEF\xBF\xBD&lt;", "\xEF\xBF\xBD&lt;"},
        // An unpaired surrogate, as the program keeps it, is one U+FFFD.
        EscapeCase{"surrogate", "\xED\xA0\x80" "a", "\xEF\xBF\xBD" "a", "\xEF\xBF\xBD" "a"},
        EscapeCase{"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) {
        std::string name = info.param.what;
        // gtest accepts only letters, digits and underscores here, so "UTF-8 kept" becomes
        // UTF_8_kept. The names must still differ from each other after the replacement.
        for (char& ch : name)
            if (ch == ' ' || ch == '-') ch = '_';
        return name;
    });

// Texts are checked a word at a time, in words that overlap at the end: each
// byte value, at every place of texts of up to two words and a half, comes
// out as it does alone, whatever the plain bytes around it.
TEST(XmlEscaping, EachByteAtEveryPlace) {
    for (const XmlContext context : {XmlContext::Text, XmlContext::Attribute}) {
        for (int b = 0; b < 256; ++b) {
            // The result for the single byte can serve as the expectation because 'x' never
            // continues a multi-byte sequence: a byte above 0x7F is as invalid beside it as alone.
            const std::string alone = Escaped(std::string(1, static_cast<char>(b)), context);
            for (size_t size = 2; size <= 20; ++size) {
                for (size_t at = 0; at < size; ++at) {
                    std::string text(size, 'x');
                    text[at] = static_cast<char>(b);
                    const std::string expected = text.substr(0, at) + alone + text.substr(at + 1);
                    std::string put(MaxEscapedSize(size), '\0');
                    put.resize(static_cast<size_t>(PutEscaped(put.data(), text, context) - put.data()));
                    ASSERT_EQ(put, expected) << "byte " << b << ", size " << size << ", at " << at;
                }
            }
        }
    }
}

// Texts held in place are saved as their whole block: what lies past a
// text's end (here what a longer text left there) changes nothing, a byte
// that needs work at any place of it is found, in attributes and texts.
TEST(XmlFile, ShortTextsComeOutWhateverFollowsThem) {
    for (size_t n = 0; n <= 15; ++n) {
        for (size_t at = 0; at <= n; ++at) {
            std::string text(n, 'a');
            std::string inText = text, inAttribute = text;
            if (at < n) {
                text[at] = '<';
                inText.replace(at, 1, "&lt;");
                inAttribute.replace(at, 1, "&lt;");
            }
            TXMLFile file;
            file.CreateRoot("quenmar");
            TXMLNode& v = file.Root->AddChild("value");
            // The quotes are overwritten by a text of at most the same length. Each would come out
            // as &quot; if it were taken for part of the value.
            v.Attributes.SetValue("name", std::string(15, '"'));
            v.Attributes.SetValue("name", text);
            // Ampersands here instead of quotes, since a quote is not escaped in a text and a
            // leftover one would be less telling.
            v.Text = std::string(15, '&');
            v.Text = text;
            ASSERT_EQ(file.SaveToString(),
                      Document("<quenmar><value name=\"" + inAttribute + "\">" + inText + "</value></quenmar>"))
                << n << " " << at;
        }
    }
}

// The attribute keeps its '>' while the text keeps its quotes and line feed, so mixing up the two
// contexts would fail here.
TEST(XmlFile, NamesAndTextsAreEscapedInTheirPlaces) {
    TXMLFile file;
    file.CreateRoot("quenmar");
    TXMLNode& v = file.Root->AddChild("value");
    v.Attributes.SetValue("name", "a\"<&>b");
    v.Text = "line1\r\nline2 \"<&>\"";
    EXPECT_EQ(file.SaveToString(), Document("<quenmar><value name=\"a&quot;&lt;&amp;>b\">"
                                            "line1&#xD;\nline2 \"&lt;&amp;&gt;\"</value></quenmar>"));
}

}  // namespace
}  // namespace qmr
