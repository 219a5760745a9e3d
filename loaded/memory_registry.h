// A registry held in memory: the native build's registry, loaded from the
// Wine prefix's user.reg.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/block_room.h"
#include "platform/compact_string.h"
#include "platform/hash_index.h"
#include "platform/registry_types.h"

namespace qmr {

// A value as a key shows it; the bytes stay the key's, valid until its
// values change.
struct TMemoryValue {
    std::string_view name;
    std::string_view data;  // the bytes as the reads deliver them: text as UTF-8
    uint32_t type = REG_NONE_;
};

// Wine's order of two UTF-8 names: below 0, 0 when they match, above 0.
int CompareRegistryNames(std::string_view a, std::string_view b);

// The room of the loaded keys, their lists of subkeys and their values'
// names, data and slots: handed out in order as the file is read, given back
// in about that order as the snapshot copies each key into the tree, so that
// its blocks go back whole. One thread, as the loaded registry is. Against
// the allocator: broad at 100,000 values 217.1M -> 196.5M instructions,
// servers 368.1M -> 315.8M; peak at 1,000,000 broad 95.5 -> 88.6 MiB.
extern TBlockRoom LoadedRoom;

template <typename T>
using TLoadedAllocator = TRoomAllocator<T, LoadedRoom>;

struct TMemoryValueSlot {
    uint32_t nameAt, nameSize, dataAt, dataSize, type;
};

// The values of a key, or a piece of them: names and data one after the
// other in one text, and twenty bytes a value to find them. Against two
// strings a value this keeps the peak of a run 42 MiB lower at a million
// values kept in one key. TText and TSlots are a key's own (TValuePiece)
// or a reader's scratch (TPendingValueList).
template <typename TText, typename TSlots>
class TValueListOf {
public:
    void Add(std::string_view name, uint32_t type, std::string_view data);
    // For a reader that writes a value's name and then its data straight
    // after the text, and then adds it with AddWritten; nothing else may
    // change the text.
    TText& Text() { return text_; }
    // Adds the value whose name is the text from nameAt to dataAt and whose
    // data is the rest.
    // Inline in the grammar's loop over the lines: reading -2.1M to -2.4M instructions a shape.
    [[gnu::always_inline]] inline void AddWritten(size_t nameAt, size_t dataAt, uint32_t type);
    size_t Count() const { return slots_.size(); }
    // The bytes of its names and data.
    size_t TextSize() const { return text_.size(); }
    TMemoryValue Item(size_t index) const;
    std::string_view Name(size_t index) const { return View(slots_[index].nameAt, slots_[index].nameSize); }
    // Appends all of other: just the room needed when this list is empty,
    // doubling room when it is not.
    template <typename Other>
    void Append(const Other& other);
    // Becomes a copy of other in just the room needed; this list is empty.
    template <typename Other>
    void Assign(const Other& other);
    // Room for count more values of bytes of names and data in all.
    void Reserve(size_t count, size_t bytes);
    void Clear();
    // Empties the list and gives back its room.
    void Release();
    // Wine's order of names; a name given twice keeps its first spelling
    // and takes its last data.
    void SortLikeWine();
    // Each name after the one before in Wine's order (none twice), as Wine
    // writes a key: then there is nothing to sort.
    bool InOrder() const { return inOrder_; }

private:
    template <typename, typename>
    friend class TValueListOf;
    using TSlot = TMemoryValueSlot;
    std::string_view View(uint32_t at, uint32_t size) const { return std::string_view(text_.data() + at, size); }
    uint32_t Store(std::string_view bytes);
    bool Before(const TSlot& a, const TSlot& b) const;
    void MergeRuns();

