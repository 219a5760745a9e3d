// libFuzzer target: any bytes as a .reg file. The reader either builds a
// registry or refuses the file with ERegistryException; nothing else may
// happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loaded/reg_file.h"
#include "platform/failures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmr::TTextSource source(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz/settings.reg");
    qmr::TMemoryRegistry registry;
    try {
        qmr::ParseRegFile(source, "Software\\Vandrel\\Ostrix\\quenmar", registry);
    } catch (const qmr::ERegistryException&) {
    }
    return 0;
}
