// The operations the snapshot needs of a registry: one accessor with one
// current key, on which every read works.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_types.h"

namespace qmr {

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

TRegDataType DataTypeClass(uint32_t type);

class TRegistry {
public:
    virtual ~TRegistry() = default;

    // Opens the key at an absolute path ("\A\B") without creating it. On
    // success it becomes the current key; otherwise nothing changes.
    virtual bool OpenKey(const std::string& path) = 0;
    // Empties list, then appends every subkey name of the current key.
    virtual void GetKeyNames(std::vector<std::string>& list) = 0;
    // Empties list, then appends every value name; the default value is "".
    virtual void GetValueNames(std::vector<std::string>& list) = 0;
    // rdUnknown for every other type and when the query fails.
    virtual TRegDataType GetDataType(const std::string& name) = 0;
    // The size in bytes, or -1 when the query fails.
    virtual int GetDataSize(const std::string& name) = 0;
    // The text up to its first NUL; fails with ERegistryException.
    virtual std::string ReadString(const std::string& name) = 0;
    // The 4 bytes as a little-endian number; fails with ERegistryException.
    virtual int32_t ReadInteger(const std::string& name) = 0;
    // Fills buffer and returns the size; 0 when the value cannot be queried.
    virtual int ReadBinaryData(const std::string& name, void* buffer, int bufferSize) = 0;
};

// The number that a REG_DWORD's bytes hold, little-endian; fewer than 4
// bytes read as the bytes present, the rest zeros. At most 4 bytes.
uint32_t DwordOf(std::string_view bytes);

[[noreturn]] void RaiseFailedToGetData(const std::string& valueName);
[[noreturn]] void RaiseInvalidDataType(const std::string& valueName);

}  // namespace qmr
