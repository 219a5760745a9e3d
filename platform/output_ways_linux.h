// The two ways the output file gets its new content, chosen once before the
// first byte: a replacement renamed over the target, or the target written
// in place where a rename could not keep who may read it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_descriptor_posix.h"
#include "platform/signal_cleanup_posix.h"
#include "platform/temporary_file_linux.h"

namespace qmr {

// The target as opened by its name, and where its name is once every link
// is resolved.
struct OutputTarget {
    std::string fullPath;  // for the failure messages
    FileDescriptor file;   // invalid when nothing of the name existed
    struct stat info {};
    bool readable = false;
    FileDescriptor folder;
    std::string base;
    OwnedName created;  // a dangling link's target, made by this run
};

class OutputWay {
public:
    virtual ~OutputWay() = default;
    virtual bool WritesInPlace() const = 0;
    virtual void Reserve(uint64_t size) = 0;
    // Fail with EWriteError.
    virtual void Write(std::string_view bytes) = 0;
    virtual void Commit() = 0;
};

// The temporary holds the new content and is renamed over the target's name.
std::unique_ptr<OutputWay> ReplaceByRename(OutputTarget& target, std::unique_ptr<TemporaryFile> temporary);
// The target itself is overwritten; its old bytes are kept and written back
// on any failure. Needs the target readable.
std::unique_ptr<OutputWay> WriteInPlace(OutputTarget& target);

// A failure to make or place the replacement: out of room is a write failure,
// anything else a creation failure with the system's reason.
[[noreturn]] void RaiseReplaceError(const OutputTarget& target, int error);

}  // namespace qmr
