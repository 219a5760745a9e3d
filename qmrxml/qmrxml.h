// A small write-only XML document model and its serialiser: a fixed
// declaration line, the root element with its whole subtree on one line, and
// a final line end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/compact_string.h"
#include "platform/stream.h"
#include "qmrxml/xml_escape.h"

namespace qmr {

// An element or attribute name as the document holds it: each spelling
// once, for as long as the program runs, since a document repeats a few of
// them on every element (names by value took 1,000,000 values' peak from
// 109 to 163 MiB, servers 163 to 279), with the pieces of the tags it makes
// escaped once.
class TXMLName {
public:
    explicit TXMLName(std::string_view spelling);
    TXMLName(const TXMLName&) = delete;
    TXMLName& operator=(const TXMLName&) = delete;

    const std::string& Spelling() const { return spelling_; }
    // "<name", "</name>" and ` name="`, escaped.
    std::string_view Open() const { return open_; }
    std::string_view Close() const { return close_; }
    std::string_view AttributeOpen() const { return attributeOpen_; }
    // Each writes its piece at out, which has room for the piece and
    // kPieceSlack bytes more, and returns the end of the piece.
    char* PutOpen(char* out) const { return PutPiece(out, open_); }
    char* PutClose(char* out) const { return PutPiece(out, close_); }
    char* PutAttributeOpen(char* out) const { return PutPiece(out, attributeOpen_); }

    static constexpr size_t kPieceSlack = 16;

private:
    // A piece that kPieceSlack bytes hold is copied as that many at once, the
    // pieces being followed by as many spare bytes, instead of by a call of
    // memcpy: 13-15% of the save's instructions (100,000 values).
    static char* PutPiece(char* out, std::string_view piece) {
        if (piece.size() <= kPieceSlack)
            std::memcpy(out, piece.data(), kPieceSlack);
        else
            std::memcpy(out, piece.data(), piece.size());
        return out + piece.size();
    }

    std::string spelling_;
    std::string pieces_;  // the three pieces, then kPieceSlack spare bytes
    std::string_view open_, close_, attributeOpen_;
};

const TXMLName& SharedName(std::string_view name);

class TXMLAttribute {
public:
    explicit TXMLAttribute(const TXMLName& name) : name_(reinterpret_cast<uintptr_t>(&name)) {}
    TXMLAttribute(TXMLAttribute&& other) noexcept
        : Value(std::move(other.Value)), name_(std::exchange(other.name_, 0)) {}
    TXMLAttribute& operator=(TXMLAttribute&&) = delete;

    const std::string& Name() const { return XmlName().Spelling(); }
    const TXMLName& XmlName() const;

    TCompactString Value;

private:
    friend class TXMLAttributeList;
    TXMLAttribute() = default;

    // The name; in an element's first attribute, once the element has more,
    // the block of the others, marked by its lowest bit, which holds the
    // name. None only in an empty list's place.
    uintptr_t name_ = 0;
};

// An element carries one attribute, seldom more: the first is held in
// place, which saves an allocation an element and a tenth of a large
// document; the others in a block that the first's name leads to, which
// took the element from 72 to 64 bytes and the peak of 1,000,000 values
// from 163 to 141 MiB (servers; broad 109 to 99).
class TXMLAttributeList {
public:
    TXMLAttributeList() = default;
    TXMLAttributeList(const TXMLAttributeList&) = delete;
    TXMLAttributeList& operator=(const TXMLAttributeList&) = delete;
    ~TXMLAttributeList() {
        if (HoldsMore()) ClearMore();
    }

    int Count() const;
    const TXMLAttribute& Items(int index) const;
    int IndexOfName(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value) { SetValue(SharedName(name), value); }
    void SetValue(const TXMLName& name, std::string_view value) {
        if (first_.name_ == 0) {
            first_.name_ = reinterpret_cast<uintptr_t>(&name);
            first_.Value = value;
        } else {
            SetValueOfMore(name, value);
        }
    }
    void SetValue(const TXMLName& name, TCompactString&& value) {
        if (first_.name_ == 0) {
            first_.name_ = reinterpret_cast<uintptr_t>(&name);
            first_.Value = std::move(value);
        } else {
            SetValueOfMore(name, value);
        }
    }
    // Releases the attributes last first.
    void Clear() {
        if (HoldsMore()) ClearMore();
        first_.Value = std::string_view();
        first_.name_ = 0;
    }

    // f(name, attribute) for each attribute in turn.
    template <typename F>
    void ForEach(F f) const {
        if (first_.name_ == 0) return;
        if (!HoldsMore()) return f(*reinterpret_cast<const TXMLName*>(first_.name_), first_);
        f(*More().firstName, first_);
        for (const TXMLAttribute& attribute : More().rest) f(attribute.XmlName(), attribute);
    }

private:
    friend class TXMLAttribute;
    struct TMore {
        const TXMLName* firstName;
        std::vector<TXMLAttribute> rest;
    };
    static constexpr uintptr_t kMore = 1;
    static_assert(alignof(TXMLName) > kMore && alignof(TMore) > kMore);

    bool HoldsMore() const { return (first_.name_ & kMore) != 0; }
    TMore& More() const { return *reinterpret_cast<TMore*>(first_.name_ & ~kMore); }
    TXMLAttribute& At(int index);
    void SetValueOfMore(const TXMLName& name, std::string_view value);
    void ClearMore();

