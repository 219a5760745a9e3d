#include "registry/registry_snapshot.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/failures.h"
#include "platform/strings.h"

namespace qmr {
namespace {

// The eight digits made at once, each nibble spread into a byte of its
// own, and the data's four bytes taken at once: broad's snapshot at 100,000
// values 23.40M -> 22.34M instructions.
TCompactString DwordText(uint32_t number) {
    uint64_t nibbles = number;
    nibbles = (nibbles | nibbles << 16) & 0x0000FFFF0000FFFF;
    nibbles = (nibbles | nibbles << 8) & 0x00FF00FF00FF00FF;
    nibbles = (nibbles | nibbles << 4) & 0x0F0F0F0F0F0F0F0F;
    // The most significant nibble in the first byte written.
    if constexpr (std::endian::native == std::endian::little) nibbles = __builtin_bswap64(nibbles);
    const uint64_t letters = ((nibbles + 0x0606060606060606) >> 4) & 0x0101010101010101;
    const uint64_t digits = nibbles + 0x3030303030303030 + letters * ('a' - '0' - 10);
    return TCompactString::Made(8, [digits](char* out) { std::memcpy(out, &digits, 8); });
}

uint32_t DwordOfData(std::string_view data) {
    if (data.size() != 4 || std::endian::native != std::endian::little) return DwordOf(data);
    uint32_t number = 0;
    std::memcpy(&number, data.data(), 4);
    return number;
}

TCompactString BytesText(std::string_view bytes) {
    return TCompactString::Made(2 * bytes.size(), [bytes](char* out) { PutBytesHexLower(out, bytes); });
}

}  // namespace

TCompactString OtherValueText(uint32_t type, std::string_view data, std::string_view name) {
    switch (type) {
        case REG_DWORD_:
            if (data.size() > 4) RaiseFailedToGetData(std::string(name));
            return DwordText(DwordOfData(data));
        case REG_BINARY_: return BytesText(data);
        default: return {};
    }
}

void RaiseBranchTooDeep() {
    throw ERegistryException("Registry keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels below " +
                             kBasePath);
}

namespace {

std::string BinaryData(TRegistry& registry, const std::string& name) {
    const int n = registry.GetDataSize(name);
    if (n <= 0) return {};
    std::string data(static_cast<size_t>(n), '\0');
    registry.ReadBinaryData(name, data.data(), n);
    return data;
}

TCompactString ValueText(TRegistry& registry, const std::string& name) {
    switch (registry.GetDataType(name)) {
        case TRegDataType::rdString:
        case TRegDataType::rdExpandString: return ValueText(REG_SZ_, registry.ReadString(name), name);
        case TRegDataType::rdInteger: return DwordText(static_cast<uint32_t>(registry.ReadInteger(name)));
        case TRegDataType::rdBinary: return ValueText(REG_BINARY_, BinaryData(registry, name), name);
        case TRegDataType::rdUnknown: break;
    }
    return {};
}

// Reads the key `name` below the key at `path` (extended in place and given
// back as it was) into parentKeys; depth counts from 1 for a top-level key.
void ReadRegistryKey(TRegistry& registry, std::string& path, const std::string& name, TqmrKeys& parentKeys,
                     int depth) {
    CheckBranchDepth(depth);
    TqmrKey& key = parentKeys.Items(parentKeys.Add(std::make_unique<TqmrKey>(name)));
    const size_t parentLength = path.size();
    path += '\\';
    path += name;
    std::vector<std::string> names;
    if (registry.OpenKey(path)) {
        registry.GetValueNames(names);
        key.Values.Reserve(names.size());
        for (const std::string& valueName : names)
            key.Values.Add(std::make_unique<TqmrValue>(valueName, ValueText(registry, valueName)));
        // Everything of this key is read before the first recursive call,
        // which opens a key of its own on the shared accessor.
        registry.GetKeyNames(names);
        for (const std::string& subkeyName : names) ReadRegistryKey(registry, path, subkeyName, key.Keys, depth + 1);
    }
    path.resize(parentLength);
}

}  // namespace

void ReadRegistry(TRegistry& registry) {
    if (!registry.OpenKey(kBasePath)) return;
    std::vector<std::string> names;
    registry.GetKeyNames(names);
    std::string path = kBasePath;
    for (const std::string& name : names) ReadRegistryKey(registry, path, name, RootKey->Keys, 1);
}

}  // namespace qmr
