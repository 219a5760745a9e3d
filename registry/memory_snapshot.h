// The snapshot of the branch straight from a registry loaded into memory:
// its keys and values go into the settings tree as they stand, without a
// look-up by name.
#pragma once

#include "loaded/memory_registry.h"

namespace qmr {

// As ReadRegistry(TRegistry&) reads it through an accessor. Each key of the
// branch is released once it is in the tree, unless links may lead back to
// it; the registry is then left without the branch.
void ReadRegistry(TMemoryRegistry& loaded);

}  // namespace qmr
