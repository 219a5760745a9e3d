/*
 * Words a failure as two lines, using the platform's LocateCode to place its raise address.
 */
#include "platform/failure_report.h"

#include "platform/strings.h"

namespace qmr {

FailureReportLines ReportLines(const Exception& failure) {
    const ModuleLocation where = LocateCode(failure.RaiseAddress());
    const std::string& message = failure.Message();
    // An empty message stays empty; "Out of memory" gains its stop.
    const bool addStop = !message.empty() && message.back() != '.';
    // The cast keeps the offset's low 32 bits: 0x100001234 becomes 0x1234.
    return {std::string("Exception ") + failure.ClassName() + " in module " + where.fileName + " at " +
                IntToHex(static_cast<uint32_t>(where.offset), 8) + ".",
            message + (addStop ? "." : "")};
}

std::string FailureReportText(const Exception& failure) {
    const FailureReportLines lines = ReportLines(failure);
    return lines.heading + "\r\n" + lines.message + "\r\n";
}

}  // namespace qmr
