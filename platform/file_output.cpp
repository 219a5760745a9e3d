/*
 * Throws output failures as typed exceptions; neither function returns to its caller.
 */
#include "platform/file_output.h"

#include "platform/failures.h"
#include "platform/strings.h"

namespace qmr {
void RaiseCreateError(const std::string& fullPath, std::string_view reason) {
    throw EFCreateError("Cannot create file \"" + fullPath + "\". " + TrimSystemMessage(reason));
}

// Takes no reason, so the system's error code is not reported.
void RaiseWriteError() { throw EWriteError(kStreamWriteError); }

}  // namespace qmr
