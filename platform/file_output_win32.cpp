#include <windows.h>

#include <string>

#include "platform/failures.h"
#include "platform/file_output.h"

namespace qmr {
namespace {

std::string FullPath(const std::string& name) {
    char buffer[MAX_PATH];
    const DWORD n = GetFullPathNameA(name.c_str(), MAX_PATH, buffer, nullptr);
    if (n == 0 || n >= MAX_PATH) return name;
    return std::string(buffer, n);
}

std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    return message;
}

[[noreturn]] void RaiseLastCreateError(const std::string& fullPath) {
    RaiseCreateError(fullPath, SystemMessage(GetLastError()));
}

[[noreturn]] void RaiseWriteError() { throw EWriteError(kStreamWriteError); }

class TempFile {
public:
    explicit TempFile(const std::string& target) {
        const size_t slash = target.find_last_of("\\/");
        const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
        char name[MAX_PATH];
        if (GetTempFileNameA(folder.c_str(), "qmr", 0, name) == 0) return;
        path_ = name;
        handle_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            DeleteFileA(name);
            path_.clear();
            SetLastError(error);
        }
    }
    ~TempFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        if (!kept_ && !path_.empty()) DeleteFileA(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    HANDLE Handle() const { return handle_; }
    const std::string& Path() const { return path_; }
    bool CloseChecked() {
        const HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool kept_ = false;
};

void WriteAll(HANDLE handle, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(handle, data.data(), chunk, &written, nullptr) || written != chunk) RaiseWriteError();
        data.remove_prefix(written);
    }
}

}  // namespace

void SaveBufferToFile(const std::string& fileName, std::string_view data) {
    const std::string fullPath = FullPath(fileName);

    // Fail where creating or truncating the file itself would have failed:
    // read-only, no access, or held open without sharing.
    const DWORD attributes = GetFileAttributesA(fullPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Windows refuses to open a read-only file for writing even to an
        // administrator; Wine run by root would not.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            RaiseCreateError(fullPath, SystemMessage(ERROR_ACCESS_DENIED));
        const HANDLE probe = CreateFileA(fullPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) RaiseLastCreateError(fullPath);
        CloseHandle(probe);
    }

    TempFile temp(fullPath);
    if (temp.Handle() == INVALID_HANDLE_VALUE) RaiseLastCreateError(fullPath);
    WriteAll(temp.Handle(), data);
    if (!FlushFileBuffers(temp.Handle())) RaiseWriteError();
    if (!temp.CloseChecked()) RaiseWriteError();
    if (!MoveFileExA(temp.Path().c_str(), fullPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        RaiseLastCreateError(fullPath);
    temp.Keep();
}

}  // namespace qmr
