#include "platform/allocator.h"

#include <malloc.h>

#include <climits>

namespace qmr {

void PrepareAllocator() {
    // Large blocks from the heap, used again by the next phase: without, 1,000,000 values 0-10% slower.
    mallopt(M_MMAP_MAX, 0);
    // Small blocks merged as released, to serve the document's runs: without, broad 1,000,000 19% slower, 14 MiB more.
    mallopt(M_MXFAST, 0);
    // Memory released at the heap's top kept for the next phase, not faulted in again: sections 1,000,000
    // 28,283 -> 20,671 page faults, 0.93x the time (broad 0.89x, tools 0.93x); peaks up to 1.2 MiB higher.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// glibc's default; setting M_MXFAST again merges what the quick lists hold.
TQuickSmallBlocks::TQuickSmallBlocks() { mallopt(M_MXFAST, 64 * sizeof(size_t) / 4); }
TQuickSmallBlocks::~TQuickSmallBlocks() { mallopt(M_MXFAST, 0); }

}  // namespace qmr
