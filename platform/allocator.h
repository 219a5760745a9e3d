// How the program's memory is handed out, set once before the run.
#pragma once

namespace qmr {

void PrepareAllocator();

}  // namespace qmr
