// A small write-only XML document model and its serialiser: a fixed
// declaration line, the root element with its whole subtree on one line, and
// a final line end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/compact_string.h"
#include "platform/stream.h"
#include "qmrxml/xml_escape.h"

namespace qmr {

// Element and attribute names: a document repeats a few of them on every
// element, so each spelling is held once, for as long as the program runs;
// names by value took 1,000,000 values' peak from 109 to 163 MiB (servers 163 to 279).
const std::string& SharedName(std::string_view name);

class TXMLAttribute {
public:
    explicit TXMLAttribute(std::string_view name) : name_(&SharedName(name)) {}
    TXMLAttribute(TXMLAttribute&& other) noexcept
        : Value(std::move(other.Value)), name_(std::exchange(other.name_, nullptr)) {}
    TXMLAttribute& operator=(TXMLAttribute&&) = delete;

    const std::string& Name() const { return *name_; }

    TCompactString Value;

private:
    friend class TXMLAttributeList;
    TXMLAttribute() = default;

    const std::string* name_ = nullptr;  // none only in an empty list's place
};

// An element carries one attribute, seldom more: the first is held in
// place, which saves an allocation an element and a tenth of a large document.
class TXMLAttributeList {
public:
    TXMLAttributeList() = default;
    TXMLAttributeList(const TXMLAttributeList&) = delete;
    TXMLAttributeList& operator=(const TXMLAttributeList&) = delete;
    ~TXMLAttributeList() { Clear(); }

    int Count() const;
    const TXMLAttribute& Items(int index) const;
    int IndexOfName(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value);
    // Releases the attributes last first.
    void Clear();

private:
    TXMLAttribute& At(int index);

    TXMLAttribute first_;
    std::unique_ptr<std::vector<TXMLAttribute>> more_;
};

class TXMLNode;

// The elements of a list are held by value, in runs of at most kRunSize that
// never move, each run one block that also holds its link to the next: an
// allocation for each element made the broad export of a million values
// peak a sixth higher (187 against 159 MiB), and a key of a million values
// in one room could not use the memory that its released settings leave
// behind (233 against 181 MiB).
class TXMLNodeList {
public:
    static constexpr size_t kRunSize = 1024;

    TXMLNodeList() = default;
    TXMLNodeList(const TXMLNodeList&) = delete;
    TXMLNodeList& operator=(const TXMLNodeList&) = delete;
    ~TXMLNodeList() { Clear(); }

    int Count() const;
    // A walk along the runs; ForEach is the way through a whole list.
    TXMLNode& Items(int index) const;
    TXMLNode& Add(std::string_view name, TXMLNode* parent);
    // Room for n elements, up to a run, before the first is added.
    void Reserve(size_t n);
    // Releases the elements last first.
    void Clear();

    template <typename F>
    void ForEach(F f) const;

private:
    // A run's elements follow it in the same block.
    struct TRun {
        TRun* next = nullptr;
        TRun* last = this;  // in the first run only: where elements are added
        uint32_t count = 0;
        uint32_t capacity = 0;
        TXMLNode* Items() const;
    };
    static size_t RunBytes(size_t capacity);
    static TRun* NewRun(size_t capacity);
    static void ReleaseRun(TRun* run);

    TRun* first_ = nullptr;
};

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
    TCompactString Text;
};

template <typename F>
void TXMLNodeList::ForEach(F f) const {
    for (const TRun* run = first_; run != nullptr; run = run->next)
        for (size_t i = 0; i < run->count; ++i) f(run->Items()[i]);
}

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
    struct TSaveTags;  // how the tags of an element enter the save

    void SaveToStream(TStream& stream);
    void WriteText(std::string_view s);
    void WriteEscaped(std::string_view s, XmlContext context);
    void WriteNode(const TXMLNode& node);
    void WriteNodes(const TXMLNodeList& list);
    char* PendingSpace(size_t n);
    void FlushPending();

    static constexpr size_t kFlushSize = 256 * 1024;
    static constexpr size_t kPendingCapacity = 2 * kFlushSize;

    TStream* stream_ = nullptr;        // the save in progress writes here
    std::unique_ptr<char[]> pending_;  // what it has not yet written to stream_
    size_t pendingSize_ = 0;
};

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

}  // namespace qmr
