// The values of a key as (name, data) pairs, for comparing a key at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings/settings_tree.h"

namespace qmr {

using Values = std::vector<std::pair<std::string, std::string>>;

inline Values ValuesOf(const TqmrKey& key) {
    Values out;
    for (const auto& value : key.Values) out.emplace_back(value->Name(), value->Data);
    return out;
}

}  // namespace qmr
