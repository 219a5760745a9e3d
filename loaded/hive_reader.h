// Reading the branch of a registry hive (regf: a profile's NTUSER.DAT)
// through libhivex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loaded/byte_source.h"

namespace qmr {

// What the reader finds, in order: each key, its values, then its subkeys,
// then the key's end. Names are UTF-8; text data (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) is UTF-8 as the loaded registry holds it, every other
// type's data the bytes as they are.
class THiveVisitor {
public:
    virtual void Key(std::string_view name, size_t values, size_t subkeys) = 0;
    virtual void Value(std::string_view name, uint32_t type, std::string_view data) = 0;
    virtual void EndKey() = 0;

protected:
    ~THiveVisitor() = default;
};

// Checks the hive's base block, then walks the keys below the key at branch
// (a path below the hive's root key, its names matched ignoring case as
// Windows and Wine match them), names as the hive holds them, big-data
// values whole. A damaged hive, or one libhivex cannot read exactly, raises
// ERegistryException `Invalid registry hive "<path>": <what is wrong>`; so
// do keys nested deeper than kMaxKeyDepth below the branch. A hive without
// the branch shows nothing.
void ReadHive(TFileSource& file, std::string_view branch, THiveVisitor& visitor);

}  // namespace qmr
