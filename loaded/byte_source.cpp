/*
 * Feeds a registry file's bytes to a reader in passes, from memory or from an open regular file.
 * The reader calls Read until it gives 0, then Rewind before another pass. A failed system call
 * ends as ERegistryException with the path and the errno text, save for opening a path that does
 * not exist.
 */
#include "loaded/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/failures.h"

namespace qmr {

void RaiseCannotRead(const std::string& path, int error) {
    throw ERegistryException("Cannot read registry file \"" + path + "\": " + std::strerror(error));
}

size_t ReadUpTo(TByteSource& source, char* buffer, size_t size) {
    size_t have = 0;
    // One read may give fewer bytes than asked before the end, so only 0 stops the loop early.
    while (have < size) {
        const size_t n = source.Read(buffer + have, size - have);
        if (n == 0) break;
        have += n;
    }
    return have;
}

size_t TTextSource::Read(char* buffer, size_t size) {
    // At the end the minimum is 0: 10 bytes read 4 at a time give 4, 4, 2, 0.
    const size_t n = std::min(size, text_.size() - at_);
    if (n != 0) std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
}

std::unique_ptr<TFileSource> TFileSource::Open(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        if (errno == ENOENT) return nullptr;
        RaiseCannotRead(path, errno);
    }
    struct stat info {};
    // Asked of the open descriptor, so kind and size belong to the file that is read, whatever the
    // path names later.
    if (::fstat(file.Get(), &info) != 0) RaiseCannotRead(path, errno);
    if (S_ISDIR(info.st_mode)) RaiseCannotRead(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw ERegistryException("Cannot read registry file \"" + path + "\": Not a regular file");
    return std::make_unique<TFileSource>(std::move(file), static_cast<uint64_t>(info.st_size), path);
}

size_t TFileSource::Read(char* buffer, size_t size) {
    ssize_t n = 0;
    do {
        n = ::read(file_.Get(), buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseCannotRead(Name(), errno);
    return static_cast<size_t>(n);
}

void TFileSource::Rewind() {
    if (::lseek(file_.Get(), 0, SEEK_SET) != 0) RaiseCannotRead(Name(), errno);
}

}  // namespace qmr
