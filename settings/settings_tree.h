// The in-memory model of the exported settings: named keys holding ordered
// subkeys and ordered text values. Names are found ignoring the case of ASCII
// letters, the first match winning; entries keep the order they were added
// in until the tree is sorted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hash_index.h"
#include "platform/object_list.h"

namespace qmr {

class TqmrSetting {
public:
    explicit TqmrSetting(std::string name) : Name(std::move(name)) {}
    std::string Name;
};

class TqmrValue : public TqmrSetting {
public:
    TqmrValue(std::string name, std::string data) : TqmrSetting(std::move(name)), Data(std::move(data)) {}
    std::string Data;
};

class TqmrKey;

// A list of settings that finds names ignoring ASCII case.
template <typename T>
class TqmrSettingList : public TObjectList<T> {
public:
    // The index of the first entry whose name matches, or -1.
    int IndexOfName(std::string_view name) const;
    // Look-ups must see a changed name, so names change only through here.
    void Rename(int index, std::string name) {
        this->Items(index).Name = std::move(name);
        index_.reset();
    }
    void Clear() {
        index_.reset();
        TObjectList<T>::Clear();
    }
    template <typename Compare>
    void Sort(Compare compare) {
        index_.reset();
        TObjectList<T>::Sort(compare);
    }

private:
    // Large lists are searched through an index of their names, ASCII case
    // folded, to the first position holding each: extended while the list
    // only grows, dropped by any other change and built again when needed.
    void UpdateIndex() const;

    struct TNameIndex {
        THashIndex positions;
        int count = 0;
    };

    mutable std::unique_ptr<TNameIndex> index_;
};

class TqmrKeys : public TqmrSettingList<TqmrKey> {};
class TqmrValues : public TqmrSettingList<TqmrValue> {};

int CompareSettingNames(const TqmrSetting& item1, const TqmrSetting& item2);

class TqmrKey : public TqmrSetting {
public:
    explicit TqmrKey(std::string name);
    ~TqmrKey();

    TqmrKey& AddKey(std::string name);
    void AddValue(std::string name, std::string data);
    void GetKeyNames(std::vector<std::string>& list) const;
    std::string ReadString(std::string_view name) const;
    int32_t ReadInteger(std::string_view name) const;
    bool ValueExists(std::string_view name) const;
    void Sort();

    TqmrKeys Keys;
    TqmrValues Values;
};

// The root of the settings tree, created and released by the run.
extern std::unique_ptr<TqmrKey> RootKey;

}  // namespace qmr
