/*
 * Creates the temporary file, unnamed where the system allows it and otherwise under a random name
 * in the folder. Create settles which, and GiveName later links an unnamed file into the folder.
 * Both ways of naming go through MakeName, which retries on collisions and registers the name for
 * removal before any fatal signal can get through.
 */
#include "platform/temporary_file_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace qmr {
namespace {

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string RandomSuffix() {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    // Does not wait for the random source; if it cannot deliver, clock and process id serve
    // instead. A repeated suffix costs only another attempt, since creation refuses existing
    // names.
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 2654435761u ^ getpid();
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(mix >>= 5);
    }
    std::string suffix;
    for (unsigned char byte : bytes) suffix += kDigits[byte % (sizeof kDigits - 1)];
    return suffix;
}

}  // namespace

bool ProcNamesOpenFiles(int fd) {
    struct stat viaProc{}, file{};
    // Device and inode together identify a file; stat follows the /proc link while fstat asks the
    // descriptor itself.
    return stat(ProcPath(fd).c_str(), &viaProc) == 0 && fstat(fd, &file) == 0 && viaProc.st_dev == file.st_dev &&
           viaProc.st_ino == file.st_ino;
}

// Tries fresh names beside the base until make(name) succeeds or fails with
// anything but EEXIST; the name is ours from the moment it exists.
template <class Make>
bool TemporaryFile::MakeName(Make make) {
    // Held across creating and owning, so no signal can end the process while the name exists
    // unregistered.
    FatalSignalsHeld held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The base is cut to NAME_MAX - 16 bytes; two dots and six random characters add 8, so the
        // name stays within NAME_MAX.
        const std::string name = "." + base_.substr(0, NAME_MAX - 16) + "." + RandomSuffix();
        if (make(name.c_str())) {
            name_ = name;
            owned_.Own(folder_, name_);
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

bool TemporaryFile::Create(int folder, const std::string& base, mode_t mode) {
    folder_ = folder;
    base_ = base;
    if (ProcNamesOpenFiles(folder)) {
        // O_EXCL is left out on purpose: with O_TMPFILE it would forbid linking the file to a name
        // later.
        fd_ = FileDescriptor(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd_.Valid()) return true;
        // Anything but a file system without unnamed files is the folder's answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    return MakeName([&](const char* name) {
        fd_ = FileDescriptor(openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        return fd_.Valid();
    });
}

bool TemporaryFile::GiveName() {
    // A file named from the start, or by an earlier call, needs nothing more.
    if (!name_.empty()) return true;
    const std::string source = ProcPath(fd_.Get());
    return MakeName([&](const char* name) {
        // AT_SYMLINK_FOLLOW links the open file behind the /proc entry, not the entry itself. An
        // existing name is not replaced but gives EEXIST, and MakeName tries another.
        return linkat(AT_FDCWD, source.c_str(), folder_, name, AT_SYMLINK_FOLLOW) == 0;
    });
}

}  // namespace qmr
