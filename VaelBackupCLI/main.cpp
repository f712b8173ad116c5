// The vaelbackup program.

#include "VaelBackupCLI/CLISecrets.hpp"
#include "VaelBackupCLI/VaelBackupCLI.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <cstdlib>
#include <iostream>

#include <malloc.h>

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

// Every command runs once and exits, and a run allocates and frees buffers of megabytes over and
// over: memory handed back to the kernel (large blocks unmapped on free, the heap's top trimmed)
// is faulted in again page by page at the next allocation, which cost an unchanged re-run of
// 20,000 files about a fifth of its time. The process keeps what it freed instead; its peak is
// what it is either way.
void keepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemory();
    const vael::cli::Arguments arguments(argv + 1, argv + argc);
    vael::cli::wipeSecretArguments(argc, argv);
    describeProgram();
    const int status = vael::cli::runVaelBackupCLI(arguments, vael::cli::CLIServices::system(), std::cout, std::cerr);
    std::exit(status);
}
