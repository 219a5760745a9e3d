#include "platform/failure_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/failures.h"

namespace qmr {
namespace {

TEST(FailureReport, TextAddsTheFullStopOnlyWhereMissing) {
    struct Case {
        std::string message;
        std::string line;
    };
    for (const Case& c : {Case{"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
                          Case{"Ends with a stop.", "Ends with a stop."}, Case{"", ""}}) {
        const std::string text = FailureReportText(EConvertError(c.message));
        const std::regex form("Exception EConvertError in module unit_tests at [0-9A-F]{8}\\.\r\n(.*)\r\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, form)) << text;
        EXPECT_EQ(m[1], c.line);
    }
}

// The address is an offset into the program, so it is small and the same for
// the same raise site however often it runs.
TEST(FailureReport, AddressIsTheRaiseSiteInTheProgram) {
    auto raise = [] { return EWriteError(kStreamWriteError); };
    const ModuleLocation a = LocateCode(raise().RaiseAddress());
    const ModuleLocation b = LocateCode(raise().RaiseAddress());
    EXPECT_EQ(a.fileName, "unit_tests");
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_LT(a.offset, 0x100000000ull);
    EXPECT_NE(a.offset, LocateCode(EWriteError("other site").RaiseAddress()).offset);
}

TEST(FailureReport, StandardErrorHasTitleThenLinesEndingInLf) {
    ::testing::internal::CaptureStderr();
    ShowFailureReport(EConvertError("'a\rb' is not a valid integer value"));
    const std::string out = ::testing::internal::GetCapturedStderr();
    const std::regex form("Application Error\nException EConvertError in module unit_tests at [0-9A-F]{8}\\.\n"
                          "'a\rb' is not a valid integer value\\.\n");
    EXPECT_TRUE(std::regex_match(out, form)) << out;
}

}  // namespace
}  // namespace qmr
