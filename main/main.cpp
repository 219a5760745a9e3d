/*
 * Sets up the allocator before the platform's program starts its work.
 */
#include "main/program.h"
#include "platform/allocator.h"

int main(int argc, char** argv) {
    qmr::PrepareAllocator();
    return qmr::RunProgram(argc, argv);
}