    TText text_;
    TSlots slots_;
    bool inOrder_ = true;
};

template <typename TText, typename TSlots>
void TValueListOf<TText, TSlots>::AddWritten(size_t nameAt, size_t dataAt, uint32_t type) {
    if (text_.size() > UINT32_MAX) throw std::bad_alloc();
    const std::string_view name(text_.data() + nameAt, dataAt - nameAt);
    if (inOrder_ && !slots_.empty()) inOrder_ = CompareRegistryNames(Name(slots_.size() - 1), name) < 0;
    slots_.push_back({static_cast<uint32_t>(nameAt), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(dataAt),
                      static_cast<uint32_t>(text_.size() - dataAt), type});
}

using TValuePiece =
    TValueListOf<std::basic_string<char, std::char_traits<char>, TLoadedAllocator<char>>,
                 std::vector<TMemoryValueSlot, TLoadedAllocator<TMemoryValueSlot>>>;
using TPendingValueList = TValueListOf<std::string, std::vector<TMemoryValueSlot>>;

// A reader hands a large section's values over whenever they hold this much
// text, and a key keeps them in such pieces, so that the snapshot gives each
// piece back once it has copied it and the tree takes the room again: the
// shared titles at a million values peak at 87,660 KiB instead of 105,848.
inline constexpr size_t kValuePieceBytes = 64 * 1024;

// The values of a key: one piece, as most keys are given, or more when a
// large section came in pieces.
class TMemoryValueList {
public:
    size_t Count() const { return more_ ? more_->starts.back() + more_->pieces.back().Count() : first_.Count(); }
    TMemoryValue Item(size_t index) const;
    std::string_view Name(size_t index) const;
    void Add(std::string_view name, uint32_t type, std::string_view data);
    // Appends all of values: a piece of their own when they fill one
    // (kValuePieceBytes), else at the end of the last piece.
    void Append(const TPendingValueList& values) {
        // Most keys are given in one section: their slots copied at once (reading broad -2.0M instructions, servers -2.6M).
        if (Count() == 0) return first_.Assign(values);
        if (values.TextSize() < kValuePieceBytes) return Last().Append(values);
        AddPiece(values);
    }
    // Room for count more values of bytes of names and data in all.
    void Reserve(size_t count, size_t bytes) { Last().Reserve(count, bytes); }
    // As TValueListOf's; the pieces of a list out of order become one first.
    void SortLikeWine();
    bool InOrder() const { return first_.InOrder() && (!more_ || MoreInOrder()); }
    // Calls visit(value) for each value in order; with giveBack each piece
    // goes back once it is visited, and the list is left empty.
    template <typename Visit>
    void ForEach(Visit visit, bool giveBack);

private:
    struct TMorePieces {
        static void* operator new(size_t size) { return LoadedRoom.Take(size); }
        static void operator delete(void* at, size_t size) noexcept { LoadedRoom.Give(at, size); }
        // After the first piece; starts holds the index of each one's first value.
        std::vector<TValuePiece, TLoadedAllocator<TValuePiece>> pieces;
        std::vector<size_t, TLoadedAllocator<size_t>> starts;
        // Each piece's first name after the last name of the one before.
        bool inOrder = true;
    };
    TValuePiece& Last() { return more_ ? more_->pieces.back() : first_; }
    // The piece that holds value index; index becomes its place there.
    const TValuePiece& PieceOf(size_t& index) const;
    void AddPiece(const TPendingValueList& values);
    bool MoreInOrder() const;
    void Join();

