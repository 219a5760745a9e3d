// The accessor of the snapshot over a registry held in memory, as the
// Windows build reads the live registry, with the failures a live registry
// can show injected on request.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loaded/memory_registry.h"
#include "registry/registry_access.h"

namespace qmr {

// Failures a live registry can show, injected into one value.
struct TFakeValueFaults {
    bool typeQueryFails = false;
    int vanishAfterQueries = -1;   // gone after this many successful queries
    int64_t typeAfterQuery = -1;   // the type every query after the first reports
    int queries = 0;
};

class TFakeRegistry : public TRegistry {
public:
    explicit TFakeRegistry(TMemoryRegistry& registry) : registry_(registry) {}

    // Opens of key fail.
    void Lock(const TMemoryKey& key) { locked_.insert(&key); }
    // The faults of the value of exactly that name in key, created on first use.
    TFakeValueFaults& Faults(const TMemoryKey& key, std::string_view valueName) {
        return faults_[{&key, std::string(valueName)}];
    }

    bool OpenKey(const std::string& path) override;
    void GetKeyNames(std::vector<std::string>& list) override;
    void GetValueNames(std::vector<std::string>& list) override;
    TRegDataType GetDataType(const std::string& name) override;
    int GetDataSize(const std::string& name) override;
    std::string ReadString(const std::string& name) override;
    int32_t ReadInteger(const std::string& name) override;
    int ReadBinaryData(const std::string& name, void* buffer, int bufferSize) override;

private:
    // Type and data of a value of the current key, as one query; false when
    // the query fails.
    bool Query(const std::string& name, uint32_t& type, std::string_view& data);

    TMemoryRegistry& registry_;
    TMemoryKey* current_ = nullptr;
    std::set<const TMemoryKey*> locked_;
    std::map<std::pair<const TMemoryKey*, std::string>, TFakeValueFaults> faults_;
};

}  // namespace qmr
