#include "loaded/memory_registry.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/failures.h"
#include "platform/text_encoding.h"
#include "loaded/wine_case_table.h"

namespace qmr {

// Constant-initialised: there before any key, released after the last.
constinit TBlockRoom LoadedRoom;

namespace {

// HKEY_CURRENT_USER in Wine's object names, folded: \REGISTRY\User\<its fixed SID>.
constexpr std::u16string_view kRegistryDirectory = u"registry";
constexpr std::u16string_view kUsersKey = u"user";
constexpr std::u16string_view kWineUserSidFolded = u"s-1-5-21-0-0-0-1000";
constexpr std::u16string_view kDefaultUser = u".default";

}  // namespace

std::u16string FoldRegistryUnits(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = WineLowerCase(unit);
    return folded;
}

bool MatchesFolded(std::u16string_view name, std::u16string_view folded) {
    if (name.size() != folded.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (WineLowerCase(name[i]) != folded[i]) return false;
    return true;
}

bool MatchesFoldedName(std::string_view name, std::u16string_view folded) {
    // ASCII folded in place, not converted first: converting took the .reg
    // export of 100,000 values 5% more instructions (1,248M against 1,185M).
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) return MatchesFolded(Utf8ToUtf16(name), folded);
        if (i >= folded.size() || WineLowerCase(c) != folded[i]) return false;
    }
    return name.size() == folded.size();
}

std::u16string FoldRegistryName(std::string_view name) { return FoldRegistryUnits(Utf8ToUtf16(name)); }

namespace {

// Out of line, so that the comparison of ASCII names saves no registers and
// takes no frame: reading sections -2.6M instructions, broad -0.8M.
[[gnu::noinline]] int CompareFolded(std::string_view a, std::string_view b) {
    return FoldRegistryName(a).compare(FoldRegistryName(b));
}

}  // namespace

// ASCII compared byte by byte, not folded whole (with the hash below): 17-110% of the instructions.
int CompareRegistryNames(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    // Eight bytes at a time while they are the same ASCII: reading tools 106M -> 101M instructions (sections +1%).
    for (uint64_t x = 0, y = 0; i + 8 <= common; i += 8) {
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y || (x & 0x8080808080808080) != 0) break;
    }
    for (; i < common; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        // Names that sort near each other share most of their bytes.
        if (ca == cb && ca < 0x80) continue;
        // Everything before is ASCII, so i is a character boundary in both.
        if ((ca | cb) >= 0x80) return CompareFolded(a.substr(i), b.substr(i));
        const int la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const int lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb) return la - lb;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

uint32_t HashRegistryName(std::string_view name) {
    THashState hash = HashStart();
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        for (char c : name) hash = HashStep(hash, static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else {
        for (char16_t unit : FoldRegistryName(name)) hash = HashStep(hash, unit);
    }
    return HashFinish(hash);
}

// As Wine's object look-up takes the path: "\REGISTRY" is an object
// directory, after which exactly one backslash leads to the keys; between
// and after key names any number of backslashes.
TLinkTarget ParseLinkTarget(std::u16string_view target) {
    TLinkTarget result;
    if (target.empty() || target[0] != u'\\') return result;
    size_t end = std::min(target.find(u'\\', 1), target.size());
    if (!MatchesFolded(target.substr(1, end - 1), kRegistryDirectory)) return result;
    if (end + 1 < target.size() && target[end + 1] == u'\\') return result;
    std::vector<std::u16string> keys;
    ForEachPathComponent(target.substr(std::min(end + 1, target.size())),
                         [&](std::u16string_view key) { keys.emplace_back(key); });
    result.where = TLinkTarget::kElsewhere;
    if (keys.size() < 2 || !MatchesFolded(keys[0], kUsersKey) || MatchesFolded(keys[1], kDefaultUser)) return result;
    if (MatchesFolded(keys[1], kWineUserSidFolded)) {
        result.where = TLinkTarget::kUser;
        result.path.assign(keys.begin() + 2, keys.end());
    } else {
        result.where = TLinkTarget::kOtherUser;
        result.path.assign(keys.begin() + 1, keys.end());
    }
    return result;
}

std::u16string ValueUnits(const TMemoryValue& value) {
    return IsUtf16TextType(value.type) ? Utf8ToUtf16(value.data) : Utf16LeUnits(value.data);
}

namespace {

// Exact room for the first batch, which is all a key gets from a file that
// Wine wrote; doubling for further ones, so that a key given in many
// sections costs no more than one.
template <typename Container>
void MakeRoom(Container& container, size_t needed) {
    if (needed <= container.capacity()) return;
    container.reserve(container.empty() ? needed : std::max(needed, 2 * container.capacity()));
}

}  // namespace

TMemoryKey* TMemoryKey::FindKey(std::string_view name) const {
    if (!keysInOrder_) return FindNamed(keys_, [this]() -> auto& { return Indexes().keys; }, name);
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), name, [](const auto& key, std::string_view sought) {
        return CompareRegistryNames(key->Name(), sought) < 0;
    });
    return at != keys_.end() && CompareRegistryNames((*at)->Name(), name) == 0 ? at->get() : nullptr;
}

