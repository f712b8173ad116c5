// The vaelbackup program.

#include "VaelBackupCLI/CLISecrets.hpp"
#include "VaelBackupCLI/VaelBackupCLI.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <cstdlib>
#include <iostream>

namespace {

// The program's own description; the resource folder is still found from /proc/self/exe, so a
// program started by its bare name from the search path knows itself as well as by full path.
void describeProgram() {
    vael::VaelBundle bundle = vael::VaelBundle::main();
    bundle.identifier = "com.zantheron.vaelbackup";
    bundle.info["CFBundleShortVersionString"] = std::string(VAEL_CLI_VERSION);
    bundle.info["CFBundleVersion"] = std::string(VAEL_CLI_BUILD);
    vael::VaelBundle::setMain(std::move(bundle));
}

}  // namespace

int main(int argc, char** argv) {
    const vael::cli::Arguments arguments(argv + 1, argv + argc);
    vael::cli::wipeSecretArguments(argc, argv);
    describeProgram();
    const int status = vael::cli::runVaelBackupCLI(arguments, vael::cli::CLIServices::system(), std::cout, std::cerr);
    std::exit(status);
}
