// The numbered entries of "Settings\Tools" become one subkey per tool, named
// by its title and holding "Path", "Params" and "WorkingDir".
#pragma once

namespace qmr {

// A "Count" above this ends the run as out of memory before anything is added.
inline constexpr int kMaxToolCount = 1000000;

void ConvertTools();

}  // namespace qmr
