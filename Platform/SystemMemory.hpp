#pragma once
// The kernel's own memory figures: physical memory, compressed memory (zswap), swap, whether
// every active swap is encrypted, and the memory-pressure level. Read from /proc and /sys, whose
// roots a test points at fixture trees. Nothing here fails: what cannot be read counts as the
// quietest answer (no memory in use, no swap, normal pressure).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vael::platform {

struct KernelRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
};

struct KernelMemoryFigures {
    std::int64_t physicalTotal = 0;  // MemTotal
    std::int64_t physicalUsed = 0;   // MemTotal - MemAvailable, within 0 and the total
    std::int64_t compressed = 0;     // Zswap, the pool of compressed pages
    std::int64_t swapTotal = 0;
    std::int64_t swapUsed = 0;
    // Every active swap lives on dm-crypt; true when no swap is active or /proc/swaps cannot be
    // read, false for a swap whose device is not found.
    bool swapEncrypted = true;
    // "normal", "warning" or "critical", from the pressure stall figures of the last 10 s.
    std::string pressureLevel = "normal";

    bool operator==(const KernelMemoryFigures&) const = default;
};

KernelMemoryFigures readKernelMemory(const KernelRoots& roots = {});

// The level the pressure stall file (/proc/pressure/memory) gives: some avg10 below 10 is
// "normal", below 40 "warning", else "critical"; a full avg10 of 10 or more is "critical".
// Text that does not parse is "normal".
std::string memoryPressureLevel(std::string_view pressureFile);

}  // namespace vael::platform
