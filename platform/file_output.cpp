#include "platform/file_output.h"

#include "platform/failures.h"
#include "platform/strings.h"

namespace qmr {
namespace {

// Large enough that the system call per block costs nothing beside the copy.
constexpr size_t kBufferSize = 256 * 1024;

}  // namespace

void TFileOutput::Write(std::string_view bytes) {
    if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
    if (buffer_.size() + bytes.size() > kBufferSize) {
        FlushBuffer();
        if (bytes.size() >= kBufferSize) {
            WriteThrough(bytes);
            return;
        }
    }
    buffer_.append(bytes);
}

void TFileOutput::FlushBuffer() {
    if (buffer_.empty()) return;
    WriteThrough(buffer_);
    buffer_.clear();
}

void RaiseCreateError(const std::string& fullPath, std::string_view reason) {
    throw EFCreateError("Cannot create file \"" + fullPath + "\". " + TrimSystemMessage(reason));
}

void RaiseWriteError() { throw EWriteError(kStreamWriteError); }

}  // namespace qmr
