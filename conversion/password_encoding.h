// A saved server password, from its registry form (hexadecimal pairs, low
// digit first) to the output form (length, then each byte plus its position,
// all in lower-case hexadecimal).
#pragma once

#include <string_view>

#include "platform/compact_string.h"

namespace qmr {

// The empty text for any text that is not a valid registry form. Each byte
// goes from one form to the other where the result is kept, so that the
// password itself is never held anywhere.
TCompactString ReencodePassword(std::string_view stored);

}  // namespace qmr
