#include "registry/registry_snapshot.h"

#include <vector>

#include "platform/strings.h"

namespace qmr {
namespace {

std::string BinaryText(TRegistry& registry, const std::string& name) {
    const int n = registry.GetDataSize(name);
    if (n <= 0) return {};
    std::vector<unsigned char> buffer(static_cast<size_t>(n));
    registry.ReadBinaryData(name, buffer.data(), n);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(buffer.size() * 2);
    for (unsigned char b : buffer) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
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

}  // namespace

void ReadRegistry() {
    const std::unique_ptr<TRegistry> registry = CreateRegistry();
    ReadRegistry(*registry);
}

void ReadRegistry(TRegistry& registry) {
    if (!registry.OpenKey(kBasePath)) return;
    std::vector<std::string> names;
    registry.GetKeyNames(names);
    for (const std::string& name : names) ReadRegistryKey(registry, kBasePath, name, RootKey->Keys);
}

void ReadRegistryKey(TRegistry& registry, const std::string& parentPath, const std::string& name,
                     TqmrKeys& parentKeys) {
    TqmrKey& key = parentKeys.Items(parentKeys.Add(std::make_unique<TqmrKey>(name)));
    std::vector<std::string> names;
    const std::string path = parentPath + "\\" + name;
    if (!registry.OpenKey(path)) return;

    registry.GetValueNames(names);
    key.Values.Reserve(names.size());
    for (std::string& valueName : names) {
        std::string text = ValueText(registry, valueName);
        key.Values.Add(std::make_unique<TqmrValue>(std::move(valueName), std::move(text)));
    }

    // Everything of this key is read before the first recursive call, which
    // opens a key of its own on the shared accessor.
    registry.GetKeyNames(names);
    for (const std::string& subkeyName : names) ReadRegistryKey(registry, path, subkeyName, key.Keys);
}

}  // namespace qmr
