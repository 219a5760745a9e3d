// The owning, ordered list that every list of the system is built on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/failures.h"

namespace qmr {

[[noreturn]] void RaiseListIndexError(long long index);

// A pointer and two 32-bit counts, 8 bytes less than a vector: every element
// of the document has a list, and this keeps a tenth off a large document.
template <typename T>
class TObjectList {
public:
    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    ~TObjectList() { Clear(); }

    int Add(std::unique_ptr<T> item) {
        if (count_ == capacity_) Reallocate(capacity_ == 0 ? 1 : 2 * static_cast<size_t>(capacity_));
        items_[count_] = std::move(item);
        return static_cast<int>(count_++);
    }
    int Count() const { return static_cast<int>(count_); }

    T& Items(int index) const {
        if (index < 0 || index >= Count()) RaiseListIndexError(index);
        return *items_[static_cast<size_t>(index)];
    }
    T& Last() const { return Items(Count() - 1); }

    // Releases the items last first, then the room they took, as the
    // library's list does.
    void Clear() {
        while (count_ > 0) items_[--count_].reset();
        items_.reset();
        capacity_ = 0;
    }

    // Empties the list first to last, handing each item to f and releasing
    // it at once; what f leaves when it fails is released as by Clear.
    template <typename F>
    void ReleaseEach(F f) {
        struct Emptied {
            TObjectList& list;
            ~Emptied() { list.Clear(); }
        } emptied{*this};
        for (uint32_t i = 0; i < count_; ++i) {
            f(*items_[i]);
            items_[i].reset();
        }
    }

    // Empties the list, handing its items to the caller in their order.
    std::vector<std::unique_ptr<T>> TakeItems() {
        std::vector<std::unique_ptr<T>> items(std::make_move_iterator(items_.get()),
                                              std::make_move_iterator(items_.get() + count_));
        count_ = 0;
        Clear();
        return items;
    }

    // Stable: entries that compare equal keep their order. Lists mostly come
    // in order already, and then one pass over them is all it costs.
    template <typename Compare>
    void Sort(Compare compare) {
        const auto before = [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
            return compare(*a, *b) < 0;
        };
        if (std::is_sorted(begin(), end(), before)) return;
        std::stable_sort(items_.get(), items_.get() + count_, before);
    }

    // Room for n items in all, so that adding up to n allocates nothing.
    void Reserve(size_t n) {
        if (n > capacity_) Reallocate(n);
    }

    const std::unique_ptr<T>* begin() const { return items_.get(); }
    const std::unique_ptr<T>* end() const { return items_.get() + count_; }

private:
    void Reallocate(size_t capacity) {
        if (capacity > UINT32_MAX) throw std::bad_alloc();
        auto items = std::make_unique<std::unique_ptr<T>[]>(capacity);
        std::move(items_.get(), items_.get() + count_, items.get());
        items_ = std::move(items);
        capacity_ = static_cast<uint32_t>(capacity);
    }

    std::unique_ptr<std::unique_ptr<T>[]> items_;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace qmr
