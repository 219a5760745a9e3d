// Room handed out in order from large blocks, for the millions of small
// entries of a large export: the block counts what it holds and goes back
// whole once all of it is given back. An entry costs its size, without a
// call into the allocator; entries given back in about the order they were
// taken free their blocks as they go, in pieces the next phase's
// allocations fit. One thread only. For the tree's entries and lists and
// the long texts: broad at 100,000 values 384.6M -> 314.5M instructions,
// servers 595.9M -> 492.5M; peaks at 1,000,000 broad 108.6 -> 99.0 MiB,
// servers 163.3 -> 134.7. Blocks found by address rather than named in
// eight bytes before each entry: servers 137.0 -> 125.1 MiB, titles 103.3
// -> 98.1, tools 104.6 -> 99.1; +0.2% to +1.6% instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

namespace qmr {

class TBlockRoom {
public:
    constexpr TBlockRoom() = default;
    TBlockRoom(const TBlockRoom&) = delete;
    TBlockRoom& operator=(const TBlockRoom&) = delete;
    ~TBlockRoom();

    void* Take(size_t size) {
        const size_t need = Need(size);
        // Never the block's last byte: an entry there would lie in the next block's window.
        if (need >= kLargest || current_ == nullptr || used_ + need >= kBlockSize) return TakeSlowly(need);
        char* at = reinterpret_cast<char*>(current_) + used_;
        used_ += need;
        ++current_->held;
        ASAN_UNPOISON_MEMORY_REGION(at, need);
        return at;
    }
    // size as it was taken.
    void Give(void* entry, size_t size) noexcept {
        const size_t need = Need(size);
        ASAN_POISON_MEMORY_REGION(entry, need);
        if (need >= kLargest) return GiveAlone(entry, need);
        const auto at = reinterpret_cast<uintptr_t>(entry);
        // Entries come back in about the order they were taken, most from the block of the one before.
        if (at - reinterpret_cast<uintptr_t>(given_) >= kBlockSize) given_ = BlockOf(at);
        if (--given_->held == 0) Emptied(given_);
    }
    // The blocks it holds now.
    size_t Blocks() const { return blocks_; }

private:
    struct TBlock {
        size_t held;
    };
    static constexpr size_t kWindowBits = 16;
    static constexpr size_t kBlockSize = size_t{1} << kWindowBits;
    // Entries this large and larger take a block of their own.
    static constexpr size_t kLargest = kBlockSize / 8;
    static constexpr size_t kAlign = alignof(void*);

    // Where the blocks start, by the block-sized window of the address
    // space an entry lies in, instead of eight bytes before every entry
    // naming its block: a window holds the end of at most one block and
    // the start of at most one other.
    struct TWindow {
        uintptr_t first;   // the block that holds the window's first byte
        uintptr_t inside;  // the complement of the block starting after it; 0 for none
    };
    static constexpr size_t kLeafBits = 12;
    static constexpr uintptr_t kLeafWindows = uintptr_t{1} << kLeafBits;
    struct TLeaf {
        uintptr_t index;
        std::unique_ptr<TLeaf> next;
        TWindow windows[kLeafWindows];
    };

    static constexpr size_t Need(size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }
    TBlock* BlockOf(uintptr_t at) const noexcept {
        uintptr_t window = (at >> kWindowBits) - leafStart_;
        if (window >= kLeafWindows) window = FindLeaf(at >> kWindowBits);
        const TWindow& w = leafWindows_[window];
        const uintptr_t inside = ~w.inside;
        return reinterpret_cast<TBlock*>(at >= inside ? inside : w.first);
    }
    // Makes the leaf of that window the one looked in first; its place there.
    uintptr_t FindLeaf(uintptr_t window) const noexcept;
    void LookFirstIn(const TLeaf& leaf) const noexcept;
    TLeaf& LeafFor(uintptr_t window);
    void Map(uintptr_t start);
    void* TakeSlowly(size_t need);
    void GiveAlone(void* entry, size_t need) noexcept;
    void Emptied(TBlock* block) noexcept;
    void Release(TBlock* block) noexcept;

    TBlock* current_ = nullptr;
    // The block of the entry given back last, while it is held.
    TBlock* given_ = nullptr;
    size_t used_ = 0;
    size_t blocks_ = 0;
    std::unique_ptr<TLeaf> leaves_;
    // The leaf looked in first, by its first window.
    mutable const TWindow* leafWindows_ = nullptr;
    mutable uintptr_t leafStart_ = 0;
};

// A standard allocator over one room that lives as long as the program.
template <typename T, TBlockRoom& Room>
struct TRoomAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = TRoomAllocator<U, Room>;
    };
    TRoomAllocator() = default;
    template <typename U>
    TRoomAllocator(const TRoomAllocator<U, Room>&) {}  // NOLINT(google-explicit-constructor)
    T* allocate(size_t n) { return static_cast<T*>(Room.Take(n * sizeof(T))); }
    void deallocate(T* at, size_t n) noexcept { Room.Give(at, n * sizeof(T)); }
    friend bool operator==(const TRoomAllocator&, const TRoomAllocator&) { return true; }
};

}  // namespace qmr
