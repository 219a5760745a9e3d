// The in-memory model of the exported settings: named keys holding ordered
// subkeys and ordered text values. Names are found ignoring the case of ASCII
// letters, the first match winning; entries keep the order they were added
// in until the tree is sorted.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/block_room.h"
#include "platform/compact_string.h"
#include "platform/hash_index.h"
#include "platform/object_list.h"
#include "platform/strings.h"

namespace qmr {

template <typename T>
class TqmrSettingList;

// Where the settings tree's entries and lists take their room. The lists
// too: from the allocator, they cut the loaded registry's released memory
// into pieces no block fits (servers at 1,000,000 values 222 MiB, not 134.7).
extern TBlockRoom SettingRoom;
// The keys' own.
extern TBlockRoom KeyRoom;

template <typename U>
using TSettingAllocator = TRoomAllocator<U, SettingRoom>;

class TqmrSetting {
public:
    explicit TqmrSetting(std::string_view name) : name_(name) {}
    TqmrSetting(const TqmrSetting&) = delete;
    TqmrSetting& operator=(const TqmrSetting&) = delete;

    std::string_view Name() const { return name_; }

    // Keys and values are made and released by the million in a large
    // export: they take their room from blocks of the tree's own, filled in
    // the order they are made, and each block goes back whole once all it
    // held are released.
    static void* operator new(size_t size) { return SettingRoom.Take(size); }
    static void operator delete(void* entry, size_t size) noexcept { SettingRoom.Give(entry, size); }

private:
    // The list that holds an entry indexes its name, so only the list
    // changes it.
    template <typename T>
    friend class TqmrSettingList;
    friend int CompareSettingNames(const TqmrSetting& item1, const TqmrSetting& item2);

    TCompactString name_;
};

class TqmrValue : public TqmrSetting {
public:
    // Empty data: what a list that finds or adds by name makes.
    explicit TqmrValue(std::string_view name) : TqmrSetting(name) {}
    TqmrValue(std::string_view name, std::string_view data) : TqmrSetting(name), Data(data) {}
    TqmrValue(std::string_view name, TCompactString&& data) : TqmrSetting(name), Data(std::move(data)) {}
    // The data as make() returns it, made where the value keeps it.
    template <typename MakeData>
        requires std::is_invocable_r_v<TCompactString, MakeData>
    TqmrValue(std::string_view name, MakeData make) : TqmrSetting(name), Data(make()) {}
    TCompactString Data;
};

class TqmrKey;

// An owning list of settings, typed, that finds names ignoring ASCII case.
// Every change goes through it, so that its index of names never falls
// behind.
template <typename T>
class TqmrSettingList {
public:
    int Add(std::unique_ptr<T> item) { return items_.Add(std::move(item)); }
    int Count() const { return items_.Count(); }
    const T& Items(int index) const { return items_.Items(index); }
    T& Items(int index) { return items_.Items(index); }
    void Reserve(size_t n) { items_.Reserve(n); }
    const std::unique_ptr<T>* begin() const { return items_.begin(); }
    const std::unique_ptr<T>* end() const { return items_.end(); }

    // The index of the first entry whose name matches, or -1.
    int IndexOfName(std::string_view name) const;
    // The same, or where a new entry of that name is added when none
    // matches: a large list hashes the name once for both.
    int IndexOfNameOrAdd(std::string_view name);

    // Adds an entry that no list holds under a new name.
    int AddRenamed(std::unique_ptr<T> item, std::string_view name) {
        item->name_ = name;
        return Add(std::move(item));
    }
    void Rename(int index, std::string_view name) {
        T& item = Items(index);
        index_.reset();
        item.name_ = name;
    }
    // Releases every entry, last first.
    void Clear() {
        index_.reset();
        items_.Clear();
    }
    // Empties the list first to last, handing each entry to f and releasing
    // it at once; what f leaves when it fails is released last first, as by
    // Clear.
    template <typename F>
    void ReleaseEach(F f) {
        index_.reset();
        TEntries entries = items_.TakeItems();
        struct LastFirst {
            TEntries& entries;
            ~LastFirst() {
                while (!entries.empty()) entries.pop_back();
            }
        } release{entries};
        // Entries asked for from memory ahead of f: the shared titles' export at 1,000,000 values 24.4 -> 20.7 ms
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            if (entries.end() - entry > kAhead) __builtin_prefetch(entry[kAhead].get());
            f(**entry);
            entry->reset();
        }
    }
    // The same, handing f each entry's name too, taken out of the entry
    // (which then has none): the export moves the names into the document
    // instead of copying them: broad at 100,000 values 164.72M -> 163.60M
    // instructions, servers 234.87M -> 233.00M.
    template <typename F>
    void ReleaseEachWithName(F f) {
        ReleaseEach([&f](T& entry) { f(entry, std::move(entry.name_)); });
    }
    // Empties the list, handing its entries to the caller in their order.
    std::vector<std::unique_ptr<T>> TakeItems() {
        index_.reset();
        TEntries entries = items_.TakeItems();
        return std::vector<std::unique_ptr<T>>(std::make_move_iterator(entries.begin()),
                                               std::make_move_iterator(entries.end()));
    }
    // Stable, by CompareSettingNames.
    void SortByName();

private:
    // Large lists are searched through an index of their names, ASCII case
    // folded, to the first position holding each: extended while the list
    // only grows, dropped by any other change and built again when needed.
    void UpdateIndex() const;
    int ScanForName(std::string_view name) const {
        for (int i = 0; i < Count(); ++i)
            if (SameTextAscii(Items(i).Name(), name)) return i;
        return -1;
    }

    static constexpr std::ptrdiff_t kAhead = 8;

    struct TNameIndex {
        THashIndex positions;
        int count = 0;
    };

    using TEntries = std::vector<std::unique_ptr<T>, TSettingAllocator<std::unique_ptr<T>>>;

    TObjectList<T, TSettingAllocator<std::unique_ptr<T>>> items_;
    mutable std::unique_ptr<TNameIndex> index_;
};

class TqmrKeys : public TqmrSettingList<TqmrKey> {};
class TqmrValues : public TqmrSettingList<TqmrValue> {};

int CompareSettingNames(const TqmrSetting& item1, const TqmrSetting& item2);

class TqmrKey : public TqmrSetting {
public:
    explicit TqmrKey(std::string_view name) : TqmrSetting(name) {}
    ~TqmrKey();
    // Keys packed in a room of their own, away from their values and lists:
    // the sort of a million tools 106.6 -> 70.0 ms (the same instructions).
    static void* operator new(size_t size) { return KeyRoom.Take(size); }
    static void operator delete(void* entry, size_t size) noexcept { KeyRoom.Give(entry, size); }

    TqmrKey& AddKey(std::string_view name);
    void AddValue(std::string_view name, std::string_view data);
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
