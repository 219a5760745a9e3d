#include "platform/block_room.h"

namespace qmr {

TBlockRoom::~TBlockRoom() {
    if (current_ != nullptr && current_->held == 0) Release(current_);
}

// A new block, unless the current one holds nothing any more; a block left
// holding entries goes when they do. An entry too large for a block's
// share takes a block of its own.
void* TBlockRoom::TakeSlowly(size_t need) {
    if (need >= kLargest) {
        char* alone = std::allocator<char>().allocate(need);
        ++blocks_;
        return alone;
    }
    if (current_ == nullptr || current_->held != 0) {
        char* room = std::allocator<char>().allocate(kBlockSize);
        try {
            Map(reinterpret_cast<uintptr_t>(room));
        } catch (...) {
            std::allocator<char>().deallocate(room, kBlockSize);
            throw;
        }
        current_ = reinterpret_cast<TBlock*>(room);
        current_->held = 0;
        ASAN_POISON_MEMORY_REGION(room + sizeof(TBlock), kBlockSize - sizeof(TBlock));
        ++blocks_;
    }
    char* at = reinterpret_cast<char*>(current_) + sizeof(TBlock);
    used_ = sizeof(TBlock) + need;
    ++current_->held;
    ASAN_UNPOISON_MEMORY_REGION(at, need);
    return at;
}

void TBlockRoom::GiveAlone(void* entry, size_t need) noexcept {
    --blocks_;
    ASAN_UNPOISON_MEMORY_REGION(entry, need);
    std::allocator<char>().deallocate(static_cast<char*>(entry), need);
}

// The current block is filled again from its start.
void TBlockRoom::Emptied(TBlock* block) noexcept {
    if (block == current_) {
        used_ = sizeof(TBlock);
        return;
    }
    Release(block);
}

void TBlockRoom::Release(TBlock* block) noexcept {
    ASAN_UNPOISON_MEMORY_REGION(block, kBlockSize);
    if (block == current_) current_ = nullptr;
    if (block == given_) given_ = nullptr;
    --blocks_;
    std::allocator<char>().deallocate(reinterpret_cast<char*>(block), kBlockSize);
}

uintptr_t TBlockRoom::FindLeaf(uintptr_t window) const noexcept {
    const TLeaf* leaf = leaves_.get();
    while (leaf->index != window >> kLeafBits) leaf = leaf->next.get();
    LookFirstIn(*leaf);
    return window - leafStart_;
}

void TBlockRoom::LookFirstIn(const TLeaf& leaf) const noexcept {
    leafWindows_ = leaf.windows;
    leafStart_ = leaf.index << kLeafBits;
}

TBlockRoom::TLeaf& TBlockRoom::LeafFor(uintptr_t window) {
    const uintptr_t index = window >> kLeafBits;
    for (TLeaf* leaf = leaves_.get(); leaf != nullptr; leaf = leaf->next.get())
        if (leaf->index == index) return *leaf;
    auto leaf = std::make_unique<TLeaf>();
    leaf->index = index;
    leaf->next = std::move(leaves_);
    leaves_ = std::move(leaf);
    return *leaves_;
}

// A released block leaves its windows as they were; the block that takes
// its place sets them again, and a start inside it is one no live block
// has.
void TBlockRoom::Map(uintptr_t start) {
    const uintptr_t end = start + kBlockSize;
    const uintptr_t firstWindow = start >> kWindowBits;
    const uintptr_t lastWindow = (end - 1) >> kWindowBits;
    // The second window's leaf first: where one must be made, no window has changed.
    LeafFor(lastWindow);
    for (uintptr_t window = firstWindow; window <= lastWindow; ++window) {
        TLeaf& leaf = LeafFor(window);
        TWindow& w = leaf.windows[window & (kLeafWindows - 1)];
        if (window << kWindowBits >= start) {
            w.first = start;
            if (~w.inside < end) w.inside = 0;
        } else {
            w.inside = ~start;
        }
        LookFirstIn(leaf);
    }
}

}  // namespace qmr