    TValuePiece first_;
    std::unique_ptr<TMorePieces> more_;
};

template <typename Visit>
void TMemoryValueList::ForEach(Visit visit, bool giveBack) {
    for (size_t i = 0; i < first_.Count(); ++i) visit(first_.Item(i));
    if (giveBack) first_.Release();
    if (!more_) return;
    for (TValuePiece& piece : more_->pieces) {
        for (size_t i = 0; i < piece.Count(); ++i) visit(piece.Item(i));
        if (giveBack) piece.Release();
    }
    if (giveBack) more_.reset();
}

class TMemoryKey;
using TMemoryKeys = std::vector<std::unique_ptr<TMemoryKey>, TLoadedAllocator<std::unique_ptr<TMemoryKey>>>;

class TMemoryKey {
public:
    explicit TMemoryKey(std::string_view name) : name_(name) {}
    // Keys may nest as deep as a file makes them: no walk of them recurses.
    ~TMemoryKey();
    TMemoryKey(const TMemoryKey&) = delete;
    TMemoryKey& operator=(const TMemoryKey&) = delete;
    static void* operator new(size_t size) { return LoadedRoom.Take(size); }
    static void operator delete(void* key, size_t size) noexcept { LoadedRoom.Give(key, size); }

    std::string_view Name() const { return name_.View(); }
    // The subkey of that name in any case, or nullptr.
    TMemoryKey* FindKey(std::string_view name) const;
    // The subkey of that name in any case, created at the end when missing.
    TMemoryKey& OpenOrAddKey(std::string_view name);
    // Appended as given; SortLikeWine merges names that repeat.
    void AddValue(std::string_view name, uint32_t type, std::string_view data);
    // Appends all of values, then empties it.
    void AppendValues(TPendingValueList& values);
    // Room for count more values of bytes of names and data in all: a
    // list grown value by value leaves its smaller arrays in the room.
    void ReserveValues(size_t count, size_t bytes) { values_.Reserve(count, bytes); }

    // The position of the value of that name in any case, or -1.
    long long FindValue(std::string_view name);
    const TMemoryKeys& Keys() const { return keys_; }
    const TMemoryValueList& Values() const { return values_; }

    // Wine's order for subkeys and values, of every key below too: lower-cased UTF-16
    // units; a value name given twice keeps its first spelling and its last data.
    void SortLikeWine();

    // A symbolic link (marked through its registry): opening it, or a path
    // through it, opens the key its value SymbolicLinkValue names.
    bool IsLink() const { return isLink_; }

    // Calls visit(value) for each value in order; with giveBack, once the
    // key is read, the values go back as it goes. TakeKeys hands over the
    // subkeys.
    template <typename Visit>
    void ReadValues(Visit visit, bool giveBack) {
        if (giveBack) DropValueIndex();
        values_.ForEach(visit, giveBack);
    }
    TMemoryKeys TakeKeys();

private:
    friend class TMemoryRegistry;

    void SortKeys();
    void SortValues();

    // Sixteen bytes, not std::string's 32: servers at a million values peak
    // at 132,516 KiB instead of 140,228, with 1,943 fewer page faults.
    TCompactString name_;
    TMemoryKeys keys_;
    // Each subkey's name after the one before, as Wine writes them: then a
    // new name after the last needs no search, and a look-up is a binary
    // search, without an index.
    bool keysInOrder_ = true;
    // The line that marked it is the registry's (links are rare): 8 bytes
    // less a key, the servers' peak at a million values 144.4 -> 140.2 MB.
    bool isLink_ = false;
    TMemoryValueList values_;
    // Built only for keys with many entries; most keys have a few, and
    // hold one pointer for both indexes, made with the first: 8 bytes less
    // a key (servers at a million values: peak 132,420 -> 128,644 KiB, 988
    // page faults less).
    struct TIndexes {
        std::unique_ptr<THashIndex> keys;
        std::unique_ptr<THashIndex> values;
    };
    mutable std::unique_ptr<TIndexes> indexes_;
    TIndexes& Indexes() const {
        if (!indexes_) indexes_ = std::make_unique<TIndexes>();
        return *indexes_;
    }
    void DropValueIndex() {
        if (indexes_) indexes_->values.reset();
    }
};

// Calls visit(key) for root and every key below it, each before its
// subkeys, without recursing.
template <typename Key, typename Visit>
void ForEachKey(Key& root, Visit visit) {
    std::vector<Key*> pending{&root};
    while (!pending.empty()) {
        Key* key = pending.back();
        pending.pop_back();
        visit(*key);
        for (const auto& subkey : key->Keys()) pending.push_back(subkey.get());
    }
}

class TMemoryRegistry {
public:
    TMemoryRegistry() : root_(std::make_unique<TMemoryKey>("")), otherUsers_(std::make_unique<TMemoryKey>("")) {}

