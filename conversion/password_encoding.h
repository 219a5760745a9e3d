// A saved server password, from its registry form (hexadecimal pairs, low
// digit first) to the output form (length, then each byte plus its position,
// all in lower-case hexadecimal).
#pragma once

#include <string>
#include <string_view>

namespace qmr {

// The empty text for any text that is not a valid registry form.
std::string ReencodePassword(std::string_view stored);

// The decoded bytes, or the empty sequence for an invalid registry form.
std::string DecodeStoredPassword(std::string_view stored);

std::string EncodePassword(std::string_view password);

}  // namespace qmr
