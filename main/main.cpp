#include "main/export_run.h"
#include "platform/allocator.h"

// Arguments are not read: the run is the same whatever is passed.
int main() {
    qmr::PrepareAllocator();
    return qmr::RunAndReport();
}
