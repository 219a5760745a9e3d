// libFuzzer target: any bytes as a user.reg file, through the whole export:
// the snapshot of the branch, the conversions, the sort and the document as
// the program writes it. The run either ends with one of the program's
// failures or writes a document that libxml2 reads as well-formed XML, and
// that holds exactly the keys, values and data of the converted tree, in
// its order, each as XML can carry it.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/server_conversion.h"
#include "main/export_run.h"
#include "platform/failures.h"
#include "platform/text_encoding.h"
#include "loaded/memory_registry.h"
#include "loaded/wine_user_reg.h"
#include "qmrxml/qmrxml.h"
#include "registry/memory_snapshot.h"
#include "registry/registry_snapshot.h"
#include "settings/key_path.h"
#include "settings/settings_tree.h"

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_export: %s\n", what.c_str());
    std::abort();
}

// The code points XML 1.0 can carry (Char of the XML grammar).
bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text as a parser must read it back from the file: the system's 8-bit text
// as UTF-8, every code point XML cannot carry as U+FFFD.
std::string Visible(std::string_view text) {
    const std::string utf8 = qmr::SanitizeUtf8(text);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > utf8.size()) Fail("SanitizeUtf8 gave a cut sequence");
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (IsXmlChar(c))
            out.append(utf8, i, length);
        else
            out += "\xEF\xBF\xBD";
        i += length;
    }
    return out;
}

// The names and data of the sorted tree in document order.
struct Entry {
    int depth;
    bool key;
    std::string name;
    std::string data;
};

std::string_view NameOf(const qmr::TqmrSetting& setting) { return setting.Name(); }

void Collect(const qmr::TqmrKey& key, int depth, std::vector<Entry>& out) {
    out.push_back({depth, true, Visible(NameOf(key)), {}});
    for (const auto& value : key.Values)
        out.push_back({depth + 1, false, Visible(NameOf(*value)), Visible(value->Data)});
    for (const auto& subkey : key.Keys) Collect(*subkey, depth + 1, out);
}

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

std::string Content(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = Text(content);
    xmlFree(content);
    return text;
}

// An element "key" or "value" with the one attribute "name" and nothing else.
std::string NameAttribute(xmlNode* node) {
    xmlAttr* attribute = node->properties;
    if (attribute == nullptr || attribute->next != nullptr || Text(attribute->name) != "name")
        Fail("element <" + Text(node->name) + "> without exactly the attribute name");
    return Content(attribute->children);
}

void Read(xmlNode* parent, int depth, std::vector<Entry>& out) {
    for (xmlNode* node = parent->children; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) Fail("a node other than an element inside <" + Text(parent->name) + ">");
        const std::string tag = Text(node->name);
        if (tag == "key") {
            out.push_back({depth, true, NameAttribute(node), {}});
            Read(node, depth + 1, out);
        } else if (tag == "value") {
            for (xmlNode* child = node->children; child != nullptr; child = child->next)
                if (child->type != XML_TEXT_NODE) Fail("a value element holding more than text");
            out.push_back({depth, false, NameAttribute(node), Content(node)});
        } else {
            Fail("unexpected element <" + tag + ">");
        }
    }
}

void CheckDocument(const std::string& bytes, const std::vector<Entry>& expected) {
    if (bytes.compare(0, kDeclaration.size(), kDeclaration) != 0) Fail("no declaration line");
    // A text may hold LF, but every CR is a character reference.
    if (bytes.size() < kDeclaration.size() + 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0 ||
        bytes.find('\r', kDeclaration.size()) != bytes.size() - 2)
        Fail("the document does not end in its only CR LF after the declaration");
    // XML_PARSE_HUGE: keys nest up to 512 levels, beyond libxml2's default.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "quenmar.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE),
        xmlFreeDoc);
    if (!document) Fail("libxml2 refuses the document");
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr || Text(root->name) != "quenmar" || root->properties != nullptr) Fail("root is not <quenmar>");
    std::vector<Entry> read;
    Read(root, 0, read);
    if (read.size() != expected.size()) Fail("the document holds another number of keys and values than the tree");
    for (size_t i = 0; i < read.size(); ++i) {
        const Entry& a = read[i];
        const Entry& b = expected[i];
        if (a.depth != b.depth || a.key != b.key || a.name != b.name || a.data != b.data)
            Fail("entry " + std::to_string(i) + " reads back as \"" + a.name + "\" = \"" + a.data +
                 "\", the tree holds \"" + b.name + "\" = \"" + b.data + "\"");
    }
}

void ExportOnce(std::string_view userReg) {
    qmr::TMemoryRegistry registry;
    qmr::ParseWineUserRegistry(userReg, "fuzz/user.reg", qmr::kBranchPath, registry);
    qmr::ReadRegistry(registry);
    qmr::ConvertSettings();
    // The sort is stable, so sorting here first leaves the export's own
    // sort nothing to change.
    qmr::RootKey->Sort();
    std::vector<Entry> expected;
    for (const auto& key : qmr::RootKey->Keys) Collect(*key, 0, expected);
    qmr::TXMLFile document;
    qmr::ExportDocument(document);
    CheckDocument(document.SaveToString(), expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmr::RootKey = std::make_unique<qmr::TqmrKey>("");
    try {
        ExportOnce(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qmr::Exception&) {
        // A failure the program reports: a refused file, a tools count that
        // is no number or too large.
    }
    qmr::CurrentKey = nullptr;
    qmr::RootKey.reset();
    return 0;
}
