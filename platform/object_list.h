// The owning, ordered list that every list of the system is built on: the
// library's operations (append, count, item by index, last, emptying,
// release, sort), and the owner's own ways to its items (room ahead, a walk,
// handing them all over) that lists built on it need.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/failures.h"

namespace qmr {

[[noreturn]] void RaiseListIndexError(long long index);

// Allocator gives the room of the list's own array.
template <typename T, typename Allocator = std::allocator<std::unique_ptr<T>>>
class TObjectList {
public:
    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    ~TObjectList() { Clear(); }

    int Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return Count() - 1;
    }
    int Count() const { return static_cast<int>(items_.size()); }

    T& Items(int index) const {
        if (index < 0 || index >= Count()) RaiseListIndexError(index);
        return *items_[static_cast<size_t>(index)];
    }
    T& Last() const { return Items(Count() - 1); }

    // Releases the items last first, then the room they took, as the
    // library's list does.
    void Clear() {
        while (!items_.empty()) items_.pop_back();
        items_.shrink_to_fit();
    }

    // Empties the list, handing its items to the caller in their order.
    std::vector<std::unique_ptr<T>, Allocator> TakeItems() {
        std::vector<std::unique_ptr<T>, Allocator> items;
        items.swap(items_);
        return items;
    }

    // Stable: entries that compare equal keep their order. Lists mostly come
    // in order already, and then one pass over them is all it costs.
    template <typename Compare>
    void Sort(Compare compare) {
        if (SortedOrShort(compare)) return;
        std::stable_sort(items_.begin(), items_.end(), Before(compare));
    }

    // The same order as Sort, for items that compare dearly: a long list
    // gets each item's key made once and sorts the keys with their items,
    // merging the runs it finds in order; before takes two pairs of a key
    // and its item. The list keeps owning the items until each is put back
    // in its new place. Against a stable sort of the pairs: tools -1.5%
    // instructions at 100,000 values, peaks at 1,000,000 tools 118.5 -> 117.7 MB.
    template <typename Compare, typename MakeKey, typename KeyBefore>
    void SortByKey(Compare compare, MakeKey make_key, KeyBefore before) {
        if (SortedOrShort(compare)) return;
        using Key = decltype(make_key(std::declval<const T&>()));
        std::vector<std::pair<Key, T*>> keyed;
        keyed.reserve(items_.size());
        for (size_t i = 0; i < items_.size(); ++i) {
            // Items asked for from memory ahead of their keys: the shared titles' sort 65-94 -> 33-48 ms at 1,000,000 values
            if (i + kAhead < items_.size()) __builtin_prefetch(items_[i + kAhead].get());
            keyed.emplace_back(make_key(*items_[i]), items_[i].get());
        }
        if (!SortFewClasses(keyed, before)) MergeRuns(keyed, before);
        for (std::unique_ptr<T>& item : items_) (void)item.release();
        for (size_t i = 0; i < keyed.size(); ++i) items_[i].reset(keyed[i].second);
    }

    // Room for n items in all, so that adding up to n allocates nothing.
    void Reserve(size_t n) { items_.reserve(n); }

    const std::unique_ptr<T>* begin() const { return items_.data(); }
    const std::unique_ptr<T>* end() const { return items_.data() + items_.size(); }

private:
    static constexpr size_t kInsertionSortSize = 16;
    static constexpr size_t kMinRun = 16;
    static constexpr size_t kAhead = 8;
    static constexpr size_t kFewClasses = 8;

    template <typename Compare>
    static auto Before(Compare compare) {
        return [compare](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) { return compare(*a, *b) < 0; };
    }

    // True when nothing is left to do: the list was in order, or short and
    // now sorted.
    template <typename Compare>
    bool SortedOrShort(Compare compare) {
        const auto before = Before(compare);
        if (InOrder(before)) return true;
        // Short lists by insertion, no buffer: servers -2.8%, tools -2.5% instructions at 100,000 values
        if (items_.size() > kInsertionSortSize) return false;
        InsertionSort(items_.begin(), items_.end(), before);
        return true;
    }

    // Whether no item goes before the one ahead of it; a long list's items
    // asked for from memory ahead of their comparison, as a list that is
    // already in order is walked whole here: the shared titles' check of
    // the order at 1,000,000 values 13.4-16.6 -> 10.0-11.7 ms.
    template <typename Before>
    bool InOrder(Before before) const {
        const size_t n = items_.size();
        if (n <= kInsertionSortSize) return std::is_sorted(items_.begin(), items_.end(), before);
        for (size_t i = 1; i < n; ++i) {
            if (i + kAhead < n) __builtin_prefetch(items_[i + kAhead].get());
            if (before(items_[i], items_[i - 1])) return false;
        }
        return true;
    }

