/*
 * Answers the reading calls of a registry accessor from a registry in memory. OpenKey selects the
 * current key and the other calls read from it; until a key is open, lists come back empty and
 * queries fail. The readers of values all go through Query, which applies the injected faults and
 * counts successful queries, so the number of queries a reader makes decides when a fault strikes.
 */
#include "fake_registry.h"

#include <cstring>

namespace qmr {
namespace {

// The types ReadString accepts.
bool IsReadableAsString(uint32_t type) { return type == REG_SZ_ || type == REG_EXPAND_SZ_; }

}  // namespace

bool TFakeRegistry::OpenKey(const std::string& path) {
    TMemoryKey* key = registry_.FindKeyPath(path);
    // A missing or locked key leaves the previously opened one current.
    if (key == nullptr || locked_.count(key) != 0) return false;
    current_ = key;
    return true;
}

void TFakeRegistry::GetKeyNames(std::vector<std::string>& list) {
    list.clear();
    if (current_ == nullptr) return;
    for (const auto& key : current_->Keys()) list.emplace_back(key->Name());
}

void TFakeRegistry::GetValueNames(std::vector<std::string>& list) {
    list.clear();
    if (current_ == nullptr) return;
    const TMemoryValueList& values = current_->Values();
    for (size_t i = 0; i < values.Count(); ++i) list.emplace_back(values.Name(i));
}

bool TFakeRegistry::Query(const std::string& name, uint32_t& type, std::string_view& data) {
    if (current_ == nullptr) return false;
    const long long index = current_->FindValue(name);
    if (index < 0) return false;
    const TMemoryValue value = current_->Values().Item(static_cast<size_t>(index));
    // Both outputs are set before the faults are looked at, so they may be filled although the
    // query fails; callers must go by the result.
    type = value.type;
    data = value.data;
    // Faults are found by the name as stored in the key, not as asked for.
    const auto found = faults_.find({current_, std::string(value.name)});
    if (found == faults_.end()) return true;
    TFakeValueFaults& faults = found->second;
    if (faults.typeQueryFails) return false;
    // With a limit of 1 the first query succeeds and later ones fail; with 0 none succeeds. Failed
    // queries aren't counted.
    if (faults.vanishAfterQueries >= 0 && faults.queries >= faults.vanishAfterQueries) return false;
    if (faults.queries > 0 && faults.typeAfterQuery >= 0) type = static_cast<uint32_t>(faults.typeAfterQuery);
    ++faults.queries;
    return true;
}

TRegDataType TFakeRegistry::GetDataType(const std::string& name) {
    uint32_t type = 0;
    std::string_view data;
    return Query(name, type, data) ? DataTypeClass(type) : TRegDataType::rdUnknown;
}

int TFakeRegistry::GetDataSize(const std::string& name) {
    uint32_t type = 0;
    std::string_view data;
    return Query(name, type, data) ? static_cast<int>(data.size()) : -1;
}

std::string TFakeRegistry::ReadString(const std::string& name) {
    const int size = GetDataSize(name);
    // A failed query (-1) and an empty value (0) both read as an empty string, before the type is
    // checked.
    if (size <= 0) return {};
    uint32_t type = 0;
    std::string_view data;
    // Data that grew since the size was taken no longer fits the buffer.
    if (!Query(name, type, data) || data.size() > static_cast<size_t>(size)) RaiseFailedToGetData(name);
    if (!IsReadableAsString(type)) RaiseInvalidDataType(name);
    // Without a NUL, find returns npos and substr takes the whole data.
    return std::string(data.substr(0, data.find('\0')));
}

int32_t TFakeRegistry::ReadInteger(const std::string& name) {
    uint32_t type = 0;
    std::string_view data;
    if (!Query(name, type, data) || data.size() > 4) RaiseFailedToGetData(name);
    if (type != REG_DWORD_) RaiseInvalidDataType(name);
    // Shorter data is filled up with zeros at the high end: the bytes 01 02 give 0x0201.
    unsigned char bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, data.data(), data.size());
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

int TFakeRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufferSize) {
    uint32_t type = 0;
    std::string_view data;
    if (!Query(name, type, data)) return 0;
    if (IsReadableAsString(type) || type == REG_DWORD_ || data.size() > static_cast<size_t>(bufferSize))
        RaiseInvalidDataType(name);
    // The second query stands for the actual read, so a value that vanishes after one query passes
    // the checks above and raises here.
    if (!Query(name, type, data) || data.size() > static_cast<size_t>(bufferSize)) RaiseFailedToGetData(name);
    std::memcpy(buffer, data.data(), data.size());
    return static_cast<int>(data.size());
}

}  // namespace qmr
