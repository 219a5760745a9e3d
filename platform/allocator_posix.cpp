#include "platform/allocator.h"

#include <malloc.h>

namespace qmr {

// Large blocks come from the heap too, so that memory a phase releases is
// used again by the next instead of being mapped and faulted in anew: 5% off
// the broad export of a million values, 12% off one key of a million, with
// the same peak.
void PrepareAllocator() { mallopt(M_MMAP_MAX, 0); }

}  // namespace qmr
