#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/failures.h"
#include "platform/file_descriptor_posix.h"
#include "platform/file_output.h"

namespace qmr {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The one named temporary file of the process, for the signal handler.
volatile sig_atomic_t gTemporaryFolder = -1;
char gTemporaryName[NAME_MAX + 1];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporaryAndDie(int signal) {
    const int folder = gTemporaryFolder;
    if (folder >= 0) unlinkat(folder, gTemporaryName, 0);
    // The handler was installed with SA_RESETHAND: the default action follows
    // once the handler returns.
    raise(signal);
}

// Holds SIGINT, SIGTERM and SIGHUP back while the name is made or dropped,
// so that none comes between the file and the handler's knowledge of it.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kCleanupSignals) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    sigset_t before_;
};

std::string RandomSuffix() {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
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

// A name in the target's folder that holds the complete new content until it
// is renamed over the target. It is removed on every way out, and by SIGINT,
// SIGTERM and SIGHUP before they end the process.
class TemporaryName {
public:
    TemporaryName() = default;
    ~TemporaryName() { Remove(); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    // Tries fresh names beside base until make(name) succeeds or fails
    // with anything but EEXIST; errno tells why it failed.
    template <class Make>
    bool Create(int folder, const std::string& base, Make make) {
        CleanupSignalsHeld held;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = "." + base.substr(0, NAME_MAX - 16) + "." + RandomSuffix();
            if (make(name_.c_str())) {
                Arm(folder);
                return true;
            }
            if (errno != EEXIST) break;
        }
        name_.clear();
        return false;
    }
    const std::string& Name() const { return name_; }
    // After the rename the name is the target's.
    void Forget() {
        CleanupSignalsHeld held;
        Disarm();
        name_.clear();
    }
    void Remove() {
        if (name_.empty()) return;
        CleanupSignalsHeld held;
        unlinkat(folder_, name_.c_str(), 0);
        Disarm();
        name_.clear();
    }

private:
    void Arm(int folder) {
        folder_ = folder;
        std::memcpy(gTemporaryName, name_.c_str(), name_.size() + 1);
        gTemporaryFolder = folder;
        for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            struct sigaction current{};
            sigaction(kCleanupSignals[i], nullptr, &current);
            installed_[i] = current.sa_handler == SIG_DFL;
            if (!installed_[i]) continue;
            struct sigaction cleanup{};
            cleanup.sa_handler = RemoveTemporaryAndDie;
            cleanup.sa_flags = SA_RESETHAND;
            sigaction(kCleanupSignals[i], &cleanup, nullptr);
        }
    }
    void Disarm() {
        gTemporaryFolder = -1;
        for (size_t i = 0; i < std::size(kCleanupSignals); ++i)
            if (installed_[i]) signal(kCleanupSignals[i], SIG_DFL);
    }

    std::string name_;
    int folder_ = -1;
    bool installed_[std::size(kCleanupSignals)] = {};
};

// A file size limit makes a write fail as a full disk does, instead of
// ending the process.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &before_);
    }
    ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &before_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction before_{};
};

std::string FullPath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return name;
    return std::string(cwd.get()) + "/" + name;
}

// The path by which the kernel reached the open file, every link resolved.
bool OpenedPath(int fd, std::string& path) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) == sizeof buffer || buffer[0] != '/') return false;
    path.assign(buffer, static_cast<size_t>(n));
    return true;
}

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A bind-mounted file cannot be renamed over.
bool IsMountPoint(int folder, const std::string& base) {
    struct statx file{}, dir{};
    if (statx(folder, base.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &file) != 0 ||
        statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &dir) != 0)
        return true;
    if ((file.stx_mask & dir.stx_mask & STATX_MNT_ID) != 0) return file.stx_mnt_id != dir.stx_mnt_id;
    return file.stx_dev_major != dir.stx_dev_major || file.stx_dev_minor != dir.stx_dev_minor;
}

