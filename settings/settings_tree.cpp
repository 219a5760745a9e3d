#include "settings/settings_tree.h"

#include <bit>
#include <cstring>

#include "platform/block_room.h"
#include "platform/strings.h"

namespace qmr {

// Constant-initialised and defined first: there before any entry, released
// after the last.
constinit TBlockRoom SettingRoom;
constinit TBlockRoom KeyRoom;

std::unique_ptr<TqmrKey> RootKey;

namespace {

uint32_t HashNameIgnoringAsciiCase(std::string_view name) {
    THashState hash = HashStart();
    for (char c : name) hash = HashStep(hash, static_cast<unsigned char>(UpCaseAscii(c)));
    return HashFinish(hash);
}

// The first fifteen bytes of a name folded, zero after its end, then its
// size up to 16: two names whose keys differ are in the order of their keys,
// and equal keys below 16 mean equal names.
struct TNameKey {
    uint64_t high;
    uint64_t low;
};

// Eight bytes, the first most significant, a-z made A-Z, all at once.
uint64_t FoldedWord(const char* at) {
    uint64_t word = 0;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    constexpr uint64_t kHigh = 0x8080808080808080;
    const uint64_t low7 = word & ~kHigh;
    // Each byte's top bit: at least 'a', above 'z', without carries.
    const uint64_t lower = (low7 + 0x1F1F1F1F1F1F1F1F) & ~(low7 + 0x0505050505050505) & ~word & kHigh;
    return word - (lower >> 2);
}

// Both words at once rather than a byte at a time: the shared titles' sort
// at 100,000 values 26.2M -> 24.6M instructions, the tools sort 12.2M -> 11.0M.
TNameKey FoldedNameKey(std::string_view name) {
    char bytes[16] = {};
    TCompactString::CopyShort(bytes, name.data(), name.size() < 15 ? name.size() : 15);
    return {FoldedWord(bytes), FoldedWord(bytes + 8) | (name.size() < 16 ? name.size() : 16)};
}

struct TKeyedNameBefore {
    template <typename Keyed>
    bool operator()(const Keyed& a, const Keyed& b) const {
        if (a.first.high != b.first.high) return a.first.high < b.first.high;
        if (a.first.low != b.first.low) return a.first.low < b.first.low;
        return (a.first.low & 0xFF) == 16 && CompareSettingNames(*a.second, *b.second) < 0;
    }
};

}  // namespace

template <typename T>
int TqmrSettingList<T>::IndexOfName(std::string_view name) const {
    if (static_cast<size_t>(Count()) < kMinIndexedSize) return ScanForName(name);
    UpdateIndex();
    return static_cast<int>(index_->positions.Find(HashNameIgnoringAsciiCase(name), [&](uint32_t position) {
        return SameTextAscii(Items(static_cast<int>(position)).Name(), name);
    }));
}

template <typename T>
int TqmrSettingList<T>::IndexOfNameOrAdd(std::string_view name) {
    if (static_cast<size_t>(Count()) < kMinIndexedSize) {
        const int i = ScanForName(name);
        return i >= 0 ? i : Add(std::make_unique<T>(name));
    }
    UpdateIndex();
    const uint32_t hash = HashNameIgnoringAsciiCase(name);
    const auto same = [&](uint32_t position) { return SameTextAscii(Items(static_cast<int>(position)).Name(), name); };
    const long long found = index_->positions.Find(hash, same);
    if (found >= 0) return static_cast<int>(found);
    const int added = Add(std::make_unique<T>(name));
    index_->positions.Insert(hash, static_cast<uint32_t>(added), same);
    ++index_->count;
    return added;
}

template <typename T>
void TqmrSettingList<T>::UpdateIndex() const {
    if (!index_) index_ = std::make_unique<TNameIndex>();
    for (; index_->count < Count(); ++index_->count) {
        const std::string_view name = Items(index_->count).Name();
        index_->positions.Insert(HashNameIgnoringAsciiCase(name), static_cast<uint32_t>(index_->count),
                                 [&](uint32_t position) {
                                     return SameTextAscii(Items(static_cast<int>(position)).Name(), name);
                                 });
    }
}

// Long lists by folded keys, not names: titles -11.2%, tools -3.5% instructions at 100,000 values
template <typename T>
void TqmrSettingList<T>::SortByName() {
    if (Count() < 2) return;
    index_.reset();
    items_.SortByKey([](const T& a, const T& b) { return CompareSettingNames(a, b); },
                     [](const T& item) { return FoldedNameKey(item.Name()); }, TKeyedNameBefore{});
}

template class TqmrSettingList<TqmrKey>;
template class TqmrSettingList<TqmrValue>;

int CompareSettingNames(const TqmrSetting& item1, const TqmrSetting& item2) {
    return CompareTextAscii(item1.Name(), item2.Name());
}

TqmrKey::TqmrKey(std::string_view name) : TqmrSetting(name) {}

// Subkeys go before values, each list last entry first.
TqmrKey::~TqmrKey() {
    Keys.Clear();
    Values.Clear();
}

TqmrKey& TqmrKey::AddKey(std::string_view name) { return Keys.Items(Keys.Add(std::make_unique<TqmrKey>(name))); }

void TqmrKey::AddValue(std::string_view name, std::string_view data) {
    Values.Add(std::make_unique<TqmrValue>(name, data));
}

void TqmrKey::GetKeyNames(std::vector<std::string>& list) const {
    list.clear();
    list.reserve(static_cast<size_t>(Keys.Count()));
    for (const auto& key : Keys) list.emplace_back(key->Name());
}

std::string TqmrKey::ReadString(std::string_view name) const {
    const int i = Values.IndexOfName(name);
    return i < 0 ? std::string() : Values.Items(i).Data.Str();
}

int32_t TqmrKey::ReadInteger(std::string_view name) const {
    const int i = Values.IndexOfName(name);
    return i < 0 ? 0 : StrToInt(Values.Items(i).Data);
}

bool TqmrKey::ValueExists(std::string_view name) const { return Values.IndexOfName(name) >= 0; }

void TqmrKey::Sort() {
    Keys.SortByName();
    Values.SortByName();
    for (const auto& key : Keys) key->Sort();
}

}  // namespace qmr
