#include "platform/block_room.h"

#include <memory>

namespace qmr {

TBlockRoom::~TBlockRoom() {
    if (current_ != nullptr && current_->held == 0) Release(current_);
}

// A new block, unless the current one holds nothing any more; a block left
// holding entries goes when they do. An entry too large for a block's
// share takes a block of its own.
void* TBlockRoom::TakeSlowly(size_t need) {
    if (need > kLargest) {
        TBlock* alone = NewBlock(sizeof(TBlock) + need);
        alone->held = 1;
        return Lead(reinterpret_cast<char*>(alone) + sizeof(TBlock), need, alone);
    }
    if (current_ == nullptr || current_->held != 0) current_ = NewBlock(kBlockSize);
    used_ = sizeof(TBlock) + need;
    ++current_->held;
    return Lead(reinterpret_cast<char*>(current_) + sizeof(TBlock), need, current_);
}

// The current block is filled again from its start.
void TBlockRoom::Emptied(TBlock* block) noexcept {
    if (block == current_) {
        used_ = sizeof(TBlock);
        return;
    }
    Release(block);
}

TBlockRoom::TBlock* TBlockRoom::NewBlock(size_t bytes) {
    char* room = std::allocator<char>().allocate(bytes);
    auto* block = reinterpret_cast<TBlock*>(room);
    block->held = 0;
    block->bytes = bytes;
    ASAN_POISON_MEMORY_REGION(room + sizeof(TBlock), bytes - sizeof(TBlock));
    ++blocks_;
    return block;
}

void TBlockRoom::Release(TBlock* block) noexcept {
    const size_t bytes = block->bytes;
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    if (block == current_) current_ = nullptr;
    --blocks_;
    std::allocator<char>().deallocate(reinterpret_cast<char*>(block), bytes);
}

}  // namespace qmr
