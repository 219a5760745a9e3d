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
// Not inlined, so that both calls share one raise site whatever else is in
// this file.
[[gnu::noinline]] EWriteError RaiseSite() { return EWriteError(kStreamWriteError); }

TEST(FailureReport, AddressIsTheRaiseSiteInTheProgram) {
    auto raise = [] { return RaiseSite(); };
    const ModuleLocation a = LocateCode(raise().RaiseAddress());
    const ModuleLocation b = LocateCode(raise().RaiseAddress());
    EXPECT_EQ(a.fileName, "unit_tests");
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_LT(a.offset, 0x100000000ull);
    EXPECT_NE(a.offset, LocateCode(EWriteError("other site").RaiseAddress()).offset);
}

// Standard error: the title, then the two lines ending in LF; no byte of the
// message reaches the terminal as a control.
TEST(FailureReport, StandardErrorShowsNoControlBytes) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"'a\rb' is not a valid integer value", "'a" + r + "b' is not a valid integer value."},
        {"title \x1b]0;owned\a clear \x1b[2J", "title " + r + "]0;owned" + r + " clear " + r + "[2J."},
        {"line\r\nbreak\ttab\x7f\x01", "line" + r + r + "break" + r + "tab" + r + r + "."},
        {"C1 \xC2\x9B" "2J, kept: \xC2\xA0\xC3\xA9\xE2\x82\xAC", "C1 " + r + "2J, kept: \xC2\xA0\xC3\xA9\xE2\x82\xAC."},
        {"not UTF-8 \x9B" "2J", "not UTF-8 " + r + "2J."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ::testing::internal::CaptureStderr();
        ShowFailureReport(EConvertError(c.message));
        const std::string out = ::testing::internal::GetCapturedStderr();
        const std::string heading = "Application Error\nException EConvertError in module unit_tests at ";
        ASSERT_EQ(out.substr(0, heading.size()), heading);
        ASSERT_GT(out.size(), heading.size() + 10);
        EXPECT_EQ(out.substr(heading.size() + 10), c.shown + "\n");
    }
}

}  // namespace
}  // namespace qmr
