#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/failure_report.h"
#include "platform/text_encoding.h"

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

namespace {

// Nothing of a name from outside reaches the terminal as a control: bytes
// below 0x20, DEL and the C1 controls in their UTF-8 form show as U+FFFD,
// as does what is not UTF-8 at all.
std::string Printable(std::string_view line) {
    const std::string text = SanitizeUtf8(line);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (byte < 0x20 || byte == 0x7F || c1) {
            out += "\xEF\xBF\xBD";
            i += c1 ? 1 : 0;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

void ShowFailureReport(const Exception& failure) {
    const FailureReportLines lines = ReportLines(failure);
    const std::string text =
        std::string(kFailureReportTitle) + "\n" + Printable(lines.heading) + "\n" + Printable(lines.message) + "\n";
    // A report to a closed pipe is lost; the run still ends with its exit code.
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace qmr
