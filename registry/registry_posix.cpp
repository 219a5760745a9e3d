#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "loaded/file_kind.h"
#include "loaded/memory_registry.h"
#include "loaded/reg_file.h"
#include "loaded/wine_user_reg.h"
#include "platform/failures.h"
#include "registry/hive_snapshot.h"
#include "registry/memory_snapshot.h"
#include "registry/registry_snapshot.h"
#include "registry/registry_source.h"

namespace qmr {
namespace {

// Where Wine looks when HOME does not say: the user's password entry.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0')
        throw ERegistryException("Cannot find the home folder of user " + std::to_string(getuid()));
    return entry->pw_dir;
}

// The rule every Wine tool follows for finding the prefix.
std::string UserRegistryPath() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') return HomeFolder() + "/.wine/user.reg";
    if (*prefix != '/') throw ERegistryException("WINEPREFIX \"" + std::string(prefix) + "\" is not an absolute path");
    return std::string(prefix) + "/user.reg";
}

// Enough of the file to tell its kind; the source is back at its start.
std::string Head(TByteSource& source) {
    std::string head(4096, '\0');
    head.resize(ReadUpTo(source, head.data(), head.size()));
    source.Rewind();
    return head;
}

}  // namespace

void ReadRegistryFrom(const std::string& path) {
    const std::unique_ptr<TFileSource> file = TFileSource::Open(path);
    if (file == nullptr) RaiseCannotRead(path, ENOENT);
    TMemoryRegistry registry;
    switch (RegistryFileKind(Head(*file))) {
        case TRegistryFileKind::kHive: ReadHiveRegistry(*file); return;
        case TRegistryFileKind::kRegFile: ParseRegFile(*file, kBranchPath, registry); break;
        case TRegistryFileKind::kWineUserReg: ParseWineUserRegistry(*file, kBranchPath, registry); break;
        case TRegistryFileKind::kUnknown:
            throw ERegistryException("\"" + path + "\" is not a registry hive, .reg file or Wine registry file");
    }
    ReadRegistry(registry);
}

void ReadRegistry() {
    TMemoryRegistry registry;
    const std::string path = UserRegistryPath();
    // An empty export in its place would replace a good file with nothing.
    if (!LoadWineUserRegistry(path, kBranchPath, registry))
        throw ERegistryException("Cannot find the registry file \"" + path +
                                 "\": set WINEPREFIX to the Wine prefix the console runs in");
    ReadRegistry(registry);
}

}  // namespace qmr
