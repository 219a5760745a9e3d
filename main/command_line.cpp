/*
 * Turns the program's arguments into one action and carries it out. Parsing has no side effects:
 * it fills a TCommandLine, and the first error or the first help or version option ends it.
 * RunCommandLine then either writes text and returns, or hands over to the export with the reader
 * that the arguments chose.
 */
#include "main/command_line.h"

#include <cstdio>
#include <string_view>

#include "main/export_run.h"
#include "registry/registry_source.h"

namespace qmr {
namespace {

struct TOption {
    std::string_view name;
    TCommandLine::TAction action;  // kExport for --from, which takes a file
};
// The parser takes kExport to mean "has a value" and stores that value in from, so a second option
// with a value needs more than a new row here.
constexpr TOption kOptions[] = {
    {"--from", TCommandLine::kExport}, {"--help", TCommandLine::kHelp}, {"--version", TCommandLine::kVersion}};

// The option name names, or an unambiguous beginning of, as getopt_long
// takes them; nullptr for none.
const TOption* FindOption(std::string_view name) {
    // An exact name wins even after a partial match. The three names differ in their first letter,
    // so "--v" is enough for "--version"; a second partial match gives nullptr.
    const TOption* found = nullptr;
    for (const TOption& option : kOptions) {
        if (option.name == name) return &option;
        // More than the two dashes is required: "--=x" arrives here as "--", which begins every
        // name.
        if (name.size() > 2 && option.name.starts_with(name)) {
            if (found != nullptr) return nullptr;
            found = &option;
        }
    }
    return found;
}

TCommandLine UsageError(std::string error) {
    TCommandLine line;
    line.action = TCommandLine::kUsageError;
    line.error = std::move(error);
    return line;
}

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    bool haveFrom = false;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || !argument.starts_with("--") || argument == "--") {
            if (argument == "--" && !optionsEnded) {
                optionsEnded = true;
                continue;
            }
            // A lone "-" is not taken for an option and is reported as an unexpected argument.
            if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
                return UsageError("unrecognized option '" + argument + "'");
            return UsageError("unexpected argument '" + argument + "'");
        }
        // Only the first '=' splits, so "--from=a=b" names the file "a=b". Without one, equals is
        // npos and substr yields the whole argument.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const TOption* option = FindOption(name);
        if (option == nullptr) return UsageError("unrecognized option '" + name + "'");
        if (option->action != TCommandLine::kExport) {
            if (equals != std::string::npos)
                return UsageError("option '" + std::string(option->name) + "' doesn't allow an argument");
            // Later arguments are not looked at, while an error in an earlier one has already been
            // returned.
            line.action = option->action;
            return line;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like: "--from --help" reads a file
            // called "--help".
            value = arguments[++i];
        } else {
            return UsageError("option '--from' requires an argument");
        }
        // Since an empty name is refused, an empty from can stand for "no --from given" in
        // RunCommandLine.
        if (value.empty()) return UsageError("option '--from' requires a file name");
        if (haveFrom) return UsageError("option '--from' given more than once");
        haveFrom = true;
        line.from = std::move(value);
    }
    return line;
}

std::string UsageText() {
    return "Usage: quenmar-export [--from FILE]\n"
           "Export the Quenmar console's settings (the registry branch\n"
           "Software\\Vandrel\\Ostrix\\quenmar) to quenmar.xml in the current folder.\n"
           "\n"
           "Without --from, the settings are read from the Wine prefix's user.reg\n"
           "($WINEPREFIX, else ~/.wine).\n"
           "\n"
           "  --from FILE   read them from FILE instead: a registry hive (NTUSER.DAT),\n"
           "                a .reg file, or a Wine user.reg, told apart by content\n"
           "  --help        show this help and exit\n"
           "  --version     show the version and exit\n";
}

std::string VersionText() { return std::string("quenmar-export ") + QMR_VERSION + "\n"; }

int RunCommandLine(const std::vector<std::string>& arguments) {
    const TCommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
        case TCommandLine::kHelp: Write(stdout, UsageText()); return 0;
        case TCommandLine::kVersion: Write(stdout, VersionText()); return 0;
        case TCommandLine::kUsageError:
            Write(stderr, "quenmar-export: " + line.error + "\n" + UsageText());
            // Distinct from the 1 that RunAndReport returns for a failed export.
            return 2;
        case TCommandLine::kExport: break;
    }
    if (line.from.empty()) return RunAndReport();
    // Capturing line by reference is enough, as RunAndReport calls the reader before it returns.
    return RunAndReport([&line] { ReadRegistryFrom(line.from); });
}

}  // namespace qmr
