// The snapshot of the branch straight from a registry hive: its keys and
// values go into the settings tree as the hive reader finds them, without a
// registry in memory between them.
#pragma once

#include "loaded/byte_source.h"

namespace qmr {

// As ReadRegistry() reads the prefix, from the hive file.
void ReadHiveRegistry(TFileSource& file);

}  // namespace qmr
