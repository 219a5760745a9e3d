#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/failures.h"
#include "loaded/memory_registry.h"
#include "registry/memory_snapshot.h"
#include "registry/registry_snapshot.h"
#include "loaded/wine_user_reg.h"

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

}  // namespace

void ReadRegistry() {
    TMemoryRegistry registry;
    const std::string path = UserRegistryPath();
    // An empty export in its place would replace a good file with nothing.
    if (!LoadWineUserRegistry(path, std::string_view(kBasePath).substr(1), registry))
        throw ERegistryException("Cannot find the registry file \"" + path +
                                 "\": set WINEPREFIX to the Wine prefix the console runs in");
    ReadRegistry(registry);
}

}  // namespace qmr
