#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/failures.h"
#include "platform/file_output.h"

namespace qmr {
namespace {

std::string FullPath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return name;
    return std::string(cwd.get()) + "/" + name;
}

// A target that is a symbolic link is replaced at its final target, so the
// link stays a link.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return current;
        target.resize(static_cast<size_t>(n));
        if (!target.empty() && target[0] == '/') {
            current = target;
        } else {
            const size_t slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    return current;
}

class TempFile {
public:
    explicit TempFile(const std::string& target) : path_(target) {
        const size_t slash = path_.rfind('/');
        path_.insert(slash == std::string::npos ? 0 : slash + 1, ".");
        path_ += ".XXXXXX";
        fd_ = mkstemp(path_.data());
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (!kept_) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    bool CloseChecked() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

[[noreturn]] void RaiseWriteError() { throw EWriteError(kStreamWriteError); }

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RaiseWriteError();
        data.remove_prefix(static_cast<size_t>(n));
    }
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void SaveBufferToFile(const std::string& fileName, std::string_view data) {
    const std::string fullPath = FullPath(fileName);
    const std::string target = ResolveLinks(fileName);

    // Fail where creating or truncating the file itself would have failed.
    mode_t mode = NewFileMode();
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        const int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) RaiseCreateError(fullPath, std::strerror(errno));
        close(probe);
        if (!S_ISREG(st.st_mode)) RaiseCreateError(fullPath, std::strerror(EINVAL));
        mode = st.st_mode & 07777;
    }

    TempFile temp(target);
    if (temp.Fd() < 0) RaiseCreateError(fullPath, std::strerror(errno));
    if (fchmod(temp.Fd(), mode) != 0) RaiseCreateError(fullPath, std::strerror(errno));
    WriteAll(temp.Fd(), data);
    if (fsync(temp.Fd()) != 0) RaiseWriteError();
    if (!temp.CloseChecked()) RaiseWriteError();
    if (rename(temp.Path().c_str(), target.c_str()) != 0) RaiseCreateError(fullPath, std::strerror(errno));
    temp.Keep();
}

}  // namespace qmr
