// Writing a finished buffer to a named file. The old file survives every
// failure: the data goes to a temporary file beside it, is flushed, and is
// then renamed over the target in one step.
#pragma once

#include <string>
#include <string_view>

namespace qmr {

// Fails with EFCreateError `Cannot create file "%s". %s` when the target
// could not have been created or truncated, with EWriteError
// "Stream write error" when writing fails.
void SaveBufferToFile(const std::string& fileName, std::string_view data);

// The creation failure for fileName, with the system's reason.
[[noreturn]] void RaiseCreateError(const std::string& fullPath, std::string_view reason);

}  // namespace qmr
