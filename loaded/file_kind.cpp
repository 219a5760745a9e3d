/*
 * Tells a registry file's kind from its opening bytes by trying the hive, Wine and reg file tests
 * in turn; the first match wins.
 */
#include "loaded/file_kind.h"

#include "loaded/hive_header.h"
#include "loaded/reg_file.h"

namespace qmr {

TRegistryFileKind RegistryFileKind(std::string_view head) {
    if (LooksLikeHive(head)) return TRegistryFileKind::kHive;
    if (head.starts_with("WINE REGISTRY Version 2")) return TRegistryFileKind::kWineUserReg;
    if (LooksLikeRegFile(head)) return TRegistryFileKind::kRegFile;
    return TRegistryFileKind::kUnknown;
}

}  // namespace qmr
