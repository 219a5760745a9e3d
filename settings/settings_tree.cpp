#include "settings/settings_tree.h"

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

}  // namespace

template <typename T>
int TqmrSettingList<T>::IndexOfName(std::string_view name) const {
    if (static_cast<size_t>(Count()) < kMinIndexedSize) {
        for (int i = 0; i < Count(); ++i)
            if (SameTextAscii(Items(i).Name(), name)) return i;
        return -1;
    }
    UpdateIndex();
    return static_cast<int>(index_->positions.Find(HashNameIgnoringAsciiCase(name), [&](uint32_t position) {
        return SameTextAscii(Items(static_cast<int>(position)).Name(), name);
    }));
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
    Keys.Sort(CompareSettingNames);
    Values.Sort(CompareSettingNames);
    for (const auto& key : Keys) key->Sort();
}

}  // namespace qmr
