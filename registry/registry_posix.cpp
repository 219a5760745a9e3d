#include <cstdlib>

#include "registry/memory_registry.h"
#include "registry/registry_snapshot.h"
#include "registry/wine_user_reg.h"

namespace qmr {
namespace {

// The rule every Wine tool follows for finding the prefix.
std::string UserRegistryPath() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0') return std::string(prefix) + "/user.reg";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.wine/user.reg";
}

}  // namespace

std::unique_ptr<TRegistry> CreateRegistry() {
    auto registry = std::make_unique<TMemoryRegistry>();
    // A prefix without user.reg holds no branch: the export is empty.
    LoadWineUserRegistry(UserRegistryPath(), std::string_view(kBasePath).substr(1), *registry);
    return registry;
}

}  // namespace qmr
