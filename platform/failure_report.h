// The one thing the program ever shows: the report of the failure that ended
// the run.
#pragma once

#include <string>

#include "platform/failures.h"

namespace qmr {

inline constexpr const char* kFailureReportTitle = "Application Error";

// "Exception %s in module %s at %p." CR LF "%s%s" CR LF
std::string FailureReportText(const Exception& failure);

// A modal message box on Windows (where no desktop is visible: standard
// error, else the event log), standard error elsewhere.
void ShowFailureReport(const Exception& failure);

// The file name (no folder) of the module holding the code at address, and
// the address as an offset into that module's image.
struct ModuleLocation {
    std::string fileName;
    unsigned long long offset;
};
ModuleLocation LocateCode(const void* address);

}  // namespace qmr