    // Records that fall into at most kFewClasses classes of equal ones (a
    // few names, each many times) put in place by counting, each class in
    // the order it came; false, the records as they were, for more classes.
    // Against the merge: the shared titles' sort at 100,000 values 24.6M -> 12.4M instructions.
    template <typename Record, typename Before>
    static bool SortFewClasses(std::vector<Record>& records, Before before) {
        std::vector<size_t> firsts;  // where each class is first met
        std::vector<unsigned char> classOf(records.size());
        size_t last = 0;
        const auto same = [&](const Record& a, const Record& b) { return !before(a, b) && !before(b, a); };
        for (size_t i = 0; i < records.size(); ++i) {
            // From the class of the record before: names come in a cycle.
            size_t c = last, tried = 0;
            for (; tried < firsts.size(); ++tried, c = c + 1 == firsts.size() ? 0 : c + 1)
                if (same(records[i], records[firsts[c]])) break;
            if (tried == firsts.size()) {
                if (firsts.size() == kFewClasses) return false;
                c = firsts.size();
                firsts.push_back(i);
            }
            classOf[i] = static_cast<unsigned char>(c);
            last = c;
        }
        // Each class's place among the others, then where its records start.
        std::vector<size_t> start(firsts.size(), 0), count(firsts.size(), 0);
        for (size_t c = 0; c < firsts.size(); ++c)
            for (size_t d = 0; d < firsts.size(); ++d)
                if (before(records[firsts[d]], records[firsts[c]])) ++start[c];
        for (const unsigned char c : classOf) ++count[c];
        std::vector<size_t> at(firsts.size(), 0);
        for (size_t c = 0; c < firsts.size(); ++c)
            for (size_t d = 0; d < firsts.size(); ++d)
                if (start[d] < start[c]) at[c] += count[d];
        std::vector<Record> sorted(records.size());
        for (size_t i = 0; i < records.size(); ++i) sorted[at[classOf[i]]++] = records[i];
        records.swap(sorted);
        return true;
    }

    // The runs already in order merged two by two, stably, each left run
    // through a buffer of its own size.
    template <typename Record, typename Before>
    static void MergeRuns(std::vector<Record>& records, Before before) {
        std::vector<size_t> starts;
        for (size_t begin = 0, end = 0; begin < records.size(); begin = end) {
            starts.push_back(begin);
            for (end = begin + 1; end < records.size() && !before(records[end], records[end - 1]);) ++end;
            // A short run made up to kMinRun by insertion: the shared titles' sort 37.3M -> 31.0M instructions at 100,000 values
            if (end - begin < kMinRun) {
                end = std::min(records.size(), begin + kMinRun);
                InsertionSort(records.begin() + static_cast<std::ptrdiff_t>(begin),
                              records.begin() + static_cast<std::ptrdiff_t>(end), before);
            }
        }
        starts.push_back(records.size());
        std::vector<Record> left;
        while (starts.size() > 2) {
            size_t runs = 0;
            for (size_t r = 0; r + 2 < starts.size(); r += 2) {
                MergeNext(records, left, starts[r], starts[r + 1], starts[r + 2], before);
                starts[runs++] = starts[r];
            }
            if (starts.size() % 2 == 0) starts[runs++] = starts[starts.size() - 2];
            starts[runs++] = records.size();
            starts.resize(runs);
        }
    }

    // Merges [begin, middle) with [middle, end) in place.
    template <typename Record, typename Before>
    static void MergeNext(std::vector<Record>& records, std::vector<Record>& left, size_t begin, size_t middle,
                          size_t end, Before before) {
        left.assign(records.begin() + static_cast<std::ptrdiff_t>(begin),
                    records.begin() + static_cast<std::ptrdiff_t>(middle));
        const auto at = [&](size_t k) { return records.begin() + static_cast<std::ptrdiff_t>(k); };
        size_t i = 0, j = middle, out = begin;
        while (i < left.size() && j < end) {
            // Whole stretches from either side at once, found by galloping: the shared titles' sort 31.0M -> 26.0M instructions at 100,000 values
            const size_t takeRight = Gallop(j, end, [&](size_t k) { return before(records[k], left[i]); });
            out = static_cast<size_t>(std::copy(at(j), at(takeRight), at(out)) - records.begin());
            j = takeRight;
            if (j == end) break;
            const size_t takeLeft = Gallop(i, left.size(), [&](size_t k) { return !before(records[j], left[k]); });
            out = static_cast<size_t>(std::copy(left.begin() + static_cast<std::ptrdiff_t>(i),
                                                left.begin() + static_cast<std::ptrdiff_t>(takeLeft), at(out)) -
                                      records.begin());
            i = takeLeft;
        }
        std::copy(left.begin() + static_cast<std::ptrdiff_t>(i), left.end(), at(out));
    }

    // The first k in [from, to) for which holds(k) fails, holds being true
    // up to some point and false after it: probed at steps doubling, then
    // halving.
    template <typename Holds>
    static size_t Gallop(size_t from, size_t to, Holds holds) {
        size_t known = from, step = 1;
        while (known + step <= to && holds(known + step - 1)) {
            known += step;
            step *= 2;
        }
        size_t limit = std::min(to, known + step - 1);
        while (known < limit) {
            const size_t mid = known + (limit - known) / 2;
            if (holds(mid))
                known = mid + 1;
            else
                limit = mid;
        }
        return known;
    }

    template <typename Iterator, typename Before>
    static void InsertionSort(Iterator first, Iterator last, Before before) {
        for (Iterator i = first; i != last; ++i) {
            auto item = std::move(*i);
            Iterator j = i;
            for (; j != first && before(item, *(j - 1)); --j) *j = std::move(*(j - 1));
            *j = std::move(item);
        }
    }

    std::vector<std::unique_ptr<T>, Allocator> items_;
};

}  // namespace qmr
