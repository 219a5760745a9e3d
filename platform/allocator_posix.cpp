#include "platform/allocator.h"

#include <malloc.h>

namespace qmr {

// Large blocks come from the heap too, so that memory a phase releases is
// used again by the next instead of being mapped and faulted in anew: 5% off
// the broad export of a million values, 12% off one key of a million, with
// the same peak. Small blocks are merged with their neighbours as soon as
// they are released, so that the settings a million values leave serve the
// document's larger blocks: at a million values broad 0.70 -> 0.63 s and
// 136 -> 121 MiB, servers 1.19 -> 1.03 s.
void PrepareAllocator() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_MXFAST, 0);
}

// glibc's default; setting M_MXFAST again merges what the quick lists hold.
TQuickSmallBlocks::TQuickSmallBlocks() { mallopt(M_MXFAST, 64 * sizeof(size_t) / 4); }
TQuickSmallBlocks::~TQuickSmallBlocks() { mallopt(M_MXFAST, 0); }

}  // namespace qmr
