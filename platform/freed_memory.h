// Memory that the program has freed stays with the process until the
// allocator decides otherwise; before one large allocation it is worth
// handing it back.
#pragma once

namespace qmr {

// Gives the system back what the heap holds free. Costs a walk of the heap.
void ReturnFreedMemory();

}  // namespace qmr
