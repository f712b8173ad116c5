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

struct CLICommand {
    std::vector<std::string_view> words;
    CLICommandHandler handler;
};

// In comparison order; the first entry naming the command word (exactly, letter case included)
// runs.
const std::vector<CLICommand>& dispatchTable();

// Runs the command of `arguments` (without the program path) and gives the exit status.
int runVaelBackupCLI(const Arguments& arguments, const CLIServices& services, std::ostream& out, std::ostream& err);

}  // namespace vael::cli
