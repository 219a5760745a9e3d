#include "registry/memory_snapshot.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "registry/registry_snapshot.h"
#include "settings/settings_tree.h"

namespace qmr {
namespace {

void CopyValues(const TMemoryValueList& values, TqmrValues& into) {
    into.Reserve(values.Count());
    for (size_t i = 0; i < values.Count(); ++i) {
        const TMemoryValue value = values.Item(i);
        into.Add(std::make_unique<TqmrValue>(value.name, ValueText(value.type, value.data, value.name)));
    }
}

void ReadKey(TMemoryRegistry& loaded, TMemoryKey& source, TqmrKeys& parentKeys, int depth);

// Reads the subkeys of parent, at depth, into keys. A link can lead back to
// a key read already, so only a registry without links is released as it
// goes.
void ReadSubkeys(TMemoryRegistry& loaded, TMemoryKey& parent, TqmrKeys& keys, int depth) {
    keys.Reserve(static_cast<size_t>(keys.Count()) + parent.Keys().size());
    if (loaded.HasLinks()) {
        for (const auto& subkey : parent.Keys()) ReadKey(loaded, *subkey, keys, depth);
        return;
    }
    std::vector<std::unique_ptr<TMemoryKey>> subkeys = parent.TakeKeys();
    for (std::unique_ptr<TMemoryKey>& subkey : subkeys) {
        ReadKey(loaded, *subkey, keys, depth);
        subkey.reset();
    }
}

// Reads source, a subkey at depth (1 for a top-level key), into parentKeys
// under its own name, showing what opening it shows.
void ReadKey(TMemoryRegistry& loaded, TMemoryKey& source, TqmrKeys& parentKeys, int depth) {
    CheckBranchDepth(depth);
    TqmrKey& key = parentKeys.Items(parentKeys.Add(std::make_unique<TqmrKey>(source.Name())));
    TMemoryKey* shown = loaded.Shown(source);
    if (shown == nullptr) return;
    CopyValues(shown->Values(), key.Values);
    if (!loaded.HasLinks()) shown->ReleaseValues();
    ReadSubkeys(loaded, *shown, key.Keys, depth + 1);
}

}  // namespace

void ReadRegistry(TMemoryRegistry& loaded) {
    if (TMemoryKey* base = loaded.FindKeyPath(kBasePath)) ReadSubkeys(loaded, *base, RootKey->Keys, 1);
}

}  // namespace qmr
