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

namespace {

// The first n bytes, up to eight, of a little-endian word.
uint64_t LowBytes(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }

// Where the first n bytes (at most fifteen) of two blocks of sixteen first
// differ, or n; the bytes past n are not looked at.
size_t FirstDifference(const char* a, const char* b, size_t n) {
    uint64_t a0 = 0, b0 = 0, a1 = 0, b1 = 0;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    if (const uint64_t d = (a0 ^ b0) & LowBytes(n)) return static_cast<size_t>(std::countr_zero(d)) / 8;
    if (n <= 8) return n;
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b1, b + 8, 8);
    if (const uint64_t d = (a1 ^ b1) & LowBytes(n - 8)) return 8 + static_cast<size_t>(std::countr_zero(d)) / 8;
    return n;
}

}  // namespace

// Two names held in place: the first byte that differs found a word at a
// time, and only a difference of case compared byte by byte: at 100,000
// values titles 145.50M -> 142.80M instructions, sections 215.71M -> 213.26M
// (broad +0.1%, servers +0.2%, tools +0.1%); the shared titles' sort at
// 1,000,000 values 9.0 -> 7.4 ms.
int CompareSettingNames(const TqmrSetting& item1, const TqmrSetting& item2) {
    const char* a = item1.name_.PlaceBlock();
    const char* b = item2.name_.PlaceBlock();
    if constexpr (std::endian::native == std::endian::little) {
        if (a != nullptr && b != nullptr) {
            const size_t na = static_cast<size_t>(a[15]), nb = static_cast<size_t>(b[15]);
            const size_t i = FirstDifference(a, b, na < nb ? na : nb);
            if (i == (na < nb ? na : nb)) return na == nb ? 0 : (na < nb ? -1 : 1);
            const int ca = static_cast<unsigned char>(UpCaseAscii(a[i]));
            const int cb = static_cast<unsigned char>(UpCaseAscii(b[i]));
            if (ca != cb) return ca - cb;
        }
    }
    return CompareTextAscii(item1.Name(), item2.Name());
}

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
