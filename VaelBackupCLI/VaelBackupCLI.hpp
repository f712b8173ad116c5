#pragma once
// The program: one command per process, chosen by the command word, ending with status 0
// (success), 1 (a runtime failure, or a result a script must notice) or 2 (a usage error or an
// unknown command).

#include "VaelBackupCLI/CLIContext.hpp"

#include <ostream>
#include <string_view>
#include <vector>

namespace vael::cli {

using CLICommandHandler = void (*)(CLIContext&);

// One command: a new command is its file and one row of the table.
struct CLICommand {
    // The command words (exactly, letter case included); no two rows share one.
    std::vector<std::string_view> words;
    // Its line of the usage text, after "  vaelbackup "; empty for a command the text leaves out.
    std::string_view usage;
    // The options whose next element is their value (isValueFlag); "--option=value" is the same.
    std::vector<std::string_view> valueOptions;
    // The options that are only present or absent. With the value options and "--json" (every
    // command but those that refuse it takes it), these are all the options the command accepts:
    // any other is a usage error.
    std::vector<std::string_view> flags;
    CLICommandHandler handler;
    // A command that prints text only and whose output a script might take for JSON: "--json"
    // is refused as a wrong command line rather than answered with text.
    bool refusesJSON = false;
};

// In the order of the usage text.
const std::vector<CLICommand>& commandTable();

// The arguments as the command reads them: "--option=value" of one of the command's value options
// becomes "--option", "value". Throws CLIUsageError naming the first option the command does not
// accept.
Arguments checkedArguments(const CLICommand& command, const Arguments& arguments);

// Runs the command of `arguments` (without the program path) and gives the exit status.
int runVaelBackupCLI(const Arguments& arguments, const CLIServices& services, std::ostream& out, std::ostream& err);

}  // namespace vael::cli