    // HKEY_CURRENT_USER.
    TMemoryKey& Root() { return *root_; }
    // The keys of other users that a Wine file can make: below \REGISTRY\User,
    // beside HKEY_CURRENT_USER (only through links).
    TMemoryKey& OtherUsers() { return *otherUsers_; }
    // Back to an empty registry read from the file named so in failures.
    void Reset(std::string source);
    // The key at a relative path ("A\B"), created with its parents as needed.
    TMemoryKey& AddKeyPath(std::string_view path);
    // Marks key a symbolic link, which the file marked at line.
    void MarkLink(TMemoryKey& key, size_t line);
    // Whether the read marked a key a link (kept as they are marked, so
    // that no walk of the keys is needed; keys handed over by TakeKeys still
    // count).
    bool HasLinks() const { return !linkLines_.empty(); }
    // The file named in failures.
    const std::string& Source() const { return source_; }

    // The key at a path ("\A\B" or "A\B") as an open shows it, through
    // links; nullptr when there is none.
    TMemoryKey* FindKeyPath(std::string_view path);
    // What opening key shows: key itself, or for a link the key it names,
    // or nullptr where Wine finds none (no such key, a malformed target,
    // links nested too deep). A key outside the user's registry, which this
    // registry does not hold, is a failure.
    TMemoryKey* OpenedKey(TMemoryKey& key) { return key.IsLink() ? FollowLink(key, 1) : &key; }

private:
    TMemoryKey* FollowLink(TMemoryKey& link, int hop);

    std::unique_ptr<TMemoryKey> root_;
    std::unique_ptr<TMemoryKey> otherUsers_;
    std::string source_;
    // Where the file marked each link.
    std::unordered_map<const TMemoryKey*, size_t> linkLines_;
};

// Registry names match ignoring case as Wine folds them: each UTF-16 unit to
// lower case by Wine's own table, an unpaired surrogate as itself. The folded
// units of a name; they also give Wine's order.
std::u16string FoldRegistryName(std::string_view name);
// The same for UTF-16 units.
std::u16string FoldRegistryUnits(std::u16string_view name);
// True when name, folded, is the folded name given.
bool MatchesFolded(std::u16string_view name, std::u16string_view folded);
// The same for a UTF-8 name.
bool MatchesFoldedName(std::string_view name, std::u16string_view folded);

// Equal for names that match.
uint32_t HashRegistryName(std::string_view name);

// An index of count names, nameAt(i) the name of entry i; the first of
// names that match wins.
template <typename NameAt>
std::unique_ptr<THashIndex> BuildNameIndex(size_t count, NameAt nameAt) {
    auto index = std::make_unique<THashIndex>();
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name = nameAt(i);
        index->Insert(HashRegistryName(name), static_cast<uint32_t>(i),
                      [&](uint32_t p) { return CompareRegistryNames(nameAt(p), name) == 0; });
    }
    return index;
}

// The position of the first of count entries (nameAt(i) the name of entry
// i) whose name matches, or -1; through the index that index() holds once
// there are many (asked for only then). Names are unique ignoring case, and
// callers mostly ask with the spelling that was listed: an exact scan
// first, then one that folds.
template <typename NameAt, typename Index>
long long FindName(size_t count, NameAt nameAt, Index index, std::string_view name) {
    if (count < kMinIndexedSize) {
        for (size_t i = 0; i < count; ++i)
            if (nameAt(i) == name) return static_cast<long long>(i);
        for (size_t i = 0; i < count; ++i)
            if (CompareRegistryNames(nameAt(i), name) == 0) return static_cast<long long>(i);
        return -1;
    }
    std::unique_ptr<THashIndex>& built = index();
    if (!built) built = BuildNameIndex(count, nameAt);
    return built->Find(HashRegistryName(name), [&](uint32_t p) { return CompareRegistryNames(nameAt(p), name) == 0; });
}

