// A small write-only XML document model and its serialiser: a fixed
// declaration line, the root element with its whole subtree on one line, and
// a final line end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object_list.h"
#include "platform/stream.h"

namespace qmr {

// Element and attribute names: a document repeats a few of them on every
// element, so each spelling is held once, for as long as the program runs;
// a reference in place of two strings keeps a quarter off a large document.
const std::string& SharedName(std::string_view name);

class TXMLAttribute {
public:
    explicit TXMLAttribute(std::string_view name) : Name(SharedName(name)) {}
    void AppendText(std::string& out) const;

    const std::string& Name;
    std::string Value;
};

// An element carries one attribute, seldom more: the first is held in
// place, which saves an allocation an element and a tenth of a large document.
class TXMLAttributeList {
public:
    TXMLAttributeList() = default;
    TXMLAttributeList(const TXMLAttributeList&) = delete;
    TXMLAttributeList& operator=(const TXMLAttributeList&) = delete;
    ~TXMLAttributeList() { Clear(); }

    int Count() const { return !first_ ? 0 : more_ ? 1 + static_cast<int>(more_->size()) : 1; }
    const TXMLAttribute& Items(int index) const;
    int IndexOfName(std::string_view name) const;
    void SetValue(std::string_view name, std::string value);
    // Releases the attributes last first.
    void Clear();

private:
    TXMLAttribute& At(int index);

    std::optional<TXMLAttribute> first_;
    std::unique_ptr<std::vector<TXMLAttribute>> more_;
};

class TXMLNode;
class TXMLNodeList : public TObjectList<TXMLNode> {};

class TXMLNode {
public:
    TXMLNode(std::string_view name, TXMLNode* parent);
    ~TXMLNode();
    TXMLNode(const TXMLNode&) = delete;
    TXMLNode& operator=(const TXMLNode&) = delete;

    TXMLNode& AddChild(std::string_view name);
    std::string StartTag() const;
    std::string EndTag() const;
    void AppendStartTag(std::string& out) const;
    void AppendEndTag(std::string& out) const;

    TXMLAttributeList Attributes;
    TXMLNodeList Children;
    TXMLNode* const Parent;
    const std::string& Name;
    std::string Text;
};

class TXMLFile {
public:
    TXMLFile() = default;
    ~TXMLFile() { Clear(); }
    TXMLFile(const TXMLFile&) = delete;
    TXMLFile& operator=(const TXMLFile&) = delete;

    void Clear() { Root.reset(); }
    void CreateRoot(std::string_view name);
    // Serialises the document straight into the file; the old file stays
    // as it was until the whole document is written.
    void SaveToFile(const std::string& fileName);
    // The bytes that SaveToFile writes.
    std::string SaveToString();

    std::unique_ptr<TXMLNode> Root;

private:
    void SaveToStream(TStream& stream);
    void WriteText(std::string_view s);
    void WriteNode(const TXMLNode& node);
    void WriteNodes(const TXMLNodeList& list);

    void PassOn(size_t atLeast);

    static constexpr size_t kPassOnSize = 256 * 1024;

    TStream* Stream = nullptr;  // the save in progress writes here
    std::string pending_;  // what the save has not yet passed on to Stream
};

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

}  // namespace qmr
