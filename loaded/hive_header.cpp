/*
 * Checks a hive's base block field by field and raises ERegistryException at the first fault.
 * Lengths come first because the field reads after them have no bounds check, and the checksum is
 * compared before the fields it covers are relied on. The last checks hold the declared sizes
 * against the real file size.
 */
#include "loaded/hive_header.h"

#include "platform/failures.h"

namespace qmr {
namespace {

uint32_t Dword(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    // Least significant byte first on any machine: 00 10 00 00 gives 0x1000. The unsigned cast
    // keeps bytes from 0x80 up from sign-extending; the caller ensures that four bytes stand at
    // this offset.
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << 8 * i;
    return value;
}

// The base block's checksum: the XOR of its first 127 dwords, with 0 and
// all ones replaced as Windows writes them.
uint32_t BaseBlockChecksum(std::string_view base) {
    uint32_t sum = 0;
    // Stops at 508, where the stored checksum itself begins.
    for (size_t at = 0; at < 508; at += 4) sum ^= Dword(base, at);
    if (sum == 0) return 1;
    if (sum == 0xFFFFFFFF) return 0xFFFFFFFE;
    return sum;
}

constexpr size_t kPrimarySequence = 4, kSecondarySequence = 8, kMajorVersion = 0x14, kMinorVersion = 0x18,
                 kRootCell = 0x24, kBinsSize = 0x28, kChecksum = 508;

}  // namespace

bool LooksLikeHive(std::string_view head) { return head.starts_with("regf"); }

void RaiseInvalidHive(const std::string& path, const std::string& reason) {
    throw ERegistryException("Invalid registry hive \"" + path + "\": " + reason);
}

void CheckHiveBaseBlock(std::string_view base, uint64_t fileSize, const std::string& path) {
    if (base.size() < kHiveBaseBlockSize || fileSize < kHiveBaseBlockSize)
        RaiseInvalidHive(path, "cut short: the file ends inside its " + std::to_string(kHiveBaseBlockSize) +
                                   "-byte header");
    if (!LooksLikeHive(base)) RaiseInvalidHive(path, "not a registry hive");
    if (Dword(base, kChecksum) != BaseBlockChecksum(base)) RaiseInvalidHive(path, "wrong header checksum");
    if (Dword(base, kPrimarySequence) != Dword(base, kSecondarySequence))
        RaiseInvalidHive(path,
                         "not closed cleanly (its sequence numbers differ): its last changes are in its .LOG1 "
                         "and .LOG2 files, which are not read; copy the hive after a clean shutdown of Windows, "
                         "or load it in Windows once");
    const uint32_t major = Dword(base, kMajorVersion), minor = Dword(base, kMinorVersion);
    if (major != 1 || minor < 2 || minor > 6)
        RaiseInvalidHive(path, "unknown format version " + std::to_string(major) + "." + std::to_string(minor));
    // Held in 64 bits so that adding the header's 4096 cannot wrap; 8192 bytes of bins need a file
    // of at least 12288.
    const uint64_t bins = Dword(base, kBinsSize);
    if (bins == 0 || bins % kHiveBaseBlockSize != 0) RaiseInvalidHive(path, "wrong size of the hive bins in its header");
    if (kHiveBaseBlockSize + bins > fileSize)
        RaiseInvalidHive(path, "cut short: its header gives " + std::to_string(kHiveBaseBlockSize + bins) +
                                   " bytes, the file holds " + std::to_string(fileSize));
    // The root cell's offset counts from the end of the base block, so it is measured against the
    // bins, not the file size.
    if (Dword(base, kRootCell) >= bins) RaiseInvalidHive(path, "its root key lies outside the file");
}

}  // namespace qmr
