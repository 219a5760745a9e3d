#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/failures.h"
#include "platform/file_output.h"
#include "platform/system_message_win32.h"
#include "platform/text_encoding.h"
#include "platform/wide_text_win32.h"

namespace qmr {
namespace {

// Sized by the system's own answer: a deep current folder gives names
// longer than MAX_PATH.
std::u16string FullPath(const std::u16string& name) {
    std::u16string full(MAX_PATH, u'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(Wide(name), static_cast<DWORD>(full.size()),
                                         WideBuffer(full), nullptr);
        if (n == 0) return name;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.assign(n, u'\0');
    }
}

// The \\?\ form of a full path, which no call limits to MAX_PATH.
std::u16string Extended(const std::u16string& full) {
    if (full.starts_with(u"\\\\?\\") || full.starts_with(u"\\\\.\\")) return full;
    if (full.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + full.substr(2);
    return u"\\\\?\\" + full;
}

std::u16string FolderOf(const std::u16string& path) { return path.substr(0, path.find_last_of(u'\\')); }

std::u16string Hex(unsigned long value) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), u"0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

// What a virus scanner or an indexer causes while it holds a file it saw
// appear; ReplaceFileW's failures, once both names are as they were.
bool Transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
           error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

// About 2 s in all, as build tools wait for scanners.
constexpr DWORD kReplaceDelaysMs[] = {5, 10, 20, 40, 80, 160, 300, 500, 900};
// A file of ours holds the passwords: worth waiting for longer (about 10 s)
// than a scanner holds what it opened.
constexpr DWORD kRemoveDelaysMs[] = {5, 10, 20, 40, 80, 160, 300, 500, 900, 1000, 1000, 1000, 1000, 1000,
                                     1000, 1000, 1000};

// Tries again after each transient failure; on failure the last error is
// the last attempt's.
template <size_t N, typename Attempt>
bool Retrying(const DWORD (&delaysMs)[N], Attempt attempt) {
    for (const DWORD delay : delaysMs) {
        if (attempt()) return true;
        const DWORD error = GetLastError();
        if (!Transient(error)) return false;
        Sleep(delay);
        SetLastError(error);
    }
    return attempt();
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES; }

bool Remove(const std::u16string& path) {
    return Retrying(kRemoveDelaysMs,
                    [&] { return DeleteFileW(Wide(path)) || GetLastError() == ERROR_FILE_NOT_FOUND; });
}

// Delete-on-close that can be taken back, unlike FILE_FLAG_DELETE_ON_CLOSE.
bool MarkForDeletion(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(HANDLE handle) : handle_(handle) {}
    ~TFileHandle() { Close(); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    TFileHandle& operator=(TFileHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Close() {
        if (!Valid()) return true;
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A file name the run made: the file goes with the guard unless it was
// handed on. Owned from the moment the file exists, whatever fails next.
class TOwnedName {
public:
    TOwnedName() = default;
    ~TOwnedName() {
        if (!path_.empty()) Remove(path_);
    }
    TOwnedName(const TOwnedName&) = delete;
    TOwnedName& operator=(const TOwnedName&) = delete;

    void Own(std::u16string path) noexcept { path_ = std::move(path); }
    void Release() noexcept { path_.clear(); }
    const std::u16string& Path() const { return path_; }

private:
    std::u16string path_;
};

struct TLocalFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

// What the temporary is created with: a copy of the old file's access list,
// or the current user alone when there is no old file, protected either way
// from the folder's inheritable entries (which may let every user of the
// machine read it).
class TPrivateSecurity {
public:
    explicit TPrivateSecurity(HANDLE oldFile) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR old = nullptr;
        if (oldFile != INVALID_HANDLE_VALUE &&
            GetSecurityInfo(oldFile, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &old) == ERROR_SUCCESS)
            old_.reset(old);
        else
            dacl = CurrentUserOnly();
        ok_ = dacl != nullptr || old_ != nullptr;
        ok_ = ok_ && InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl, FALSE) &&
              SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    }

    // Null when the descriptor could not be made; the last error says why.
    SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }

private:
    PACL CurrentUserOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size / sizeof(DWORD) + 1);
        const bool got = GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
        CloseHandle(token);
        if (!got) return nullptr;
        const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.resize(aclSize / sizeof(DWORD) + 1);
        const PACL acl = reinterpret_cast<PACL>(acl_.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
            return nullptr;
        return acl;
    }

    std::unique_ptr<void, TLocalFree> old_;
    std::vector<DWORD> user_;
    std::vector<DWORD> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

}  // namespace

struct TFileOutput::State {
    explicit State(const std::string& fileName);

    [[noreturn]] void RaiseLastCreateError() const { RaiseCreateError(fullPath, SystemMessage(GetLastError())); }
    TFileHandle CheckTarget();
    void CreateTemporary(TPrivateSecurity& security);
    std::u16string NextName(const char16_t* suffix);
    std::u16string FreeName(const char16_t* suffix);
    void Replace();
    bool PutInPlace();
    void RestoreOldFile(const std::u16string& backup, DWORD error);

