// How the program's memory is handed out, set once before the run.
#pragma once

namespace qmr {

void PrepareAllocator();

// While it lives, small blocks released go back to quick lists again, for a
// library that takes and releases them at a high rate; when it ends they are
// merged with their neighbours as PrepareAllocator wants.
class TQuickSmallBlocks {
public:
    TQuickSmallBlocks();
    ~TQuickSmallBlocks();
    TQuickSmallBlocks(const TQuickSmallBlocks&) = delete;
    TQuickSmallBlocks& operator=(const TQuickSmallBlocks&) = delete;
};

}  // namespace qmr
