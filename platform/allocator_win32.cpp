#include "platform/allocator.h"

namespace qmr {

// The system heap needs no setting.
void PrepareAllocator() {}

}  // namespace qmr
