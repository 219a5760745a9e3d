// Room handed out in order from large blocks, for the millions of small
// entries of a large export: each entry is led by its block's address, the
// block counts what it holds and goes back whole once all of it is given
// back. An entry costs its size and eight bytes, without a call into the
// allocator; entries given back in about the order they were taken free
// their blocks as they go, in pieces the next phase's allocations fit.
// One thread only. For the tree's entries and lists and the long texts:
// broad at 100,000 values 384.6M -> 314.5M instructions, servers 595.9M ->
// 492.5M; peaks at 1,000,000 broad 108.6 -> 99.0 MiB, servers 163.3 -> 134.7.
#pragma once

#include <cstddef>
#include <cstring>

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
        if (need > kLargest || current_ == nullptr || used_ + need > kBlockSize) return TakeSlowly(need);
        char* at = reinterpret_cast<char*>(current_) + used_;
        used_ += need;
        ++current_->held;
        return Lead(at, need, current_);
    }
    // size as it was taken.
    void Give(void* entry, size_t size) noexcept {
        char* at = static_cast<char*>(entry) - kLead;
        TBlock* block = nullptr;
        std::memcpy(&block, at, sizeof block);
        ASAN_POISON_MEMORY_REGION(at, Need(size));
        if (--block->held == 0) Emptied(block);
    }
    // The blocks it holds now.
    size_t Blocks() const { return blocks_; }

private:
    struct TBlock {
        size_t held;
        size_t bytes;
    };
    static constexpr size_t kBlockSize = 64 * 1024;
    // Larger entries take a block of their own.
    static constexpr size_t kLargest = kBlockSize / 8;
    static constexpr size_t kAlign = alignof(void*);
    static constexpr size_t kLead = sizeof(TBlock*);

    static constexpr size_t Need(size_t size) { return kLead + (size + kAlign - 1) / kAlign * kAlign; }
    static void* Lead(char* at, size_t need, TBlock* block) {
        ASAN_UNPOISON_MEMORY_REGION(at, need);
        std::memcpy(at, &block, sizeof block);
        return at + kLead;
    }
    void* TakeSlowly(size_t need);
    void Emptied(TBlock* block) noexcept;
    TBlock* NewBlock(size_t bytes);
    void Release(TBlock* block) noexcept;

    TBlock* current_ = nullptr;
    size_t used_ = 0;
    size_t blocks_ = 0;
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
