#include <windows.h>

#include <string>

#include "platform/failures.h"
#include "platform/file_output.h"
#include "platform/text_encoding.h"

namespace qmr {
namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::string Utf8(std::u16string_view text) {
    std::string out;
    AppendUtf16AsUtf8(text, out);
    return out;
}

std::u16string FullPath(const std::u16string& name) {
    const DWORD size = GetFullPathNameW(Wide(name), 0, nullptr, nullptr);
    if (size == 0) return name;
    std::u16string full(size, u'\0');
    const DWORD n = GetFullPathNameW(Wide(name), size, reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (n == 0 || n >= size) return name;
    full.resize(n);
    return full;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n != 0 && text != nullptr ? Utf8({reinterpret_cast<const char16_t*>(text), n}) : "";
    if (text != nullptr) LocalFree(text);
    return message;
}

[[noreturn]] void RaiseWriteError() { throw EWriteError(kStreamWriteError); }

std::u16string FolderOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? u"." : path.substr(0, slash);
}

}  // namespace

struct TFileOutput::State {
    explicit State(const std::string& fileName);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    [[noreturn]] void RaiseLastCreateError() const { RaiseCreateError(fullPath, SystemMessage(GetLastError())); }
    void CheckTarget();
    void CreateTemporary();
    void Replace();

    std::u16string target;  // the full path
    std::string fullPath;   // the same for the failure message
    bool existed = false;
    std::u16string temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool committed = false;
};

TFileOutput::State::State(const std::string& fileName)
    : target(FullPath(Utf8ToUtf16(fileName))), fullPath(Utf8(target)) {
    CheckTarget();
    CreateTemporary();
}

TFileOutput::State::~State() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!committed && !temporary.empty()) DeleteFileW(Wide(temporary));
}

// Fails where creating or truncating the file itself would have failed:
// read-only, no access, or held open without sharing.
void TFileOutput::State::CheckTarget() {
    const DWORD attributes = GetFileAttributesW(Wide(target));
    existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (!existed) return;
    // Windows refuses to open a read-only file for writing even to an
    // administrator; Wine run by root would not.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) RaiseCreateError(fullPath, SystemMessage(ERROR_ACCESS_DENIED));
    const HANDLE probe = CreateFileW(Wide(target), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) RaiseLastCreateError();
    CloseHandle(probe);
}

void TFileOutput::State::CreateTemporary() {
    wchar_t name[MAX_PATH];
    if (GetTempFileNameW(Wide(FolderOf(target)), L"qmr", 0, name) == 0) RaiseLastCreateError();
    temporary = reinterpret_cast<const char16_t*>(name);
    // Not shared: nobody else opens the partial copy.
    handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE) RaiseLastCreateError();
}

// ReplaceFile gives the new content the old file's security and
// attributes; without flags it fails rather than drop them.
void TFileOutput::State::Replace() {
    if (existed && ReplaceFileW(Wide(target), Wide(temporary), nullptr, 0, nullptr, nullptr)) return;
    // The old file is gone (it vanished, or the replace removed it and could
    // not move the new one in): the new one takes its place.
    const DWORD error = existed ? GetLastError() : ERROR_FILE_NOT_FOUND;
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT)
        RaiseCreateError(fullPath, SystemMessage(error));
    if (!MoveFileExW(Wide(temporary), Wide(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        RaiseLastCreateError();
}

TFileOutput::TFileOutput(const std::string& fileName) : state_(std::make_unique<State>(fileName)) {}

TFileOutput::~TFileOutput() = default;

bool TFileOutput::NeedsSize() const { return false; }

void TFileOutput::Reserve(uint64_t) {}

void TFileOutput::WriteThrough(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(state_->handle, bytes.data(), chunk, &written, nullptr) || written != chunk)
            RaiseWriteError();
        bytes.remove_prefix(written);
    }
}

void TFileOutput::Commit() {
    State& s = *state_;
    FlushBuffer();
    if (!FlushFileBuffers(s.handle)) RaiseWriteError();
    const HANDLE handle = s.handle;
    s.handle = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) RaiseWriteError();
    s.Replace();
    s.committed = true;
}

}  // namespace qmr
