// The owning, ordered list that every list of the system is built on.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/failures.h"

namespace qmr {

[[noreturn]] void RaiseListIndexError(long long index);

template <typename T>
class TObjectList {
public:
    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    ~TObjectList() { Clear(); }

    int Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return static_cast<int>(items_.size()) - 1;
    }
    int Count() const { return static_cast<int>(items_.size()); }

    T& Items(int index) const {
        if (index < 0 || index >= Count()) RaiseListIndexError(index);
        return *items_[static_cast<size_t>(index)];
    }
    T& Last() const { return Items(Count() - 1); }

    // Releases the items last first, as the library's list does.
    void Clear() {
        while (!items_.empty()) items_.pop_back();
    }

    // Stable: entries that compare equal keep their order. Lists mostly come
    // in order already, and then one pass over them is all it costs.
    template <typename Compare>
    void Sort(Compare compare) {
        const auto before = [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
            return compare(*a, *b) < 0;
        };
        if (std::is_sorted(items_.begin(), items_.end(), before)) return;
        std::stable_sort(items_.begin(), items_.end(), before);
    }

    void Reserve(size_t n) { items_.reserve(n); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace qmr
