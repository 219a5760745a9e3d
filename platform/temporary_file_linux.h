// The file that receives the new content beside the target until it is
// renamed over it. Unnamed (O_TMPFILE) where /proc lets it be given a name
// once complete, so that no kill can leave it behind; else named from the
// start, and removed on every way out and by every signal that can be caught.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/file_descriptor_posix.h"
#include "platform/signal_cleanup_posix.h"

namespace qmr {

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // A new file in folder, beside base; false with errno set when the
    // folder gives none.
    bool Create(int folder, const std::string& base, mode_t mode);
    int Fd() const { return fd_.Get(); }
    // Gives an unnamed file its name; false with errno set.
    bool GiveName();
    const std::string& Name() const { return name_; }
    // False when the system reports that written data may be lost.
    bool Close() { return fd_.Close(); }
    // Renamed over the target: the name is no longer ours to remove. Call
    // with the signals held, in the step that renamed it.
    void Renamed() { owned_.Release(); }

private:
    template <class Make>
    bool MakeName(Make make);

    int folder_ = -1;
    std::string base_;
    FileDescriptor fd_;
    std::string name_;
    OwnedName owned_;
};

// True when /proc/self/fd names the open file fd, as naming an unnamed
// temporary needs.
bool ProcNamesOpenFiles(int fd);

}  // namespace qmr
