/*
 * Builds the failures' common base, recording its own return address as the raise address.
 */
#include "platform/failures.h"

namespace qmr {

Exception::Exception(std::string message)
    : message_(std::move(message)), raiseAddress_(__builtin_return_address(0)) {}

}  // namespace qmr
