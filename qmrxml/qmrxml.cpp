#include "qmrxml/qmrxml.h"

#include "platform/file_output.h"
#include "platform/strings.h"
#include "qmrxml/xml_escape.h"

namespace qmr {

std::string TXMLAttribute::AsText() const {
    std::string out;
    AppendText(out);
    return out;
}

void TXMLAttribute::AppendText(std::string& out) const {
    AppendEscaped(out, Name, XmlContext::Attribute);
    out += "=\"";
    AppendEscaped(out, Value, XmlContext::Attribute);
    out += '"';
}

const TXMLAttribute& TXMLAttributeList::Items(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    return items_[static_cast<size_t>(index)];
}

int TXMLAttributeList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameTextAscii(items_[static_cast<size_t>(i)].Name, name)) return i;
    return -1;
}

void TXMLAttributeList::SetValue(std::string_view name, std::string value) {
    const int i = IndexOfName(name);
    if (i >= 0) {
        items_[static_cast<size_t>(i)].Value = std::move(value);
        return;
    }
    items_.emplace_back(std::string(name)).Value = std::move(value);
}

void TXMLAttributeList::Clear() {
    while (!items_.empty()) items_.pop_back();
}

TXMLNode::TXMLNode(std::string name, TXMLNode* parent) : Parent(parent), Name(std::move(name)) {}

// Attributes go before the children.
TXMLNode::~TXMLNode() {
    Attributes.Clear();
    Children.Clear();
}

TXMLNode& TXMLNode::AddChild(std::string name) {
    return Children.Items(Children.Add(std::make_unique<TXMLNode>(std::move(name), this)));
}

std::string TXMLNode::StartTag() const {
    std::string tag;
    AppendStartTag(tag);
    return tag;
}

std::string TXMLNode::EndTag() const {
    std::string tag;
    AppendEndTag(tag);
    return tag;
}

void TXMLNode::AppendStartTag(std::string& out) const {
    out += '<';
    AppendEscaped(out, Name, XmlContext::Text);
    for (const TXMLAttribute& attribute : Attributes) {
        out += ' ';
        attribute.AppendText(out);
    }
    out += '>';
}

void TXMLNode::AppendEndTag(std::string& out) const {
    out += "</";
    AppendEscaped(out, Name, XmlContext::Text);
    out += '>';
}

size_t TXMLNode::PlainSize() const {
    size_t size = 2 * Name.size() + 5;  // <Name></Name>
    for (const TXMLAttribute& attribute : Attributes) size += attribute.Name.size() + attribute.Value.size() + 4;
    if (Children.Count() == 0) return size + Text.size();
    for (const auto& child : Children) size += child->PlainSize();
    return size;
}

void TXMLFile::CreateRoot(std::string name) { Root = std::make_unique<TXMLNode>(std::move(name), nullptr); }

void TXMLFile::WriteText(std::string_view s) { Stream->Write(s); }

void TXMLFile::WriteNode(const TXMLNode& node) {
    tag_.clear();
    node.AppendStartTag(tag_);
    if (node.Children.Count() > 0) {
        WriteText(tag_);
        WriteNodes(node.Children);
        tag_.clear();
    } else {
        AppendEscaped(tag_, node.Text, XmlContext::Text);
    }
    node.AppendEndTag(tag_);
    WriteText(tag_);
}

void TXMLFile::WriteNodes(const TXMLNodeList& list) {
    for (const auto& node : list) WriteNode(*node);
}

std::string TXMLFile::SaveToString() {
    Stream = std::make_unique<TMemoryStream>();
    struct ReleaseStream {
        std::unique_ptr<TMemoryStream>& stream;
        ~ReleaseStream() { stream.reset(); }
    } release{Stream};
    // Exact unless something needs escaping, so the buffer rarely grows.
    Stream->Reserve(kXmlDeclaration.size() + (Root ? Root->PlainSize() : 0) + 2);
    WriteText(kXmlDeclaration);
    if (Root) WriteNode(*Root);
    WriteText("\r\n");
    return Stream->Take();
}

void TXMLFile::SaveToFile(const std::string& fileName) { SaveBufferToFile(fileName, SaveToString()); }

}  // namespace qmr
