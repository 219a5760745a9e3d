/*
 * Asks the C runtime to give unused heap memory back to Windows.
 */
#include <malloc.h>

#include "platform/freed_memory.h"

namespace qmr {

void ReturnFreedMemory() { _heapmin(); }

}  // namespace qmr
