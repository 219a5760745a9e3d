// libFuzzer target: any bytes as a user.reg file. The reader either builds a
// registry or refuses the file with ERegistryException; nothing else may
// happen (no crash, leak or sanitizer report).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/failures.h"
#include "loaded/memory_registry.h"
#include "loaded/wine_user_reg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmr::TMemoryRegistry registry;
    try {
        qmr::ParseWineUserRegistry(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz/user.reg",
                                   "Software\\Vandrel\\Ostrix\\quenmar", registry);
    } catch (const qmr::ERegistryException&) {
    }
    return 0;
}
