// libFuzzer target: any bytes as a registry hive, handed to the reader
// through an unnamed file in memory, as libhivex reads a hive by its name.
// The reader either shows the branch, every name and text well-formed, or
// refuses the hive with ERegistryException; nothing else may happen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "loaded/hive_reader.h"
#include "loaded/memory_registry.h"
#include "platform/failures.h"

namespace {

// Every key ends after it begins, values come inside a key, and every byte
// shown is read, so that a view past its buffer meets the sanitizer.
class TCheckingVisitor final : public qmr::THiveVisitor {
public:
    void Key(std::string_view name, size_t, size_t) override {
        Touch(name);
        ++open_;
    }
    void Value(std::string_view name, uint32_t, std::string_view data) override {
        if (open_ == 0) std::abort();
        Touch(name);
        Touch(data);
    }
    void EndKey() override {
        if (open_-- == 0) std::abort();
    }
    size_t Open() const { return open_; }

private:
    void Touch(std::string_view bytes) {
        for (const char c : bytes) sum_ += static_cast<unsigned char>(c);
    }
    size_t open_ = 0;
    volatile unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmr::FileDescriptor file(memfd_create("NTUSER.DAT", MFD_CLOEXEC));
    if (!file.Valid() || ::write(file.Get(), data, size) != static_cast<ssize_t>(size)) std::abort();
    qmr::TFileSource source(std::move(file), size, "fuzz/NTUSER.DAT");
    try {
        TCheckingVisitor visitor;
        qmr::ReadHive(source, "Software\\Vandrel\\Ostrix\\quenmar", visitor);
        if (visitor.Open() != 0) std::abort();
    } catch (const qmr::ERegistryException&) {
    }
    return 0;
}