    TXMLAttribute first_;
};

inline const TXMLName& TXMLAttribute::XmlName() const {
    if ((name_ & TXMLAttributeList::kMore) != 0)
        return *reinterpret_cast<const TXMLAttributeList::TMore*>(name_ & ~TXMLAttributeList::kMore)->firstName;
    return *reinterpret_cast<const TXMLName*>(name_);
}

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
    // Only a list's one run, given its room before its first element, is
    // ever empty.
    bool Empty() const { return last_ == nullptr || last_->count == 0; }
    // A walk along the runs; ForEach is the way through a whole list.
    TXMLNode& Items(int index) const;
    // Appends an element constructed from name, parent and, where given,
    // its text; inline, as the export adds every element here.
    template <typename... Text>
    TXMLNode& Add(const TXMLName& name, TXMLNode* parent, Text&&... text);
    // Room for n elements, up to a run, before the first is added.
    void Reserve(size_t n);
    // Releases the elements last first.
    void Clear() {
        if (last_ != nullptr) ReleaseRuns();
    }

    template <typename F>
    void ForEach(F f) const;
    template <typename F>
    void ForEach(F f);

private:
    // A run's elements follow it in the same block. The list holds its last
    // run, where elements are added, and each run the next, the last the
    // first: a header of 16 bytes instead of 24, a run a key.
    struct TRun {
        TRun* next = this;
        uint32_t count = 0;
        uint32_t capacity = 0;
        TXMLNode* Items() const;
    };
    static size_t RunBytes(size_t capacity);
    static TRun* NewRun(size_t capacity);
    TRun* AddRun();
    static void ReleaseRun(TRun* run);
    template <typename F>
    void ForEachRun(F f) const {
        if (last_ == nullptr) return;
        const TRun* run = last_;
        do {
            run = run->next;
            f(*run);
        } while (run != last_);
    }
    void ReleaseRuns();

    TRun* last_ = nullptr;
};

class TXMLNode {
public:
    TXMLNode(const TXMLName& name, TXMLNode* parent) : Parent(parent), Name(name) {}
    TXMLNode(const TXMLName& name, TXMLNode* parent, TCompactString&& text)
        : Parent(parent), Name(name), Text(std::move(text)) {}
    TXMLNode(std::string_view name, TXMLNode* parent) : TXMLNode(SharedName(name), parent) {}
    TXMLNode(const TXMLNode&) = delete;
    TXMLNode& operator=(const TXMLNode&) = delete;

    TXMLNode& AddChild(const TXMLName& name) { return Children.Add(name, this); }
    TXMLNode& AddChild(std::string_view name) { return AddChild(SharedName(name)); }
    // The new element takes text as its Text.
    TXMLNode& AddChild(const TXMLName& name, TCompactString&& text) { return Children.Add(name, this, std::move(text)); }
    std::string StartTag() const;
    std::string EndTag() const;

    // Released in the reverse order, the attributes before the children; all
    // inline, so that releasing a run of elements costs a few tests for each.
    TXMLNodeList Children;
    TXMLAttributeList Attributes;
    TXMLNode* const Parent;
    const TXMLName& Name;
    TCompactString Text;
};

inline TXMLNode* TXMLNodeList::TRun::Items() const {
    static_assert(sizeof(TRun) % alignof(TXMLNode) == 0);
    return std::launder(reinterpret_cast<TXMLNode*>(const_cast<TRun*>(this) + 1));
}

template <typename... Text>
TXMLNode& TXMLNodeList::Add(const TXMLName& name, TXMLNode* parent, Text&&... text) {
    TRun* run = last_;
    if (run == nullptr || run->count == run->capacity) run = AddRun();
    TXMLNode* node = std::construct_at(run->Items() + run->count, name, parent, std::forward<Text>(text)...);
    ++run->count;
    return *node;
}

template <typename F>
void TXMLNodeList::ForEach(F f) const {
    ForEachRun([&f](const TRun& run) {
        for (size_t i = 0; i < run.count; ++i) f(std::as_const(run.Items()[i]));
    });
}

template <typename F>
void TXMLNodeList::ForEach(F f) {
    ForEachRun([&f](const TRun& run) {
        for (size_t i = 0; i < run.count; ++i) f(run.Items()[i]);
    });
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
    // The same, releasing each element's children once they are written,
    // while they are still in the cache; the document is empty after it,
    // whether it succeeds or fails.
    void SaveToFileAndClear(const std::string& fileName);
    // The bytes that SaveToFile writes.
    std::string SaveToString();

    std::unique_ptr<TXMLNode> Root;

private:
    void SaveTo(const std::string& fileName);
    void SaveToStream(TStream& stream);
    void WriteText(std::string_view s);
    void WriteEscaped(std::string_view s, XmlContext context);
    void WriteNode(TXMLNode& node);
    bool PutWholeLeaf(const TXMLNode& node);
    void WriteNodes(TXMLNodeList& list);
    void WriteStartTag(const TXMLNode& node);
    void WriteEndTag(const TXMLNode& node);
    char* PendingSpace(size_t n);
    void EndPendingAt(const char* end);
    void FlushPending();

    static constexpr size_t kFlushSize = 256 * 1024;
    static constexpr size_t kPendingCapacity = 2 * kFlushSize;

    TStream* stream_ = nullptr;        // the save in progress writes here
    std::unique_ptr<char[]> pending_;  // what it has not yet written to stream_
    size_t pendingSize_ = 0;
    bool clearWritten_ = false;  // each element's children go once written
};

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

}  // namespace qmr
