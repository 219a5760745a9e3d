#include "platform/allocator.h"

namespace qmr {

// The system heap needs no setting.
void PrepareAllocator() {}

TQuickSmallBlocks::TQuickSmallBlocks() = default;
TQuickSmallBlocks::~TQuickSmallBlocks() = default;

}  // namespace qmr