// The node among nodes (each with a Name()) whose name matches, or nullptr.
template <typename Node, typename A, typename Index>
Node* FindNamed(const std::vector<std::unique_ptr<Node>, A>& nodes, Index index, std::string_view name) {
    const auto nameAt = [&](size_t i) -> std::string_view { return nodes[i]->Name(); };
    const long long i = FindName(nodes.size(), nameAt, index, name);
    return i < 0 ? nullptr : nodes[static_cast<size_t>(i)].get();
}

// Releases nodes and everything below them without recursing, however deep
// a file nests them; children(node) is a node's own list of the next level.
template <typename Nodes, typename Children>
void ReleaseWithoutRecursion(Nodes& nodes, Children children) {
    Nodes below = std::move(nodes);
    while (!below.empty()) {
        typename Nodes::value_type node = std::move(below.back());
        below.pop_back();
        for (auto& child : children(*node)) below.push_back(std::move(child));
        children(*node).clear();
    }
}

// The node of that name, created at the end when missing.
template <typename Node, typename A, typename Index>
Node& OpenOrAddNamed(std::vector<std::unique_ptr<Node>, A>& nodes, Index index, std::string_view name) {
    if (nodes.size() < kMinIndexedSize) {
        if (Node* node = FindNamed(nodes, index, name)) return *node;
    } else {
        // The name is hashed once, for the look-up and for the new entry.
        const auto nameAt = [&](size_t i) -> std::string_view { return nodes[i]->Name(); };
        std::unique_ptr<THashIndex>& built = index();
        if (!built) built = BuildNameIndex(nodes.size(), nameAt);
        const uint32_t hash = HashRegistryName(name);
        const long long i = built->Find(hash, [&](uint32_t p) { return CompareRegistryNames(nameAt(p), name) == 0; });
        if (i >= 0) return *nodes[static_cast<size_t>(i)];
        built->Insert(hash, static_cast<uint32_t>(nodes.size()), [](uint32_t) { return false; });
    }
    return *nodes.emplace_back(std::make_unique<Node>(name));
}

// Wine's server gives up on look-ups nested deeper, as a chain of links
// makes them (checked: 32 links in a row are followed, 33 are not).
inline constexpr int kMaxLinkHops = 32;

// HKEY_CURRENT_USER's key below \REGISTRY\User in Wine.
inline constexpr std::string_view kWineUserSid = "S-1-5-21-0-0-0-1000";

// Where a link's target lies, from the UTF-16 units of its SymbolicLinkValue:
// below HKEY_CURRENT_USER, below another user's key (one that Wine's user
// registry does not hold, as \REGISTRY\User\.Default is held elsewhere),
// outside the users' keys, or nowhere Wine finds a key.
struct TLinkTarget {
    enum { kUser, kOtherUser, kElsewhere, kNowhere } where = kNowhere;
    // Below HKEY_CURRENT_USER for kUser; below \REGISTRY\User for kOtherUser.
    std::vector<std::u16string> path;
};
TLinkTarget ParseLinkTarget(std::u16string_view target);

// The types whose data is UTF-16 text in the registry; this registry holds
// it as UTF-8 (see AppendUtf16AsUtf8), as the reads deliver it.
inline bool IsUtf16TextType(uint32_t type) { return type == REG_SZ_ || type == REG_EXPAND_SZ_ || type == REG_MULTI_SZ_; }

// The UTF-16 units of a value's data as the registry holds them.
std::u16string ValueUnits(const TMemoryValue& value);

}  // namespace qmr
