/*
 * Appends to a string, turning both ways its growth can fail into one EStreamError.
 */
#include "platform/memory_stream.h"

#include <new>
#include <stdexcept>

#include "platform/failures.h"

namespace qmr {

void TMemoryStream::Write(std::string_view bytes) {
    try {
        // A failed append leaves the earlier bytes intact.
        buffer_.append(bytes);
    } catch (const std::bad_alloc&) {
        throw EStreamError(kStreamOutOfMemory);
    } catch (const std::length_error&) {
        throw EStreamError(kStreamOutOfMemory);
    }
}

}  // namespace qmr
