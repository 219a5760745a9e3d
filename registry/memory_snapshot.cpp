#include "registry/memory_snapshot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/failures.h"
#include "registry/registry_snapshot.h"
#include "settings/settings_tree.h"

namespace qmr {
namespace {

// Links may show a key more than once, so a branch can hold more than the
// file: at most this many times what the loaded registry holds, and a MiB,
// each key and value counted as its name and data and kEntryCost bytes. A
// file that doubles its keys a level through links fails at once instead
// of growing until memory runs out.
constexpr uint64_t kLinkGrowth = 16;
constexpr uint64_t kLinkAllowance = 1 << 20;
constexpr uint64_t kEntryCost = 32;

uint64_t KeyCost(const TMemoryKey& key) { return kEntryCost + key.Name().size(); }
uint64_t ValueCost(const TMemoryValue& value) { return kEntryCost + value.name.size() + value.data.size(); }

uint64_t LoadedCost(const TMemoryKey& root) {
    uint64_t cost = 0;
    ForEachKey(root, [&cost](const TMemoryKey& key) {
        cost += KeyCost(key);
        for (size_t i = 0; i < key.Values().Count(); ++i) cost += ValueCost(key.Values().Item(i));
    });
    return cost;
}

class TMemoryReading {
public:
    explicit TMemoryReading(TMemoryRegistry& loaded)
        : loaded_(loaded),
          hasLinks_(loaded.HasLinks()),
          left_(hasLinks_ ? kLinkGrowth * LoadedCost(loaded.Root()) + kLinkAllowance : 0) {}

    // Reads the subkeys of parent, at depth, into keys. A link can lead back
    // to a key read already, so only a registry without links is released as
    // it goes.
    void ReadSubkeys(TMemoryKey& parent, TqmrKeys& keys, int depth) {
        keys.Reserve(static_cast<size_t>(keys.Count()) + parent.Keys().size());
        if (hasLinks_) {
            for (const auto& subkey : parent.Keys()) ReadKey(*subkey, keys, depth);
            return;
        }
        TMemoryKeys subkeys = parent.TakeKeys();
        for (std::unique_ptr<TMemoryKey>& subkey : subkeys) {
            ReadKey(*subkey, keys, depth);
            subkey.reset();
        }
    }

private:
    // Reads source, a subkey at depth (1 for a top-level key), into parentKeys
    // under its own name, showing what opening it shows.
    void ReadKey(TMemoryKey& source, TqmrKeys& parentKeys, int depth) {
        CheckBranchDepth(depth);
        Spend(KeyCost(source));
        TqmrKey& key = parentKeys.Items(parentKeys.Add(std::make_unique<TqmrKey>(source.Name())));
        TMemoryKey* opened = loaded_.OpenedKey(source);
        if (opened == nullptr) return;
        CopyValues(*opened, key.Values);
        // A key without subkeys goes whole once it is read.
        if (opened->Keys().empty()) return;
        ReadSubkeys(*opened, key.Keys, depth + 1);
    }

    // Without links a key is read once: its values go back piece by piece
    // as they are copied, and the tree takes the room again. The copy inline
    // in the visit's loop: at 100,000 values broad 163.14M -> 161.72M
    // instructions, titles 149.20M -> 147.75M.
    void CopyValues(TMemoryKey& source, TqmrValues& into) {
        into.Reserve(source.Values().Count());
        source.ReadValues(
            [&](const TMemoryValue& value) __attribute__((always_inline)) {
                Spend(ValueCost(value));
                into.Add(std::make_unique<TqmrValue>(value.name, [&value] { return ValueText(value.type, value.data, value.name); }));
            },
            !hasLinks_);
    }

    // Without links nothing is shown twice: nothing to count.
    void Spend(uint64_t cost) {
        if (!hasLinks_) return;
        if (cost > left_)
            throw ERegistryException("Registry file \"" + loaded_.Source() + "\": its links show more than " +
                                     std::to_string(kLinkGrowth) + " times what the file holds");
        left_ -= cost;
    }

    TMemoryRegistry& loaded_;
    const bool hasLinks_;
    uint64_t left_;
};

}  // namespace

void ReadRegistry(TMemoryRegistry& loaded) {
    TMemoryReading reading(loaded);
    if (TMemoryKey* base = loaded.FindKeyPath(kBasePath)) reading.ReadSubkeys(*base, RootKey->Keys, 1);
}

}  // namespace qmr
