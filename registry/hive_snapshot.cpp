/*
 * Keeps a stack of open keys so that the reader's nested callbacks land in the right place: a key
 * is added below the innermost open one, takes its values, and is popped at its end.
 */
#include "registry/hive_snapshot.h"

#include <memory>
#include <vector>

#include "loaded/hive_reader.h"
#include "registry/registry_snapshot.h"
#include "settings/settings_tree.h"

namespace qmr {
namespace {

class TTreeFiller final : public THiveVisitor {
public:
    void Key(std::string_view name, size_t values, size_t subkeys) override {
        // With no key open the new one is top-level and goes straight under RootKey.
        TqmrKeys& keys = keys_.empty() ? RootKey->Keys : keys_.back()->Keys;
        TqmrKey& key = keys.Items(keys.Add(std::make_unique<TqmrKey>(name)));
        key.Values.Reserve(values);
        key.Keys.Reserve(subkeys);
        keys_.push_back(&key);
    }
    void Value(std::string_view name, uint32_t type, std::string_view data) override {
        // Needs an open key: back() on an empty vector is undefined.
        keys_.back()->Values.Add(std::make_unique<TqmrValue>(name, ValueText(type, data, name)));
    }
    void EndKey() override { keys_.pop_back(); }

private:
    std::vector<TqmrKey*> keys_;  // the keys being filled, the innermost last
};

}  // namespace

void ReadHiveRegistry(TFileSource& file) {
    TTreeFiller filler;
    ReadHive(file, kBranchPath, filler);
}

}  // namespace qmr
