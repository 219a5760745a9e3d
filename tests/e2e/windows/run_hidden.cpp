// Runs a program on a desktop of a window station of its own, which is not
// visible, as a scheduled task or a service runs; passes on its standard
// error, or with --no-stderr gives it none. Exits with the program's exit
// code, or 255 when it has not ended within a minute (it is then ended).
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    bool withStderr = true;
    int first = 1;
    if (argc > 1 && std::wstring(argv[1]) == L"--no-stderr") {
        withStderr = false;
        first = 2;
    }
    if (argc != first + 1) return 2;
    const HWINSTA station = CreateWindowStationW(L"qmr-hidden", 0, WINSTA_ALL_ACCESS, nullptr);
    if (station == nullptr) return 3;
    const HWINSTA own = GetProcessWindowStation();
    if (!SetProcessWindowStation(station)) return 4;
    const HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(own);
    if (desktop == nullptr) return 5;
    std::wstring command = L"\"" + std::wstring(argv[first]) + L"\"";
    wchar_t desktopName[] = L"qmr-hidden\\Default";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktopName;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = withStderr ? GetStdHandle(STD_ERROR_HANDLE) : nullptr;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 6;
    DWORD code = 255;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 255);
    else
        GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