    std::u16string target;  // the full path, as the messages show it
    std::string fullPath;   // the same in UTF-8
    std::u16string name;    // the same in the \\?\ form
    std::u16string folder;
    bool existed = false;
    unsigned long namesMade = 0;  // for the temporary and the backup
    // In this order, so that the handle closes before the name is removed.
    TOwnedName temporaryName;
    TFileHandle temporary;
};

TFileOutput::State::State(const std::string& fileName)
    : target(FullPath(Utf8ToUtf16(fileName))), fullPath(Utf16ToUtf8(target)), name(Extended(target)),
      folder(FolderOf(name)) {
    TFileHandle old = CheckTarget();
    TPrivateSecurity security(old.Get());
    old.Close();
    CreateTemporary(security);
}

// Fails where creating or truncating the file itself would have failed:
// read-only, no access, or held open without sharing. The handle gives the
// old file's access list.
TFileHandle TFileOutput::State::CheckTarget() {
    const DWORD attributes = GetFileAttributesW(Wide(name));
    existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (!existed) return {};
    // Windows refuses to open a read-only file for writing even to an
    // administrator; Wine run by root would not.
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        RaiseCreateError(fullPath, SystemMessage(ERROR_ACCESS_DENIED));
    HANDLE probe = INVALID_HANDLE_VALUE;
    const bool opened = Retrying(kReplaceDelaysMs, [&] {
        probe = CreateFileW(Wide(name), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        return probe != INVALID_HANDLE_VALUE;
    });
    if (!opened) RaiseLastCreateError();
    return TFileHandle(probe);
}

// The process id and a count keep our own runs apart; CREATE_NEW, or for
// the backup a look first, keeps off every other file.
std::u16string TFileOutput::State::NextName(const char16_t* suffix) {
    if (namesMade > 1000) RaiseLastCreateError();
    return folder + u"\\~qmr" + Hex(GetCurrentProcessId()) + u"-" + Hex(namesMade++) + suffix;
}

std::u16string TFileOutput::State::FreeName(const char16_t* suffix) {
    for (;;) {
        std::u16string candidate = NextName(suffix);
        if (!Exists(candidate) && GetLastError() == ERROR_FILE_NOT_FOUND) return candidate;
    }
}

// The one handle to the temporary lives until the replace: nobody else can
// open the file before it is complete, and no name is opened again.
void TFileOutput::State::CreateTemporary(TPrivateSecurity& security) {
    SECURITY_ATTRIBUTES* const attributes = security.Attributes();
    if (attributes == nullptr) RaiseLastCreateError();
    for (;;) {
        std::u16string candidate = NextName(u".tmp");
        const HANDLE handle = CreateFileW(Wide(candidate), GENERIC_WRITE | DELETE, 0, attributes, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            temporary = TFileHandle(handle);
            temporaryName.Own(std::move(candidate));
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) RaiseLastCreateError();
    }
    // A run that is killed or crashes leaves nothing either; where the file
    // system cannot, the guard still removes it on every failure.
    MarkForDeletion(temporary.Get(), true);
}

// ReplaceFileW opens the new file by name without sharing, so the handle
// ends just before it.
void TFileOutput::State::Replace() {
    if (!MarkForDeletion(temporary.Get(), false) || !temporary.Close()) RaiseWriteError();
    if (!Retrying(kReplaceDelaysMs, [&] { return PutInPlace(); })) RaiseLastCreateError();
    temporaryName.Release();
}

// One attempt. The old file is held open for deleting meanwhile, sharing
// everything as ReplaceFileW does, so that nobody else can open it under the
// backup name; the backup is removed only once the new file is in place.
bool TFileOutput::State::PutInPlace() {
    const std::u16string& newFile = temporaryName.Path();
    if (!existed) {
        if (MoveFileExW(Wide(newFile), Wide(name), MOVEFILE_WRITE_THROUGH)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        existed = true;
    }
    TFileHandle old(CreateFileW(Wide(name), DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!old.Valid()) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        existed = false;
        return PutInPlace();
    }
    const std::u16string backup = FreeName(u".bak");
    // ReplaceFileW keeps the old file's access list and attributes and fails
    // rather than lose them (no flags).
    if (ReplaceFileW(Wide(name), Wide(newFile), Wide(backup), 0, nullptr, nullptr)) {
        TOwnedName backupName;
        backupName.Own(backup);
        // Gone with the handle where the system follows the renamed file;
        // else the guard removes it by name.
        MarkForDeletion(old.Get(), true);
        old.Close();
        return true;
    }
    const DWORD error = GetLastError();
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, or any other failure that left the
    // old file under the backup name only.
    if (Exists(backup) && !Exists(name)) RestoreOldFile(backup, error);
    SetLastError(error);
    return false;
}

// The new file stays until the old one has its name again: it is the only
// complete copy under a name of its own meanwhile.
void TFileOutput::State::RestoreOldFile(const std::u16string& backup, DWORD error) {
    if (Retrying(kRemoveDelaysMs, [&] { return MoveFileExW(Wide(backup), Wide(name), MOVEFILE_WRITE_THROUGH) != 0; }))
        return;
    temporaryName.Release();
    RaiseCreateError(fullPath, SystemMessage(error));
}

TFileOutput::TFileOutput(const std::string& fileName) : state_(std::make_unique<State>(fileName)) {}

TFileOutput::~TFileOutput() = default;

bool TFileOutput::WritesInPlace() const { return false; }

void TFileOutput::Reserve(uint64_t) {}

void TFileOutput::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(state_->temporary.Get(), bytes.data(), chunk, &written, nullptr) || written != chunk)
            RaiseWriteError();
        bytes.remove_prefix(written);
    }
}

void TFileOutput::Commit() {
    if (!FlushFileBuffers(state_->temporary.Get())) RaiseWriteError();
    state_->Replace();
}

}  // namespace qmr
