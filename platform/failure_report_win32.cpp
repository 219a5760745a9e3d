#include <windows.h>

#include <string>

#include "platform/failure_report.h"

namespace qmr {

ModuleLocation LocateCode(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        module = GetModuleHandleA(nullptr);
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    std::string file(path, n);
    const size_t slash = file.find_last_of("\\/");
    if (slash != std::string::npos) file.erase(0, slash + 1);
    return {file, reinterpret_cast<unsigned long long>(address) - reinterpret_cast<unsigned long long>(module)};
}

void ShowFailureReport(const Exception& failure) {
    MessageBoxA(nullptr, FailureReportText(failure).c_str(), kFailureReportTitle,
                MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

}  // namespace qmr
