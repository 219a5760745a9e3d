// What a registry file is, told by its first bytes, never by its name.
#pragma once

#include <string_view>

namespace qmr {

enum class TRegistryFileKind { kHive, kRegFile, kWineUserReg, kUnknown };

// The kind of a file that begins with head (its first few kilobytes).
TRegistryFileKind RegistryFileKind(std::string_view head);

}  // namespace qmr
