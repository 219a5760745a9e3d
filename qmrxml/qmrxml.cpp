#include "qmrxml/qmrxml.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "platform/block_room.h"
#include "platform/file_output.h"
#include "platform/memory_stream.h"
#include "platform/object_list.h"
#include "platform/strings.h"
#include "qmrxml/xml_escape.h"

namespace qmr {

TXMLName::TXMLName(std::string_view spelling) : spelling_(spelling) {
    const std::string element = Escaped(spelling, XmlContext::Text);
    const std::string open = "<" + element;
    const std::string close = "</" + element + ">";
    const std::string attribute = " " + Escaped(spelling, XmlContext::Attribute) + "=\"";
    pieces_ = open + close + attribute + std::string(kPieceSlack, ' ');
    const std::string_view pieces(pieces_);
    open_ = pieces.substr(0, open.size());
    close_ = pieces.substr(open.size(), close.size());
    attributeOpen_ = pieces.substr(open.size() + close.size(), attribute.size());
}

const TXMLName& SharedName(std::string_view name) {
    struct Less {
        using is_transparent = void;
        bool operator()(const TXMLName& a, const TXMLName& b) const { return a.Spelling() < b.Spelling(); }
        bool operator()(const TXMLName& a, std::string_view b) const { return a.Spelling() < b; }
        bool operator()(std::string_view a, const TXMLName& b) const { return a < b.Spelling(); }
    };
    static std::set<TXMLName, Less> names;
    auto found = names.find(name);
    if (found == names.end()) found = names.emplace(name).first;
    return *found;
}

int TXMLAttributeList::Count() const {
    if (first_.name_ == 0) return 0;
    return HoldsMore() ? 1 + static_cast<int>(More().rest.size()) : 1;
}

const TXMLAttribute& TXMLAttributeList::Items(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    return index == 0 ? first_ : More().rest[static_cast<size_t>(index - 1)];
}

// Only for an index that IndexOfName gave.
TXMLAttribute& TXMLAttributeList::At(int index) {
    return index == 0 ? first_ : More().rest[static_cast<size_t>(index - 1)];
}

int TXMLAttributeList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameTextAscii(Items(i).Name(), name)) return i;
    return -1;
}

// The list holds an attribute already.
void TXMLAttributeList::SetValueOfMore(const TXMLName& name, std::string_view value) {
    if (const int i = IndexOfName(name.Spelling()); i >= 0) {
        At(i).Value = value;
        return;
    }
    if (!HoldsMore()) {
        auto more = std::make_unique<TMore>(TMore{&first_.XmlName(), {}});
        first_.name_ = reinterpret_cast<uintptr_t>(more.release()) | kMore;
    }
    More().rest.emplace_back(name).Value = value;
}

void TXMLAttributeList::ClearMore() {
    std::unique_ptr<TMore> more(&More());
    first_.name_ = reinterpret_cast<uintptr_t>(more->firstName);
    while (!more->rest.empty()) more->rest.pop_back();
}

namespace {

// The runs' own room, apart from the tree's: a document is built as the tree
// is released and goes whole after its save. A block of the allocator for
// each run cost about 400 instructions taken and given back.
constinit TBlockRoom RunRoom;

}  // namespace

size_t TXMLNodeList::RunBytes(size_t capacity) { return sizeof(TRun) + capacity * sizeof(TXMLNode); }

TXMLNodeList::TRun* TXMLNodeList::NewRun(size_t capacity) {
    TRun* run = std::construct_at(static_cast<TRun*>(RunRoom.Take(RunBytes(capacity))));
    run->capacity = static_cast<uint32_t>(capacity);
    return run;
}

// Releases the elements last first, then the block.
void TXMLNodeList::ReleaseRun(TRun* run) {
    while (run->count > 0) std::destroy_at(run->Items() + --run->count);
    const size_t bytes = RunBytes(run->capacity);
    std::destroy_at(run);
    RunRoom.Give(run, bytes);
}

