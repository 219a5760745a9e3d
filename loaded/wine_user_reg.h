// Reading a Wine prefix's user registry file (user.reg) into a registry held
// in memory, loaded the way Wine loads it and refused where Wine refuses it.
#pragma once

#include <string>
#include <string_view>

#include "loaded/byte_source.h"
#include "loaded/memory_registry.h"

namespace qmr {

// Parses the text of a user.reg file. Every line is checked; only the keys
// inside branch (a path relative to HKEY_CURRENT_USER, such as
// "Software\\A"), the keys that links lead to and the keys above them are
// kept, filed as Wine files them, in Wine's order. A line Wine
// would refuse raises ERegistryException
// `Invalid registry file "<path>", line <n>: <what is wrong>`.
void ParseWineUserRegistry(TByteSource& source, std::string_view branch, TMemoryRegistry& registry);
// The same for text in memory, named path in failures.
void ParseWineUserRegistry(std::string_view text, const std::string& path, std::string_view branch,
                           TMemoryRegistry& registry);

// Reads and parses the file; false, with registry unchanged, when the file
// does not exist.
bool LoadWineUserRegistry(const std::string& path, std::string_view branch, TMemoryRegistry& registry);

}  // namespace qmr
