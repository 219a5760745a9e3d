/*
 * Hands the command line on as strings, leaving out argv[0], the program's name.
 */
#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/program.h"

namespace qmr {

int RunProgram(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return RunCommandLine(arguments);
}

}  // namespace qmr
