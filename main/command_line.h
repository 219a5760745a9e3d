// The native program's command line, read as a Linux tool reads its own:
// GNU long options, nothing else.
#pragma once

#include <string>
#include <vector>

namespace qmr {

struct TCommandLine {
    enum TAction { kExport, kHelp, kVersion, kUsageError } action = kExport;
    std::string from;   // --from FILE; empty for the Wine prefix
    std::string error;  // for kUsageError: what is wrong, one line
};

// The arguments after the program's name.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text, ending in a line break.
std::string UsageText();
// "quenmar-export 1.x.y" and a line break.
std::string VersionText();

// The process's exit code: an export as RunAndReport does it, else the help,
// the version or the usage error written out (nothing else touched).
int RunCommandLine(const std::vector<std::string>& arguments);

}  // namespace qmr
