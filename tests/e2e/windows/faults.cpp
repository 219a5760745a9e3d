// The faults of the program's test build, chosen by QMR_FAULT:
//   replace-1176        ReplaceFileW fails as documented for
//                       ERROR_UNABLE_TO_MOVE_REPLACEMENT with a backup name:
//                       both files keep their names
//   replace-1177        ReplaceFileW moves the old file to the backup name,
//                       then fails with ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
//   replace-1177-stuck  the same, and the old file cannot be moved back
//   held-new-file=MS    a scanner opens the new file (read, sharing read)
//                       the moment the program lets go of it, for MS ms
//   pause-write         prints "writing" before the first write, then waits
//                       to be killed
//   enum-keys-denied    listing the second subkey of any key is refused
//   enum-values-denied  listing the second value of any key is refused
#include "faults.h"

#include <cstdlib>
#include <cstring>
#include <string>

#undef ReplaceFileW
#undef MoveFileExW
#undef WriteFile
#undef RegEnumKeyExW
#undef RegEnumValueW

namespace {

std::string Fault() {
    const char* fault = std::getenv("QMR_FAULT");
    return fault != nullptr ? fault : "";
}

bool Is(const char* name) { return Fault() == name; }

bool restoreRefused = false;

DWORD WINAPI CloseLater(void* handle) {
    Sleep(static_cast<DWORD>(std::atoi(Fault().c_str() + std::strlen("held-new-file="))));
    CloseHandle(handle);
    return 0;
}

}  // namespace

BOOL WINAPI FaultReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                              LPVOID reserved) {
    if (Is("replace-1176")) {
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    }
    if (Is("replace-1177") || Is("replace-1177-stuck")) {
        if (!MoveFileExW(replaced, backup, 0)) return FALSE;
        restoreRefused = Is("replace-1177-stuck");
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        return FALSE;
    }
    static bool held = false;
    if (!held && Fault().rfind("held-new-file=", 0) == 0) {
        held = true;
        const HANDLE scanner =
            CreateFileW(replacement, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (scanner != INVALID_HANDLE_VALUE) CloseHandle(CreateThread(nullptr, 0, CloseLater, scanner, 0, nullptr));
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI FaultMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (restoreRefused) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}

BOOL WINAPI FaultWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (Is("pause-write")) {
        DWORD n = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "writing\n", 8, &n, nullptr);
        Sleep(INFINITE);
    }
    return WriteFile(file, data, size, written, overlapped);
}

LSTATUS WINAPI FaultRegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                  LPWSTR className, LPDWORD classLength, PFILETIME lastWrite) {
    if (Is("enum-keys-denied") && index == 1) return ERROR_ACCESS_DENIED;
    return RegEnumKeyExW(key, index, name, nameLength, reserved, className, classLength, lastWrite);
}

LSTATUS WINAPI FaultRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                  LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (Is("enum-values-denied") && index == 1) return ERROR_ACCESS_DENIED;
    return RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataSize);
}
