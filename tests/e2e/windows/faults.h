// Included before the program's own Windows sources in the test build of the
// program only: the system calls named here go through faults.cpp, which
// fails them as QMR_FAULT says. The shipped program has none of this.
#pragma once

#include <windows.h>

BOOL WINAPI FaultReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                              LPVOID reserved);
BOOL WINAPI FaultMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL WINAPI FaultWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
LSTATUS WINAPI FaultRegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                  LPWSTR className, LPDWORD classLength, PFILETIME lastWrite);
LSTATUS WINAPI FaultRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                  LPDWORD type, LPBYTE data, LPDWORD dataSize);

#define ReplaceFileW FaultReplaceFileW
#define MoveFileExW FaultMoveFileExW
#define WriteFile FaultWriteFile
#define RegEnumKeyExW FaultRegEnumKeyExW
#define RegEnumValueW FaultRegEnumValueW
