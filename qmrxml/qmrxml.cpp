#include "qmrxml/qmrxml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>

#include "platform/file_output.h"
#include "platform/memory_stream.h"
#include "platform/object_list.h"
#include "platform/strings.h"
#include "qmrxml/xml_escape.h"

namespace qmr {

const std::string& SharedName(std::string_view name) {
    static std::set<std::string, std::less<>> names;
    // The last four names found are tried before the set: 4-7% of an export's instructions.
    static std::array<const std::string*, 4> recent{};
    for (const std::string* shared : recent)
        if (shared != nullptr && *shared == name) return *shared;
    auto found = names.find(name);
    if (found == names.end()) found = names.emplace(name).first;
    std::rotate(recent.rbegin(), recent.rbegin() + 1, recent.rend());
    recent[0] = &*found;
    return *found;
}

int TXMLAttributeList::Count() const {
    if (first_.name_ == nullptr) return 0;
    return more_ ? 1 + static_cast<int>(more_->size()) : 1;
}

const TXMLAttribute& TXMLAttributeList::Items(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    return index == 0 ? first_ : (*more_)[static_cast<size_t>(index - 1)];
}

// Only for an index that IndexOfName gave.
TXMLAttribute& TXMLAttributeList::At(int index) {
    return index == 0 ? first_ : (*more_)[static_cast<size_t>(index - 1)];
}

int TXMLAttributeList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameTextAscii(Items(i).Name(), name)) return i;
    return -1;
}

void TXMLAttributeList::SetValue(std::string_view name, std::string_view value) {
    if (const int i = IndexOfName(name); i >= 0) {
        At(i).Value = value;
        return;
    }
    if (first_.name_ == nullptr) {
        first_.name_ = &SharedName(name);
        first_.Value = value;
        return;
    }
    if (!more_) more_ = std::make_unique<std::vector<TXMLAttribute>>();
    more_->emplace_back(name).Value = value;
}

void TXMLAttributeList::Clear() {
    if (more_) {
        while (!more_->empty()) more_->pop_back();
        more_.reset();
    }
    first_.Value = std::string_view();
    first_.name_ = nullptr;
}

TXMLNode* TXMLNodeList::TRun::Items() const {
    static_assert(sizeof(TRun) % alignof(TXMLNode) == 0);
    return std::launder(reinterpret_cast<TXMLNode*>(const_cast<TRun*>(this) + 1));
}

size_t TXMLNodeList::RunBytes(size_t capacity) { return sizeof(TRun) + capacity * sizeof(TXMLNode); }

TXMLNodeList::TRun* TXMLNodeList::NewRun(size_t capacity) {
    TRun* run = std::construct_at(reinterpret_cast<TRun*>(std::allocator<char>().allocate(RunBytes(capacity))));
    run->capacity = static_cast<uint32_t>(capacity);
    return run;
}

// Releases the elements last first, then the block.
void TXMLNodeList::ReleaseRun(TRun* run) {
    while (run->count > 0) std::destroy_at(run->Items() + --run->count);
    const size_t bytes = RunBytes(run->capacity);
    std::destroy_at(run);
    std::allocator<char>().deallocate(reinterpret_cast<char*>(run), bytes);
}

int TXMLNodeList::Count() const {
    size_t count = 0;
    for (const TRun* run = first_; run != nullptr; run = run->next) count += run->count;
    return static_cast<int>(count);
}

// One walk along the runs, which also finds an index past the end.
TXMLNode& TXMLNodeList::Items(int index) const {
    if (index >= 0) {
        size_t i = static_cast<size_t>(index);
        for (const TRun* run = first_; run != nullptr; run = run->next) {
            if (i < run->count) return run->Items()[i];
            i -= run->count;
        }
    }
    RaiseListIndexError(index);
}

// A list that was not told its size starts small and doubles each run.
TXMLNode& TXMLNodeList::Add(std::string_view name, TXMLNode* parent) {
    if (first_ == nullptr) first_ = NewRun(4);
    TRun* run = first_->last;
    if (run->count == run->capacity) {
        run->next = NewRun(std::min(2 * size_t{run->capacity}, kRunSize));
        run = first_->last = run->next;
    }
    TXMLNode* node = std::construct_at(run->Items() + run->count, name, parent);
    ++run->count;
    return *node;
}

void TXMLNodeList::Reserve(size_t n) {
    if (first_ == nullptr && n > 0) first_ = NewRun(std::min(n, kRunSize));
}

// The last run first, as elements go last first; most lists have one run.
void TXMLNodeList::Clear() {
    TRun* first = std::exchange(first_, nullptr);
    if (first == nullptr) return;
    if (first->next != nullptr) {
        std::vector<TRun*> more;
        for (TRun* run = first->next; run != nullptr; run = run->next) more.push_back(run);
        for (auto run = more.rbegin(); run != more.rend(); ++run) ReleaseRun(*run);
    }
    ReleaseRun(first);
}

