// The native build reads the branch from a file the user names instead of
// the Wine prefix: a registry hive, a .reg file or a Wine user.reg.
#pragma once

#include <string>

namespace qmr {

// As ReadRegistry(), from the file at path, its kind told by its content.
void ReadRegistryFrom(const std::string& path);

}  // namespace qmr
