#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/failures.h"
#include "platform/file_output.h"
#include "platform/output_ways_linux.h"

namespace qmr {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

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

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

FileDescriptor OpenFolder(const std::string& path) {
    return FileDescriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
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

// An append-only folder takes new files but lets none be renamed over or
// removed. A folder we may not read keeps its flags to itself.
bool RefusesRenames(const std::string& folderPath) {
    const FileDescriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    return folder.Valid() && ioctl(folder.Get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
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

// Owner, group, ACL and mode of the target on the replacement: 0 when given,
// else the system's error (EPERM where it does not let us give them).
int GiveAccessOf(int target, const struct stat& info, int replacement) {
    struct stat now{};
    if (fstat(replacement, &now) != 0) return errno;
    if ((now.st_uid != info.st_uid || now.st_gid != info.st_gid) &&
        fchown(replacement, info.st_uid, info.st_gid) != 0)
        return errno;
    if (!CopyAccessAcl(target, replacement) || fchmod(replacement, info.st_mode & 07777) != 0) return errno;
    return 0;
}

}  // namespace

struct TFileOutput::State {
    explicit State(const std::string& fileName);

    void StartNewFile(const std::string& fileName);
    void OpenTarget(const std::string& fileName);
    void LocateTarget(const std::string& fileName);
    std::unique_ptr<OutputWay> ChooseWay();

    FileSizeSignalIgnored fileSizeSignal;
    OutputTarget target;
    bool refusesRenames = false;
    std::unique_ptr<OutputWay> way;
};

TFileOutput::State::State(const std::string& fileName) {
    target.fullPath = FullPath(fileName);
    struct stat entry{};
    if (lstat(fileName.c_str(), &entry) != 0 && errno == ENOENT) {
        StartNewFile(fileName);
        return;
    }
    {
        // Until a target this run creates is known by its name, no signal
        // may end the run.
        FatalSignalsHeld held;
        struct stat followed{};
        const bool dangling = S_ISLNK(entry.st_mode) && stat(fileName.c_str(), &followed) != 0 && errno == ENOENT;
        OpenTarget(fileName);
        LocateTarget(fileName);
        if (dangling) target.created.Own(target.folder.Get(), target.base);
    }
    way = ChooseWay();
}

// The temporary becomes the new file, created as any new file is (the umask
// and the folder's default ACL decide), so that nothing of that name exists
// until the content is complete.
void TFileOutput::State::StartNewFile(const std::string& fileName) {
    std::string folderPath;
    SplitPath(fileName, folderPath, target.base);
    target.folder = OpenFolder(folderPath);
    if (!target.folder.Valid()) RaiseCreateError(target.fullPath, std::strerror(errno));
    auto temporary = std::make_unique<TemporaryFile>();
    if (!temporary->Create(target.folder.Get(), target.base, 0666))
        RaiseCreateError(target.fullPath, std::strerror(errno));
    way = ReplaceByRename(target, std::move(temporary));
}

// With O_CREAT, as any program that writes the file opens it: the kernel's
// checks for sticky folders apply, and it follows a link by its own rules
// (a loop or a link it protects fails here). Read access is asked for too,
// for the old bytes a write in place keeps.
void TFileOutput::State::OpenTarget(const std::string& fileName) {
    constexpr int kFlags = O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(fileName.c_str(), O_RDWR | kFlags, 0666);
    target.readable = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = open(fileName.c_str(), O_WRONLY | kFlags, 0666);
    if (fd < 0) RaiseCreateError(target.fullPath, std::strerror(errno));
    target.file = FileDescriptor(fd);
    if (fstat(fd, &target.info) != 0) RaiseCreateError(target.fullPath, std::strerror(errno));
    if (!S_ISREG(target.info.st_mode)) RaiseCreateError(target.fullPath, std::strerror(EINVAL));
}

// The folder and name of the opened file, every link resolved by name and
// the result checked to be the same file, so that no /proc is needed.
void TFileOutput::State::LocateTarget(const std::string& fileName) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(fileName.c_str(), nullptr), &std::free);
    if (!resolved) RaiseCreateError(target.fullPath, std::strerror(errno));
    std::string folderPath;
    SplitPath(resolved.get(), folderPath, target.base);
    target.folder = OpenFolder(folderPath);
    refusesRenames = RefusesRenames(folderPath);
    struct stat there{};
    if (!target.folder.Valid() ||
        fstatat(target.folder.Get(), target.base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        RaiseCreateError(target.fullPath, std::strerror(errno));
    // Moved while we looked: nothing to rename over for sure.
    if (!SameFile(there, target.info)) RaiseCreateError(target.fullPath, std::strerror(ESTALE));
}

// In place only where a rename could not keep who may read the file: more
// than one link, a mount point, a folder that gives this runner no new file
// or no rename, an owner or group the runner cannot give. Any other failure to make the
// replacement ends the run.
std::unique_ptr<OutputWay> TFileOutput::State::ChooseWay() {
    const int folder = target.folder.Get();
    if (target.info.st_nlink != 1 || IsMountPoint(folder, target.base) || refusesRenames)
        return WriteInPlace(target);
    auto temporary = std::make_unique<TemporaryFile>();
    if (!temporary->Create(folder, target.base, 0600)) {
        if (errno == EACCES || errno == EPERM) return WriteInPlace(target);
        RaiseReplaceError(target, errno);
    }
    const int refused = GiveAccessOf(target.file.Get(), target.info, temporary->Fd());
    if (refused == EPERM) return WriteInPlace(target);
    if (refused != 0) RaiseReplaceError(target, refused);
    return ReplaceByRename(target, std::move(temporary));
}

TFileOutput::TFileOutput(const std::string& fileName) : state_(std::make_unique<State>(fileName)) {}

TFileOutput::~TFileOutput() = default;

bool TFileOutput::WritesInPlace() const { return state_->way->WritesInPlace(); }

void TFileOutput::Reserve(uint64_t size) { state_->way->Reserve(size); }

void TFileOutput::Write(std::string_view bytes) { state_->way->Write(bytes); }

void TFileOutput::Commit() { state_->way->Commit(); }

}  // namespace qmr