TXMLNode::TXMLNode(std::string_view name, TXMLNode* parent) : Parent(parent), Name(SharedName(name)) {}

// Attributes go before the children.
TXMLNode::~TXMLNode() {
    Attributes.Clear();
    Children.Clear();
}

TXMLNode& TXMLNode::AddChild(std::string_view name) { return Children.Add(name, this); }

namespace {

// Where the tags of an element go: a string, or the save in progress.
struct TStringTags {
    std::string& out;
    void Text(std::string_view s) { out.append(s); }
    void Escaped(std::string_view s, XmlContext context) { AppendEscaped(out, s, context); }
};

template <typename Tags>
void PutStartTag(Tags& tags, const TXMLNode& node) {
    tags.Text("<");
    tags.Escaped(node.Name, XmlContext::Text);
    for (int i = 0; i < node.Attributes.Count(); ++i) {
        const TXMLAttribute& attribute = node.Attributes.Items(i);
        tags.Text(" ");
        tags.Escaped(attribute.Name(), XmlContext::Attribute);
        tags.Text("=\"");
        tags.Escaped(attribute.Value, XmlContext::Attribute);
        tags.Text("\"");
    }
    tags.Text(">");
}

template <typename Tags>
void PutEndTag(Tags& tags, const TXMLNode& node) {
    tags.Text("</");
    tags.Escaped(node.Name, XmlContext::Text);
    tags.Text(">");
}

}  // namespace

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
    TStringTags tags{out};
    PutStartTag(tags, *this);
}

void TXMLNode::AppendEndTag(std::string& out) const {
    TStringTags tags{out};
    PutEndTag(tags, *this);
}

void TXMLFile::CreateRoot(std::string_view name) { Root = std::make_unique<TXMLNode>(name, nullptr); }

// Where n more bytes go after those pending.
char* TXMLFile::PendingSpace(size_t n) {
    if (pendingSize_ + n > kPendingCapacity) FlushPending();
    return pending_.get() + pendingSize_;
}

void TXMLFile::WriteText(std::string_view s) {
    if (s.size() > kPendingCapacity) {
        FlushPending();
        stream_->Write(s);
        return;
    }
    std::memcpy(PendingSpace(s.size()), s.data(), s.size());
    pendingSize_ += s.size();
}

// Escaped straight into the pending bytes, room for the worst case made
// once: appending piece by piece to a string took twice the instructions.
void TXMLFile::WriteEscaped(std::string_view s, XmlContext context) {
    const size_t most = MaxEscapedSize(s.size());
    if (most > kPendingCapacity) {
        FlushPending();
        stream_->Write(qmr::Escaped(s, context));
        return;
    }
    pendingSize_ = static_cast<size_t>(PutEscaped(PendingSpace(most), s, context) - pending_.get());
}

void TXMLFile::FlushPending() {
    if (pendingSize_ == 0) return;
    stream_->Write(std::string_view(pending_.get(), pendingSize_));
    pendingSize_ = 0;
}

struct TXMLFile::TSaveTags {
    TXMLFile& file;
    void Text(std::string_view s) { file.WriteText(s); }
    void Escaped(std::string_view s, XmlContext context) { file.WriteEscaped(s, context); }
};

void TXMLFile::WriteNode(const TXMLNode& node) {
    TSaveTags tags{*this};
    PutStartTag(tags, node);
    if (node.Children.Count() > 0)
        WriteNodes(node.Children);
    else
        WriteEscaped(node.Text, XmlContext::Text);
    PutEndTag(tags, node);
    // Passed on in blocks of 256 KiB: each piece written as it came took
    // 17-26% more instructions.
    if (pendingSize_ >= kFlushSize) FlushPending();
}

void TXMLFile::WriteNodes(const TXMLNodeList& list) {
    list.ForEach([this](const TXMLNode& node) { WriteNode(node); });
}

void TXMLFile::SaveToStream(TStream& stream) {
    stream_ = &stream;
    pending_ = std::make_unique<char[]>(kPendingCapacity);
    struct ForgetStream {
        TXMLFile& file;
        ~ForgetStream() {
            file.stream_ = nullptr;
            file.pending_.reset();
            file.pendingSize_ = 0;
        }
    } forget{*this};
    WriteText(kXmlDeclaration);
    if (Root) WriteNode(*Root);
    WriteText("\r\n");
    FlushPending();
}

std::string TXMLFile::SaveToString() {
    TMemoryStream stream;
    SaveToStream(stream);
    return stream.Take();
}

void TXMLFile::SaveToFile(const std::string& fileName) {
    TFileOutput output(fileName);
    if (output.WritesInPlace()) {
        // Written in place, the file needs its whole size first, and nothing
        // but the writes themselves may fail once its first byte has changed.
        const std::string content = SaveToString();
        output.Reserve(content.size());
        output.Write(content);
    } else {
        SaveToStream(output);
    }
    output.Commit();
}

}  // namespace qmr
