// The base block of a registry hive (regf), checked before libhivex reads
// the rest: its layout is public and small, and a hive that was not closed
// cleanly is one libhivex would read without a word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmr {

inline constexpr size_t kHiveBaseBlockSize = 4096;

// True when the bytes begin as a hive does.
bool LooksLikeHive(std::string_view head);

// Checks the first kHiveBaseBlockSize bytes of a hive of fileSize bytes
// (fewer when the file is shorter): ERegistryException
// `Invalid registry hive "<path>": <what is wrong>` for a file cut short, a
// wrong checksum, a hive not closed cleanly, an unknown format or sizes
// beyond the file.
void CheckHiveBaseBlock(std::string_view base, uint64_t fileSize, const std::string& path);

[[noreturn]] void RaiseInvalidHive(const std::string& path, const std::string& reason);

}  // namespace qmr
