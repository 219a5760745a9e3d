/*
 * Returns free heap memory through glibc, with no padding kept on top.
 */
#include <malloc.h>

#include "platform/freed_memory.h"

namespace qmr {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace qmr
