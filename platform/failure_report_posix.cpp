#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/failure_report.h"

namespace qmr {

ModuleLocation LocateCode(const void* address) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string file = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("quenmar-export");
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos) file.erase(0, slash + 1);

    Dl_info info{};
    unsigned long long offset = reinterpret_cast<unsigned long long>(address);
    if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
        offset -= reinterpret_cast<unsigned long long>(info.dli_fbase);
    return {file, offset};
}

void ShowFailureReport(const Exception& failure) {
    std::string text = std::string(kFailureReportTitle) + "\n";
    const std::string report = FailureReportText(failure);
    // Only line ends lose their CR; a CR inside the message is its own byte.
    for (size_t i = 0; i < report.size(); ++i)
        if (!(report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n')) text.push_back(report[i]);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qmr