TMemoryKey& TMemoryKey::OpenOrAddKey(std::string_view name) {
    // Keys in order keep no index (FindKey), so there is none to add to.
    if (keysInOrder_ && (keys_.empty() || CompareRegistryNames(keys_.back()->Name(), name) < 0))
        return *keys_.emplace_back(std::make_unique<TMemoryKey>(name));
    if (keysInOrder_) {
        if (TMemoryKey* key = FindKey(name)) return *key;
        keysInOrder_ = false;
    }
    return OpenOrAddNamed(keys_, [this]() -> auto& { return Indexes().keys; }, name);
}

template <typename TText, typename TSlots>
uint32_t TValueListOf<TText, TSlots>::Store(std::string_view bytes) {
    if (text_.size() + bytes.size() > UINT32_MAX) throw std::bad_alloc();
    const auto at = static_cast<uint32_t>(text_.size());
    text_.append(bytes);
    return at;
}

template <typename TText, typename TSlots>
bool TValueListOf<TText, TSlots>::Before(const TSlot& a, const TSlot& b) const {
    return CompareRegistryNames(View(a.nameAt, a.nameSize), View(b.nameAt, b.nameSize)) < 0;
}

template <typename TText, typename TSlots>
void TValueListOf<TText, TSlots>::Add(std::string_view name, uint32_t type, std::string_view data) {
    if (inOrder_ && !slots_.empty()) inOrder_ = CompareRegistryNames(Name(slots_.size() - 1), name) < 0;
    const uint32_t nameAt = Store(name);
    const uint32_t dataAt = Store(data);
    slots_.push_back({nameAt, static_cast<uint32_t>(name.size()), dataAt, static_cast<uint32_t>(data.size()), type});
}

template <typename TText, typename TSlots>
TMemoryValue TValueListOf<TText, TSlots>::Item(size_t index) const {
    const TSlot& slot = slots_[index];
    return {View(slot.nameAt, slot.nameSize), View(slot.dataAt, slot.dataSize), slot.type};
}

template <typename TText, typename TSlots>
template <typename Other>
void TValueListOf<TText, TSlots>::Append(const Other& other) {
    if (text_.size() + other.text_.size() > UINT32_MAX) throw std::bad_alloc();
    const auto shift = static_cast<uint32_t>(text_.size());
    if (inOrder_ && !slots_.empty() && other.Count() != 0)
        inOrder_ = CompareRegistryNames(Name(slots_.size() - 1), other.Name(0)) < 0;
    inOrder_ = inOrder_ && other.inOrder_;
    MakeRoom(text_, text_.size() + other.text_.size());
    text_.append(other.text_);
    MakeRoom(slots_, slots_.size() + other.slots_.size());
    for (TSlot slot : other.slots_) {
        slot.nameAt += shift;
        slot.dataAt += shift;
        slots_.push_back(slot);
    }
}

template <typename TText, typename TSlots>
template <typename Other>
void TValueListOf<TText, TSlots>::Assign(const Other& other) {
    text_.reserve(other.text_.size());
    text_.append(other.text_);
    slots_.assign(other.slots_.begin(), other.slots_.end());
    inOrder_ = other.inOrder_;
}

template <typename TText, typename TSlots>
void TValueListOf<TText, TSlots>::Reserve(size_t count, size_t bytes) {
    text_.reserve(text_.size() + bytes);
    slots_.reserve(slots_.size() + count);
}

template <typename TText, typename TSlots>
void TValueListOf<TText, TSlots>::Clear() {
    text_.clear();
    slots_.clear();
    inOrder_ = true;
}

