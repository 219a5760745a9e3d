// The one thing the program ever shows: the report of the failure that ended
// the run.
#pragma once

#include <string>

#include "platform/failures.h"

namespace qmr {

inline constexpr const char* kFailureReportTitle = "Application Error";

// The report's two lines, without their line ends: "Exception %s in module
// %s at %p." and "%s%s" (the message, with a full stop where it has none).
struct FailureReportLines {
    std::string heading;
    std::string message;
};
FailureReportLines ReportLines(const Exception& failure);

// The two lines, each ending in CR LF.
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
