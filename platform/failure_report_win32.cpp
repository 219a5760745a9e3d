#include <windows.h>

#include <string>

#include "platform/failure_report.h"
#include "platform/text_encoding.h"
#include "platform/wide_text_win32.h"

namespace qmr {
namespace {

// A scheduled task or a service runs without a visible desktop, where a box
// would wait for a click that never comes.
bool DesktopVisible() {
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    return station != nullptr &&
           GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The program's text is UTF-8; the box shows it whatever the code page.
// Only a click gives IDOK: Wine without a display returns -1 at once.
bool ShowBox(const std::u16string& text) {
    const std::u16string title = Utf8ToUtf16(kFailureReportTitle);
    return MessageBoxW(nullptr, Wide(text), Wide(title), MB_OK | MB_ICONSTOP | MB_TASKMODAL) == IDOK;
}

// Where the caller gave one (a redirection, a pipe), in UTF-8.
bool WriteToStandardError(const std::string& report) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    return WriteFile(error, report.data(), static_cast<DWORD>(report.size()), &written, nullptr) &&
           written == report.size();
}

void WriteToEventLog(const std::u16string& text) {
    const HANDLE source = RegisterEventSourceW(nullptr, L"quenmar-export");
    if (source == nullptr) return;
    const wchar_t* strings[] = {Wide(text)};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

}  // namespace

ModuleLocation LocateCode(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        module = GetModuleHandleW(nullptr);
    // A program in a deep folder has a name longer than MAX_PATH.
    std::u16string units(MAX_PATH, u'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, WideBuffer(units),
                                           static_cast<DWORD>(units.size()));
        if (n < units.size() || units.size() >= 0x8000) {
            units.resize(n < units.size() ? n : units.size());
            break;
        }
        units.resize(units.size() * 2);
    }
    const size_t slash = units.find_last_of(u"\\/");
    if (slash != std::u16string::npos) units.erase(0, slash + 1);
    return {Utf16ToUtf8(units), reinterpret_cast<unsigned long long>(address) - reinterpret_cast<unsigned long long>(module)};
}

void ShowFailureReport(const Exception& failure) {
    const std::string report = FailureReportText(failure);
    if (DesktopVisible() && ShowBox(Utf8ToUtf16(report))) return;
    const std::string titled = std::string(kFailureReportTitle) + "\r\n" + report;
    if (!WriteToStandardError(titled)) WriteToEventLog(Utf8ToUtf16(titled));
}

}  // namespace qmr