template <typename TText, typename TSlots>
void TValueListOf<TText, TSlots>::Release() {
    text_.clear();
    text_.shrink_to_fit();
    slots_ = TSlots();
    inOrder_ = true;
}

// The slots themselves are sorted, not folded copies of the names: for a
// million values in one key, parsing 642 -> 413 ms and its peak 176 -> 128 MB.
template <typename TText, typename TSlots>
void TValueListOf<TText, TSlots>::SortLikeWine() {
    if (inOrder_) return;
    MergeRuns();
    size_t kept = 0;
    for (size_t i = 1; i < slots_.size(); ++i) {
        TSlot& last = slots_[kept];
        const TSlot& slot = slots_[i];
        if (Before(last, slot)) {
            slots_[++kept] = slot;
        } else {
            // The same name again: the later data replaces the earlier.
            last.type = slot.type;
            last.dataAt = slot.dataAt;
            last.dataSize = slot.dataSize;
        }
    }
    slots_.resize(kept + 1);
    inOrder_ = true;
}

// A stable sort that merges the runs already in order: a key given in one
// section a value, its names in no order, has a few long runs (100,000
// values: 112M -> 35M instructions against std::stable_sort).
template <typename TText, typename TSlots>
void TValueListOf<TText, TSlots>::MergeRuns() {
    const auto before = [this](const TSlot& a, const TSlot& b) { return Before(a, b); };
    std::vector<size_t> bounds{0};
    for (size_t i = 1; i < slots_.size(); ++i)
        if (before(slots_[i], slots_[i - 1])) bounds.push_back(i);
    bounds.push_back(slots_.size());
    while (bounds.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t k = 2; k < bounds.size(); k += 2) {
            std::inplace_merge(slots_.begin() + static_cast<std::ptrdiff_t>(bounds[k - 2]),
                               slots_.begin() + static_cast<std::ptrdiff_t>(bounds[k - 1]),
                               slots_.begin() + static_cast<std::ptrdiff_t>(bounds[k]), before);
            merged.push_back(bounds[k]);
        }
        if (bounds.size() % 2 == 0) merged.push_back(bounds.back());
        bounds = std::move(merged);
    }
}

void TMemoryKey::AddValue(std::string_view name, uint32_t type, std::string_view data) {
    DropValueIndex();
    values_.Add(name, type, data);
}

template class TValueListOf<std::string, std::vector<TMemoryValueSlot>>;
template class TValueListOf<std::basic_string<char, std::char_traits<char>, TLoadedAllocator<char>>,
                            std::vector<TMemoryValueSlot, TLoadedAllocator<TMemoryValueSlot>>>;
template void TValuePiece::Append(const TPendingValueList&);
template void TValuePiece::Assign(const TPendingValueList&);

const TValuePiece& TMemoryValueList::PieceOf(size_t& index) const {
    if (!more_ || index < first_.Count()) return first_;
    const auto& starts = more_->starts;
    const auto at = std::upper_bound(starts.begin(), starts.end(), index) - 1;
    index -= *at;
    return more_->pieces[static_cast<size_t>(at - starts.begin())];
}

TMemoryValue TMemoryValueList::Item(size_t index) const {
    const TValuePiece& piece = PieceOf(index);
    return piece.Item(index);
}

std::string_view TMemoryValueList::Name(size_t index) const {
    const TValuePiece& piece = PieceOf(index);
    return piece.Name(index);
}

void TMemoryValueList::Add(std::string_view name, uint32_t type, std::string_view data) {
    Last().Add(name, type, data);
}

void TMemoryValueList::AddPiece(const TPendingValueList& values) {
    const size_t count = Count();
    if (!more_) more_ = std::make_unique<TMorePieces>();
    more_->inOrder = more_->inOrder && CompareRegistryNames(Name(count - 1), values.Name(0)) < 0;
    more_->starts.push_back(count);
    more_->pieces.emplace_back().Assign(values);
}

bool TMemoryValueList::MoreInOrder() const {
    return more_->inOrder && std::all_of(more_->pieces.begin(), more_->pieces.end(),
                                         [](const TValuePiece& piece) { return piece.InOrder(); });
}

void TMemoryValueList::SortLikeWine() {
    if (InOrder()) return;
    Join();
    first_.SortLikeWine();
}

