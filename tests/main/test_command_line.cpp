/*
 * Runs a table of argument lists through ParseCommandLine and compares the action, the from text
 * and the error with what each row expects. The rows pin down how long options are matched, where
 * a value comes from and which argument decides the outcome.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qmr {
namespace {

struct TCase {
    std::vector<std::string> arguments;
    TCommandLine::TAction action;
    std::string from;
    std::string error;
};

TEST(CommandLine, ReadsAsGetoptLongWould) {
    // The first argument that settles the outcome wins: --help before --bogus gives help, the
    // other order gives the error. Only the first = splits name from value, so --from=a=b.reg
    // yields a=b.reg.
    const TCase cases[] = {
        {{}, TCommandLine::kExport, "", ""},
        {{"--from", "NTUSER.DAT"}, TCommandLine::kExport, "NTUSER.DAT", ""},
        {{"--from=a=b.reg"}, TCommandLine::kExport, "a=b.reg", ""},
        {{"--fr", "x"}, TCommandLine::kExport, "x", ""},
        {{"--from", "--help"}, TCommandLine::kExport, "--help", ""},
        {{"--", "x"}, TCommandLine::kUsageError, "", "unexpected argument 'x'"},
        {{"--help", "--bogus"}, TCommandLine::kHelp, "", ""},
        {{"--bogus", "--help"}, TCommandLine::kUsageError, "", "unrecognized option '--bogus'"},
        {{"--vers"}, TCommandLine::kVersion, "", ""},
        {{"--version=1"}, TCommandLine::kUsageError, "", "option '--version' doesn't allow an argument"},
        {{"-"}, TCommandLine::kUsageError, "", "unexpected argument '-'"},
        {{"-x"}, TCommandLine::kUsageError, "", "unrecognized option '-x'"},
        {{"--"}, TCommandLine::kExport, "", ""},
        {{"--from"}, TCommandLine::kUsageError, "", "option '--from' requires an argument"},
    };
    for (const TCase& c : cases) {
        const TCommandLine line = ParseCommandLine(c.arguments);
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.from, c.from);
        EXPECT_EQ(line.error, c.error);
    }
}

}  // namespace
}  // namespace qmr
