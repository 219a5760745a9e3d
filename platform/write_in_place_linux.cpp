#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/failures.h"
#include "platform/file_output.h"
#include "platform/output_ways_linux.h"

namespace qmr {
namespace {

// A write past the file-size limit fails only where the file grows past it:
// a shorter new content over a longer old file would stop half way.
void CheckFileSizeLimit(uint64_t size) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        RaiseWriteError();
}

// Copy-on-write file systems write every overwritten block anew, and a
// reservation over existing data reserves nothing there: the whole new
// content must fit in what is free.
void CheckFreeSpace(int fd, uint64_t size) {
    struct statvfs room{};
    if (fstatvfs(fd, &room) != 0 || room.f_blocks == 0) return;  // no figures: the writes will tell
    const uint64_t unit = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
    if (room.f_bavail < (size + unit - 1) / unit) RaiseWriteError();
}

class WrittenInPlace : public OutputWay {
public:
    explicit WrittenInPlace(OutputTarget& target) : target_(target) {
        // Without its old bytes a failure could not be undone.
        if (!target.readable) RaiseCreateError(target.fullPath, std::strerror(EACCES));
    }
    ~WrittenInPlace() override {
        if (changing_) (void)Undo();
    }

    bool WritesInPlace() const override { return true; }

    void Reserve(uint64_t size) override {
        if (changing_) Fail();
        CheckFileSizeLimit(size);
        KeepOldBytes();
        CheckFreeSpace(Fd(), size);
        size_ = size;
        restored_.Arm(Fd(), old_.data(), static_cast<size_t>(std::min<uint64_t>(old_.size(), size)),
                      static_cast<off_t>(old_.size()));
        changing_ = true;
        int error;
        do error = size == 0 || fallocate(Fd(), 0, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
        while (error == EINTR);
        // Only a lack of room is an answer: a file system without the call
        // (ext2, ext3) is written all the same.
        if (error == ENOSPC || error == EDQUOT || error == EFBIG) Fail();
        if (lseek(Fd(), 0, SEEK_SET) != 0) Fail();
    }

    void Write(std::string_view bytes) override {
        if (!changing_ || bytes.size() > size_ - written_) Fail();
        while (!bytes.empty()) {
            const ssize_t n = write(Fd(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail();
            bytes.remove_prefix(static_cast<size_t>(n));
            written_ += static_cast<uint64_t>(n);
        }
    }

    void Commit() override {
        if (!changing_) Reserve(0);
        if (ftruncate(Fd(), static_cast<off_t>(written_)) != 0 || fsync(Fd()) != 0) Fail();
        FatalSignalsHeld held;
        restored_.Release();
        target_.created.Release();
        changing_ = false;
    }

private:
    int Fd() const { return target_.file.Get(); }

    void KeepOldBytes() {
        struct stat now{};
        if (fstat(Fd(), &now) != 0) RaiseWriteError();
        old_.resize(static_cast<size_t>(now.st_size));
        size_t done = 0;
        while (done < old_.size()) {
            const ssize_t n = pread(Fd(), old_.data() + done, old_.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) RaiseWriteError();
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        old_.resize(done);
    }

    bool Undo() {
        const bool done = WriteBack(Fd(), old_.data(), static_cast<size_t>(std::min<uint64_t>(old_.size(), size_)),
                                    static_cast<off_t>(old_.size())) &&
                          fsync(Fd()) == 0;
        restored_.Release();
        changing_ = false;
        return done;
    }

    [[noreturn]] void Fail() {
        if (changing_ && !Undo())
            throw EWriteError(std::string(kStreamWriteError) + "; \"" + target_.fullPath +
                              "\" is damaged: its old content could not be written back");
        RaiseWriteError();
    }

    OutputTarget& target_;
    std::string old_;
    uint64_t size_ = 0;
    uint64_t written_ = 0;
    bool changing_ = false;
    RestoredOnSignal restored_;
};

}  // namespace

std::unique_ptr<OutputWay> WriteInPlace(OutputTarget& target) { return std::make_unique<WrittenInPlace>(target); }

}  // namespace qmr
