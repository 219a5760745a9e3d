// Writing the output file so that a failure never loses the old one and the
// result is readable by exactly those who could read the old one.
//
// The bytes go to a temporary file beside the target (unnamed where the file
// system allows), which gets the target's owner, group, mode and ACL, is
// flushed, and is then renamed over the target. Where a rename cannot keep
// those (owner or group cannot be set, more than one link, a mount point, a
// folder that refuses new files or renames), the target is written in place:
// its old bytes are kept first and written back on any failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace qmr {

class TFileOutput : public TStream {
public:
    // Opens the target by its name, following links as the system does.
    // Fails with EFCreateError `Cannot create file "%s". %s` where creating
    // or truncating it would fail; nothing has been written then.
    explicit TFileOutput(const std::string& fileName);
    // Without Commit the target stays as it was and no temporary remains.
    ~TFileOutput() override;
    TFileOutput(const TFileOutput&) = delete;
    TFileOutput& operator=(const TFileOutput&) = delete;

    // True when the target is written in place: Reserve must then be given
    // the whole size before the first Write, and no more may be written.
    bool WritesInPlace() const;
    // Fails with EWriteError, the target unchanged, when the room is not there
    // (the file-size limit, the free space, the reservation).
    void Reserve(uint64_t size);
    // Straight to the file, unbuffered: the document passes its bytes on in
    // blocks of 256 KiB, and a second buffer behind it bought nothing
    // (0.96-1.04 of the time). Fails with EWriteError "Stream write error",
    // the target as it was; in
    // place, where its old bytes could not be written back either, with
    // EWriteError naming it as damaged.
    void Write(std::string_view bytes) override;
    // Flushes and puts the new content in place.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The creation failure for the file's full path, with the system's reason.
[[noreturn]] void RaiseCreateError(const std::string& fullPath, std::string_view reason);
// EWriteError "Stream write error".
[[noreturn]] void RaiseWriteError();

}  // namespace qmr