// The access ACL of one file on another, or none when the first has none.
bool CopyAccessAcl(int from, int to) {
    ssize_t size = fgetxattr(from, kAccessAcl, nullptr, 0);
    if (size < 0) {
        if (errno != ENODATA && errno != ENOTSUP) return false;
        // A folder's default ACL may have given the new file one.
        return fremovexattr(to, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
    }
    std::vector<char> acl(static_cast<size_t>(size));
    size = fgetxattr(from, kAccessAcl, acl.data(), acl.size());
    return size >= 0 && fsetxattr(to, kAccessAcl, acl.data(), static_cast<size_t>(size), 0) == 0;
}

// Owner, group, ACL and mode of the target on the replacement; false where
// the system does not let us give them.
bool GiveAccessOf(int target, const struct stat& info, int replacement) {
    struct stat now{};
    if (fstat(replacement, &now) != 0) return false;
    if ((now.st_uid != info.st_uid || now.st_gid != info.st_gid) &&
        fchown(replacement, info.st_uid, info.st_gid) != 0)
        return false;
    return CopyAccessAcl(target, replacement) && fchmod(replacement, info.st_mode & 07777) == 0;
}

[[noreturn]] void RaiseWriteError() { throw EWriteError(kStreamWriteError); }

bool IsOutOfRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO; }

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RaiseWriteError();
        data.remove_prefix(static_cast<size_t>(n));
    }
}

void FlushFolder(int folder) {
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // a folder we may not read cannot be flushed by us
    fsync(fd);
    close(fd);
}

}  // namespace

struct TFileOutput::State {
    explicit State(const std::string& fileName);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    bool OpenTarget(const std::string& fileName);
    void StartNewFile(const std::string& fileName);
    bool FindFolder(const std::string& fileName);
    bool CreateTemporary(mode_t mode);
    bool PrepareReplacement();
    void NameTemporary();
    [[noreturn]] void RaiseReplaceError(int error) const;

    std::string fullPath;  // for the failure message
    FileSizeSignalIgnored fileSizeSignal;
    FileDescriptor target;  // opened by its name; invalid for a new file
    struct stat info {};
    bool created = false;  // a dangling link's target: an empty file stands in until the commit
    // The target's folder as the kernel found it, and its name there; the
    // folder is invalid when it is not known for sure.
    FileDescriptor folder;
    std::string base;
    bool kernelPath = false;  // the path came from the kernel, so /proc names open files
    FileDescriptor temporary;
    TemporaryName temporaryName;  // empty while the temporary has no name
    bool inPlace = false;
    bool committed = false;
};

TFileOutput::State::State(const std::string& fileName) : fullPath(FullPath(fileName)) {
    if (!OpenTarget(fileName)) {
        StartNewFile(fileName);
        return;
    }
    inPlace = !FindFolder(fileName) || !PrepareReplacement();
}