// The pieces as one, to be sorted: only a key given a piece at a time and out of order.
void TMemoryValueList::Join() {
    if (!more_) return;
    size_t bytes = 0;
    for (const TValuePiece& piece : more_->pieces) bytes += piece.TextSize();
    first_.Reserve(Count() - first_.Count(), bytes);
    for (TValuePiece& piece : more_->pieces) {
        first_.Append(piece);
        piece.Release();
    }
    more_.reset();
}

void TMemoryKey::AppendValues(TPendingValueList& values) {
    DropValueIndex();
    values_.Append(values);
    values.Clear();
}

long long TMemoryKey::FindValue(std::string_view name) {
    // An accessor queries every value by name several times: keys with many
    // values must not be scanned for each query.
    return FindName(
        values_.Count(), [&](size_t i) { return values_.Name(i); }, [this]() -> auto& { return Indexes().values; }, name);
}

TMemoryKeys TMemoryKey::TakeKeys() {
    if (indexes_) indexes_->keys.reset();
    keysInOrder_ = true;
    return std::move(keys_);
}

TMemoryKey::~TMemoryKey() {
    ReleaseWithoutRecursion(keys_, [](TMemoryKey& key) -> auto& { return key.keys_; });
}

void TMemoryKey::SortLikeWine() {
    ForEachKey(*this, [](TMemoryKey& key) {
        key.SortKeys();
        key.SortValues();
    });
}

// Wine writes its files in order, so the common case is nothing to do (OpenOrAddKey keeps track).
void TMemoryKey::SortKeys() {
    if (keysInOrder_) return;
    std::sort(keys_.begin(), keys_.end(),
              [](const auto& a, const auto& b) { return CompareRegistryNames(a->Name(), b->Name()) < 0; });
    if (indexes_) indexes_->keys.reset();
    keysInOrder_ = true;
}

void TMemoryKey::SortValues() {
    if (values_.InOrder()) return;
    DropValueIndex();
    values_.SortLikeWine();
}

TMemoryKey& TMemoryRegistry::AddKeyPath(std::string_view path) {
    TMemoryKey* key = root_.get();
    ForEachPathComponent(path, [&](std::string_view name) { key = &key->OpenOrAddKey(name); });
    return *key;
}

void TMemoryRegistry::Reset(std::string source) {
    root_ = std::make_unique<TMemoryKey>("");
    otherUsers_ = std::make_unique<TMemoryKey>("");
    source_ = std::move(source);
    linkLines_.clear();
}

void TMemoryRegistry::MarkLink(TMemoryKey& key, size_t line) {
    key.isLink_ = true;
    linkLines_[&key] = line;
}

TMemoryKey* TMemoryRegistry::FollowLink(TMemoryKey& link, int hop) {
    if (hop > kMaxLinkHops) return nullptr;
    const long long at = link.FindValue("SymbolicLinkValue");
    if (at < 0) return nullptr;
    const std::u16string units = ValueUnits(link.Values().Item(static_cast<size_t>(at)));
    const TLinkTarget target = ParseLinkTarget(units);
    if (target.where == TLinkTarget::kElsewhere) {
        // A target stored with its terminating NUL is shown without it.
        std::u16string_view shown(units);
        while (!shown.empty() && shown.back() == u'\0') shown.remove_suffix(1);
        std::string text;
        AppendUtf16AsUtf8(shown, text);
        throw ERegistryException("Registry file \"" + source_ + "\", line " + std::to_string(linkLines_.at(&link)) +
                                 ": the link \"" + std::string(link.Name()) + "\" names \"" + SanitizeUtf8(text) +
                                 "\", outside the user's registry, which is not read");
    }
    if (target.where == TLinkTarget::kNowhere) return nullptr;
    TMemoryKey* key = target.where == TLinkTarget::kUser ? root_.get() : otherUsers_.get();
    std::string name;
    for (const std::u16string& component : target.path) {
        name.clear();
        AppendUtf16AsUtf8(component, name);
        key = key->FindKey(name);
        if (key != nullptr && key->IsLink()) key = FollowLink(*key, hop + 1);
        if (key == nullptr) return nullptr;
    }
    return key;
}

TMemoryKey* TMemoryRegistry::FindKeyPath(std::string_view path) {
    TMemoryKey* key = root_.get();
    ForEachPathComponent(path, [&](std::string_view name) {
        if (key != nullptr) key = key->FindKey(name);
        if (key != nullptr) key = OpenedKey(*key);
    });
    return key;
}

}  // namespace qmr
