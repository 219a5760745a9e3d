// libFuzzer target: any bytes as a registry hive, handed to the reader
// through an unnamed file in memory, as libhivex reads a hive by its name.
// The reader either builds a registry or refuses the hive with
// ERegistryException; nothing else may happen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "loaded/hive_reader.h"
#include "platform/failures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmr::FileDescriptor file(memfd_create("NTUSER.DAT", MFD_CLOEXEC));
    if (!file.Valid() || ::write(file.Get(), data, size) != static_cast<ssize_t>(size)) std::abort();
    qmr::TFileSource source(std::move(file), size, "fuzz/NTUSER.DAT");
    qmr::TMemoryRegistry registry;
    try {
        qmr::LoadHive(source, "Software\\Vandrel\\Ostrix\\quenmar", registry);
    } catch (const qmr::ERegistryException&) {
    }
    return 0;
}
