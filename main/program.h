// What the program does with its arguments: one implementation per platform.
#pragma once

namespace qmr {

// The process's exit code.
int RunProgram(int argc, char** argv);

}  // namespace qmr
