#include "registry/registry_snapshot.h"

#include <string>
#include <vector>

#include "platform/failures.h"
#include "platform/strings.h"

namespace qmr {
namespace {

std::string BinaryText(TRegistry& registry, const std::string& name) {
    const int n = registry.GetDataSize(name);
    if (n <= 0) return {};
    std::vector<unsigned char> buffer(static_cast<size_t>(n));
    registry.ReadBinaryData(name, buffer.data(), n);
    std::string text;
    text.reserve(buffer.size() * 2);
    for (unsigned char b : buffer) text += IntToHexLower(b, 2);
    return text;
}

std::string ValueText(TRegistry& registry, const std::string& name) {
    switch (registry.GetDataType(name)) {
        case TRegDataType::rdString:
        case TRegDataType::rdExpandString: return registry.ReadString(name);
        case TRegDataType::rdInteger: return IntToHexLower(static_cast<uint32_t>(registry.ReadInteger(name)), 8);
        case TRegDataType::rdBinary: return BinaryText(registry, name);
        case TRegDataType::rdUnknown: break;
    }
    return {};
}

[[noreturn]] void RaiseTooDeep() {
    throw ERegistryException("Registry keys nested deeper than " + std::to_string(kMaxBranchDepth) +
                             " levels below " + kBasePath);
}

// Reads the key `name` below the key at `path` (extended in place and given
// back as it was) into parentKeys; depth counts from 1 for a top-level key.
void ReadRegistryKey(TRegistry& registry, std::string& path, const std::string& name, TqmrKeys& parentKeys,
                     int depth) {
    if (depth > kMaxBranchDepth) RaiseTooDeep();
    TqmrKey& key = parentKeys.Items(parentKeys.Add(std::make_unique<TqmrKey>(name)));
    const size_t parentLength = path.size();
    path += '\\';
    path += name;
    std::vector<std::string> names;
    if (registry.OpenKey(path)) {
        registry.GetValueNames(names);
        key.Values.Reserve(names.size());
        for (std::string& valueName : names) {
            std::string text = ValueText(registry, valueName);
            key.Values.Add(std::make_unique<TqmrValue>(std::move(valueName), std::move(text)));
        }
        // Everything of this key is read before the first recursive call,
        // which opens a key of its own on the shared accessor.
        registry.GetKeyNames(names);
        for (const std::string& subkeyName : names) ReadRegistryKey(registry, path, subkeyName, key.Keys, depth + 1);
    }
    path.resize(parentLength);
}

}  // namespace

void ReadRegistry() {
    const std::unique_ptr<TRegistry> registry = CreateRegistry();
    ReadRegistry(*registry);
}

void ReadRegistry(TRegistry& registry) {
    if (!registry.OpenKey(kBasePath)) return;
    std::vector<std::string> names;
    registry.GetKeyNames(names);
    std::string path = kBasePath;
    for (const std::string& name : names) ReadRegistryKey(registry, path, name, RootKey->Keys, 1);
}

}  // namespace qmr
