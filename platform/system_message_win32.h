// The Windows system's own text for an error code.
#pragma once

#include <cstdint>
#include <string>

namespace qmr {

// FormatMessageW's text in UTF-8, as the system gives it (trailing line break
// and full stop included); empty when the system has none.
std::string SystemMessage(uint32_t code);

}  // namespace qmr