int TXMLNodeList::Count() const {
    size_t count = 0;
    ForEachRun([&count](const TRun& run) { count += run.count; });
    return static_cast<int>(count);
}

// One walk along the runs, which also finds an index past the end.
TXMLNode& TXMLNodeList::Items(int index) const {
    TXMLNode* found = nullptr;
    if (index >= 0) {
        size_t i = static_cast<size_t>(index);
        ForEachRun([&i, &found](const TRun& run) {
            if (found == nullptr && i < run.count) found = run.Items() + i;
            if (found == nullptr) i -= run.count;
        });
    }
    if (found == nullptr) RaiseListIndexError(index);
    return *found;
}

// Where the next element goes once the last run is full, or the list has
// none: a list that was not told its size starts small and doubles each run.
TXMLNodeList::TRun* TXMLNodeList::AddRun() {
    if (last_ == nullptr) return last_ = NewRun(4);
    TRun* run = NewRun(std::min(2 * size_t{last_->capacity}, kRunSize));
    run->next = std::exchange(last_->next, run);
    return last_ = run;
}

void TXMLNodeList::Reserve(size_t n) {
    if (last_ == nullptr && n > 0) last_ = NewRun(std::min(n, kRunSize));
}

// The last run first, as elements go last first; most lists have one run.
void TXMLNodeList::ReleaseRuns() {
    TRun* last = std::exchange(last_, nullptr);
    TRun* first = last->next;
    if (first != last) {
        std::vector<TRun*> more;
        for (TRun* run = first->next; run != last; run = run->next) more.push_back(run);
        ReleaseRun(last);
        for (auto run = more.rbegin(); run != more.rend(); ++run) ReleaseRun(*run);
    }
    ReleaseRun(first);
}

namespace {

// The most bytes that the start tag of node takes where it is put.
size_t StartTagBound(const TXMLNode& node) {
    size_t most = node.Name.Open().size() + 1 + TXMLName::kPieceSlack;
    node.Attributes.ForEach([&most](const TXMLName& name, const TXMLAttribute& attribute) {
        most += name.AttributeOpen().size() + MaxEscapedSize(attribute.Value.size()) + 1;
    });
    return most;
}

size_t EndTagBound(const TXMLNode& node) { return node.Name.Close().size() + TXMLName::kPieceSlack; }

// A text held in place checked and copied as its block, where the pieces'
// slack after it has room for the block's bytes past its end: at 100,000
// values the save broad 21.80M -> 20.49M instructions, servers 32.58M ->
// 30.40M, titles 13.26M -> 12.54M.
[[gnu::always_inline]] inline char* PutEscapedText(char* out, const TCompactString& text, XmlContext context) {
    static_assert(TXMLName::kPieceSlack >= 16);
    if (const char* block = text.PlaceBlock()) return PutEscapedBlock(out, block, static_cast<size_t>(block[15]), context);
    return PutEscaped(out, text, context);
}

// Puts the start tag at out, which has room for StartTagBound(node) bytes.
// Inline where the save puts it: called, it cost 4-5% of the save's
// instructions (100,000 values).
[[gnu::always_inline]] inline char* PutStartTag(char* out, const TXMLNode& node) {
    out = node.Name.PutOpen(out);
    node.Attributes.ForEach([&out](const TXMLName& name, const TXMLAttribute& attribute) {
        out = PutEscapedText(name.PutAttributeOpen(out), attribute.Value, XmlContext::Attribute);
        *out++ = '"';
    });
    *out++ = '>';
    return out;
}

}  // namespace

std::string TXMLNode::StartTag() const {
    std::string tag(StartTagBound(*this), '\0');
    tag.resize(static_cast<size_t>(PutStartTag(tag.data(), *this) - tag.data()));
    return tag;
}

std::string TXMLNode::EndTag() const { return std::string(Name.Close()); }

void TXMLFile::CreateRoot(std::string_view name) { Root = std::make_unique<TXMLNode>(name, nullptr); }

