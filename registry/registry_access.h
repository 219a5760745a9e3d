// The operations the snapshot needs of a registry: one accessor with one
// current key, on which every read works.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qmr {

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// Windows registry type codes.
enum : uint32_t {
    REG_NONE_ = 0,
    REG_SZ_ = 1,
    REG_EXPAND_SZ_ = 2,
    REG_BINARY_ = 3,
    REG_DWORD_ = 4,
    REG_MULTI_SZ_ = 7,
};

TRegDataType DataTypeClass(uint32_t type);

// Calls each(component) for every component of a `\`-separated path;
// empty ones, as doubled or outer backslashes make them, are passed over.
template <typename Char, typename Each>
void ForEachPathComponent(std::basic_string_view<Char> path, Each each) {
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(Char('\\'), start), path.size());
        if (end > start) each(path.substr(start, end - start));
        start = end + 1;
    }
}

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

[[noreturn]] void RaiseFailedToGetData(const std::string& valueName);
[[noreturn]] void RaiseInvalidDataType(const std::string& valueName);

}  // namespace qmr
