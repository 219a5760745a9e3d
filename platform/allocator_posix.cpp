#include "platform/allocator.h"

#include <malloc.h>

namespace qmr {

void PrepareAllocator() {
    // Large blocks from the heap, used again by the next phase: without, 1,000,000 values 0-10% slower.
    mallopt(M_MMAP_MAX, 0);
    // Small blocks merged as released, to serve the document's runs: without, broad 1,000,000 19% slower, 14 MiB more.
    mallopt(M_MXFAST, 0);
}

// glibc's default; setting M_MXFAST again merges what the quick lists hold.
TQuickSmallBlocks::TQuickSmallBlocks() { mallopt(M_MXFAST, 64 * sizeof(size_t) / 4); }
TQuickSmallBlocks::~TQuickSmallBlocks() { mallopt(M_MXFAST, 0); }

}  // namespace qmr
