#include <windows.h>

#include <string>

#include "platform/failure_report.h"
#include "platform/text_encoding.h"

namespace qmr {
namespace {

const wchar_t* Wide(const std::u16string& units) { return reinterpret_cast<const wchar_t*>(units.c_str()); }

}  // namespace

ModuleLocation LocateCode(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        module = GetModuleHandleW(nullptr);
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    std::u16string units(reinterpret_cast<const char16_t*>(path), n);
    const size_t slash = units.find_last_of(u"\\/");
    if (slash != std::u16string::npos) units.erase(0, slash + 1);
    std::string file;
    AppendUtf16AsUtf8(units, file);
    return {file, reinterpret_cast<unsigned long long>(address) - reinterpret_cast<unsigned long long>(module)};
}

// The program's text is UTF-8; the box shows it whatever the code page.
void ShowFailureReport(const Exception& failure) {
    const std::u16string text = Utf8ToUtf16(FailureReportText(failure));
    const std::u16string title = Utf8ToUtf16(kFailureReportTitle);
    MessageBoxW(nullptr, Wide(text), Wide(title), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

}  // namespace qmr
