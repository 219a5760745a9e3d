// Reading the branch of a registry hive (regf: a profile's NTUSER.DAT)
// through libhivex into a registry held in memory.
#pragma once

#include <string_view>

#include "loaded/byte_source.h"
#include "loaded/memory_registry.h"

namespace qmr {

// Checks the hive's base block, then copies the key at branch (a path below
// the hive's root key, its names matched ignoring case) with everything
// below it into registry, names as the hive holds them in UTF-8 and text
// data as UTF-8, every other type's bytes as they are. A damaged hive, or
// one libhivex cannot read exactly, raises ERegistryException
// `Invalid registry hive "<path>": <what is wrong>`.
void LoadHive(TFileSource& file, std::string_view branch, TMemoryRegistry& registry);

}  // namespace qmr
