#include "main/export_run.h"
#include "main/program.h"

namespace qmr {

// Arguments are not read: the run is the same whatever is passed.
int RunProgram(int, char**) { return RunAndReport(); }

}  // namespace qmr
