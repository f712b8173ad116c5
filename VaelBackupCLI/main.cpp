// The vaelbackup program.

#include "VaelBackupCLI/CLISecrets.hpp"
#include "VaelBackupCLI/VaelBackupCLI.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <malloc.h>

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

// The vault commands decode manifests of tens of megabytes one after another on every worker.
// By default each such buffer is mapped for itself and unmapped when freed, so the next one pays
// a page fault and the kernel's zeroing for every page again; kept in the heap, the memory is
// reused. The program is short-lived, so what it keeps is returned when it exits.
void keepLargeBuffersInTheHeap() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace

int main(int argc, char** argv) {
    keepLargeBuffersInTheHeap();
    const vael::cli::Arguments arguments(argv + 1, argv + argc);
    vael::cli::wipeSecretArguments(argc, argv);
    describeProgram();
    const int status = vael::cli::runVaelBackupCLI(arguments, vael::cli::CLIServices::system(), std::cout, std::cerr);
    std::exit(status);
}
