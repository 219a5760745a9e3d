#include "qmrxml/qmrxml.h"

#include "platform/file_output.h"
#include "platform/strings.h"
#include "qmrxml/xml_escape.h"

namespace qmr {

std::string TXMLAttribute::AsText() const {
    std::string out = Escaped(Name, XmlContext::Attribute);
    out += "=\"";
    AppendEscaped(out, Value, XmlContext::Attribute);
    out += '"';
    return out;
}

int TXMLAttributeList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameTextAscii(Items(i).Name, name)) return i;
    return -1;
}

void TXMLAttributeList::SetValue(std::string_view name, std::string value) {
    int i = IndexOfName(name);
    if (i < 0) i = Add(std::make_unique<TXMLAttribute>(std::string(name)));
    Items(i).Value = std::move(value);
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
    std::string tag = "<" + Escaped(Name, XmlContext::Text);
    for (const auto& attribute : Attributes) {
        tag += ' ';
        tag += attribute->AsText();
    }
    tag += '>';
    return tag;
}

std::string TXMLNode::EndTag() const { return "</" + Escaped(Name, XmlContext::Text) + ">"; }

void TXMLFile::CreateRoot(std::string name) { Root = std::make_unique<TXMLNode>(std::move(name), nullptr); }

void TXMLFile::WriteText(std::string_view s) { Stream->Write(s); }

void TXMLFile::WriteNode(const TXMLNode& node) {
    WriteText(node.StartTag());
    if (node.Children.Count() > 0)
        WriteNodes(node.Children);
    else if (!node.Text.empty())
        WriteText(Escaped(node.Text, XmlContext::Text));
    WriteText(node.EndTag());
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
    WriteText(kXmlDeclaration);
    if (Root) WriteNode(*Root);
    WriteText("\r\n");
    return Stream->Take();
}

void TXMLFile::SaveToFile(const std::string& fileName) { SaveBufferToFile(fileName, SaveToString()); }

}  // namespace qmr