// Where n more bytes go after those pending; n is at most kPendingCapacity.
char* TXMLFile::PendingSpace(size_t n) {
    if (pendingSize_ + n > kPendingCapacity) FlushPending();
    return pending_.get() + pendingSize_;
}

// The pending bytes end where what was put into PendingSpace ends.
void TXMLFile::EndPendingAt(const char* end) { pendingSize_ = static_cast<size_t>(end - pending_.get()); }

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
    EndPendingAt(PutEscaped(PendingSpace(most), s, context));
}

void TXMLFile::FlushPending() {
    if (pendingSize_ == 0) return;
    stream_->Write(std::string_view(pending_.get(), pendingSize_));
    pendingSize_ = 0;
}

void TXMLFile::WriteStartTag(const TXMLNode& node) {
    if (const size_t most = StartTagBound(node); most <= kFlushSize)
        return EndPendingAt(PutStartTag(PendingSpace(most), node));
    WriteText(node.Name.Open());
    node.Attributes.ForEach([this](const TXMLName& name, const TXMLAttribute& attribute) {
        WriteText(name.AttributeOpen());
        WriteEscaped(attribute.Value, XmlContext::Attribute);
        WriteText("\"");
    });
    WriteText(">");
}

void TXMLFile::WriteEndTag(const TXMLNode& node) {
    if (const size_t most = EndTagBound(node); most <= kFlushSize)
        return EndPendingAt(node.Name.PutClose(PendingSpace(most)));
    WriteText(node.Name.Close());
}

// Nearly every element without children: put whole, at once, where it
// fits in a block; false, nothing put, for any other.
[[gnu::always_inline]] inline bool TXMLFile::PutWholeLeaf(const TXMLNode& node) {
    if (!node.Children.Empty()) return false;
    const size_t most = StartTagBound(node) + MaxEscapedSize(node.Text.size()) + EndTagBound(node);
    if (most > kFlushSize) return false;
    char* out = PutEscapedText(PutStartTag(PendingSpace(most), node), node.Text, XmlContext::Text);
    EndPendingAt(node.Name.PutClose(out));
    return true;
}

void TXMLFile::WriteNode(TXMLNode& node) {
    if (!node.Children.Empty()) {
        WriteStartTag(node);
        WriteNodes(node.Children);
        WriteEndTag(node);
        if (clearWritten_) node.Children.Clear();
    } else if (!PutWholeLeaf(node)) {
        WriteStartTag(node);
        WriteEscaped(node.Text, XmlContext::Text);
        WriteEndTag(node);
    }
    // Passed on in blocks of 256 KiB: each piece written as it came took
    // 17-26% more instructions.
    if (pendingSize_ >= kFlushSize) FlushPending();
}

// The leaves put in the walk's own loop, the rest through a call: at
// 100,000 values broad 161.72M -> 160.37M instructions, titles 147.75M ->
// 146.22M, sections 219.03M -> 217.02M.
void TXMLFile::WriteNodes(TXMLNodeList& list) {
    list.ForEach([this](TXMLNode& node) {
        if (!PutWholeLeaf(node)) return WriteNode(node);
        if (pendingSize_ >= kFlushSize) FlushPending();
    });
}

void TXMLFile::SaveToStream(TStream& stream) {
    stream_ = &stream;
    pending_ = std::make_unique_for_overwrite<char[]>(kPendingCapacity);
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
    clearWritten_ = false;
    SaveTo(fileName);
}

// Released as they are written, the elements are still in the cache: a
// release after the whole save walked the document again (1,000,000 values
// 0.94-0.95 of the time broad, 0.95-0.96 servers).
void TXMLFile::SaveToFileAndClear(const std::string& fileName) {
    struct ClearAtEnd {
        TXMLFile& file;
        ~ClearAtEnd() {
            file.clearWritten_ = false;
            file.Clear();
        }
    } clear{*this};
    clearWritten_ = true;
    SaveTo(fileName);
}

void TXMLFile::SaveTo(const std::string& fileName) {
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
