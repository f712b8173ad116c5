// The vaelbackup program.

#include "VaelBackupCLI/CLISecrets.hpp"
#include "VaelBackupCLI/VaelBackupCLI.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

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

// A fresh page costs a fault the first time it is touched, and on a virtual machine whose host
// backs its memory lazily that fault costs some 10 µs: the tens of megabytes a run touches for its
// lists and manifests took a tenth of an unchanged re-run of 20,000 files. The heap past its first
// megabytes is asked for in huge pages instead, each faulted in at once; a small command never
// reaches that far, and where huge pages are off the request changes nothing.
void backHeapWithHugePages() {
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    constexpr std::size_t span = std::size_t(128) << 20;  // below the mapping threshold: from the heap
    constexpr std::size_t ordinary = std::size_t(4) << 20;
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* block = std::malloc(span);
    if (!block) return;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // Only a block carved from the heap's new top: its end lies where the heap just grew.
    if (at + span > before && at + span <= after) {
        const std::uintptr_t from = (at + ordinary + huge - 1) & ~(huge - 1);
        const std::uintptr_t to = after & ~(huge - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    // Kept by the heap (trimming starts far above), so the next allocations are carved from it.
    std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemory();
    backHeapWithHugePages();
    const vael::cli::Arguments arguments(argv + 1, argv + argc);
    vael::cli::wipeSecretArguments(argc, argv);
    describeProgram();
    const int status = vael::cli::runVaelBackupCLI(arguments, vael::cli::CLIServices::system(), std::cout, std::cerr);
    std::exit(status);
}