// A file that did not exist before does not exist after a failure.
TFileOutput::State::~State() {
    if (committed || !created) return;
    struct stat now{};
    if (folder.Valid() && fstatat(folder.Get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(now, info)) {
        unlinkat(folder.Get(), base.c_str(), 0);
    } else if (inPlace) {
        (void)!ftruncate(target.Get(), 0);
    }
}

// Without O_CREAT: an existing file is opened as it is, and the kernel
// follows a link by its own rules (a loop or a link it protects fails here).
// A dangling link's target is created, the kernel finding it. False when
// nothing of that name exists.
bool TFileOutput::State::OpenTarget(const std::string& fileName) {
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(fileName.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        struct stat link{};
        if (lstat(fileName.c_str(), &link) != 0 && errno == ENOENT) return false;
        fd = open(fileName.c_str(), kFlags | O_CREAT, 0666);
        created = fd >= 0;
    }
    if (fd < 0) RaiseCreateError(fullPath, std::strerror(errno));
    target = FileDescriptor(fd);
    if (fstat(fd, &info) != 0) RaiseCreateError(fullPath, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) RaiseCreateError(fullPath, std::strerror(EINVAL));
    return true;
}

// The temporary becomes the new file, created as any new file is (the umask
// and the folder's default ACL decide), so that nothing of that name exists
// until the content is complete.
void TFileOutput::State::StartNewFile(const std::string& fileName) {
    std::string folderPath;
    SplitPath(fileName, folderPath, base);
    folder = FileDescriptor(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) RaiseCreateError(fullPath, std::strerror(errno));
    std::string path;
    kernelPath = OpenedPath(folder.Get(), path);
    if (!CreateTemporary(0666)) RaiseCreateError(fullPath, std::strerror(errno));
}

bool TFileOutput::State::FindFolder(const std::string& fileName) {
    std::string path;
    kernelPath = OpenedPath(target.Get(), path);
    if (!kernelPath) {
        struct stat link{};
        if (lstat(fileName.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) return false;
        path = fileName;
    }
    std::string folderPath;
    SplitPath(path, folderPath, base);
    folder = FileDescriptor(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat there{};
    if (folder.Valid() && fstatat(folder.Get(), base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(there, info))
        return true;
    folder.Reset();
    return false;
}

bool TFileOutput::State::CreateTemporary(mode_t mode) {
    const int dir = folder.Get();
    if (kernelPath) {
        const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary = FileDescriptor(fd);
            return true;
        }
        // Anything but a file system without unnamed files: the folder refuses new files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    return temporaryName.Create(dir, base, [&](const char* name) {
        const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        temporary = FileDescriptor(fd);
        return fd >= 0;
    });
}

// A rename keeps who may read the file only where the replacement can be
// given everything of the target's that decides it.
bool TFileOutput::State::PrepareReplacement() {
    if (info.st_nlink != 1 || IsMountPoint(folder.Get(), base) || !CreateTemporary(0600)) return false;
    if (GiveAccessOf(target.Get(), info, temporary.Get())) return true;
    temporary.Reset();
    temporaryName.Remove();
    return false;
}

void TFileOutput::State::RaiseReplaceError(int error) const {
    if (IsOutOfRoom(error)) RaiseWriteError();
    RaiseCreateError(fullPath, std::strerror(error));
}

// An unnamed temporary gets its name only now that it is complete.
void TFileOutput::State::NameTemporary() {
    const std::string source = "/proc/self/fd/" + std::to_string(temporary.Get());
    const int dir = folder.Get();
    if (!temporaryName.Create(dir, base, [&](const char* name) {
            return linkat(AT_FDCWD, source.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
        }))
        RaiseReplaceError(errno);
}

TFileOutput::TFileOutput(const std::string& fileName) : state_(std::make_unique<State>(fileName)) {}

TFileOutput::~TFileOutput() = default;

bool TFileOutput::NeedsSize() const { return state_->inPlace; }

void TFileOutput::Reserve(uint64_t size) {
    State& s = *state_;
    if (!s.inPlace || size == 0) return;
    int error;
    do error = posix_fallocate(s.target.Get(), 0, static_cast<off_t>(size));
    while (error == EINTR);
    if (error == 0) return;
    // What the reservation added is taken back: the file stays byte for byte.
    struct stat now{};
    if (fstat(s.target.Get(), &now) == 0 && now.st_size != s.info.st_size)
        (void)!ftruncate(s.target.Get(), s.info.st_size);
    RaiseWriteError();
}

void TFileOutput::WriteThrough(std::string_view bytes) {
    WriteAll(state_->inPlace ? state_->target.Get() : state_->temporary.Get(), bytes);
}

void TFileOutput::Commit() {
    State& s = *state_;
    FlushBuffer();
    if (s.inPlace) {
        const off_t end = lseek(s.target.Get(), 0, SEEK_CUR);
        if (end < 0 || ftruncate(s.target.Get(), end) != 0 || fsync(s.target.Get()) != 0) RaiseWriteError();
        s.committed = true;
        return;
    }
    if (fsync(s.temporary.Get()) != 0) RaiseWriteError();
    if (s.temporaryName.Name().empty()) s.NameTemporary();
    if (!s.temporary.Close()) RaiseWriteError();
    if (renameat(s.folder.Get(), s.temporaryName.Name().c_str(), s.folder.Get(), s.base.c_str()) != 0)
        s.RaiseReplaceError(errno);
    s.temporaryName.Forget();
    s.committed = true;
    FlushFolder(s.folder.Get());
}

}  // namespace qmr
