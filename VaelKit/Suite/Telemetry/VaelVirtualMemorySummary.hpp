#pragma once
// One picture of the machine's memory and where its overflow goes: physical memory, compressed
// memory and swap as the kernel tells them, and the disk-backed memory the suite's memory
// application VaelRAM adds (memory-mapped disk pools, sparse disk images mounted as volumes, RAM
// disks) with the applications it holds frozen. The telemetry bus builds it
// (readVirtualMemorySummary); the header pill, the gauge card and the quick actions show it.
//
// Figures come from files other programs write, so every sum stops at the 64-bit limits and
// every percentage stays within 0 to 100.

#include "Platform/SystemMemory.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveStatusRecords.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vael {

// VaelRAM's sparse disks found mounted, when VaelRAM says nothing itself.
struct VaelSparseDiskScan {
    std::int64_t count = 0;
    std::int64_t totalCapacityBytes = 0;
    std::int64_t usedBytes = 0;
    std::vector<std::string> names{};
    bool operator==(const VaelSparseDiskScan&) const = default;
};

struct VaelVirtualMemorySummary {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0;
    bool swapEncrypted = false;
    // The kernel gives "normal", "warning" or "critical"; VaelRAM's word is carried as sent.
    std::string pressureLevel{};
    // A fresh VaelRAM status was merged.
    bool isVaelRAMRunning = false;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames{};
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames{};
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames{};
    std::int64_t frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs{};
    std::int64_t reclaimedFromFrozenBytes = 0;

    bool operator==(const VaelVirtualMemorySummary&) const = default;

    // The kernel's figures with VaelRAM's: its physical figures where it sends more than 0, the
    // larger swap figures of the two, and everything else of its own.
    static VaelVirtualMemorySummary merging(const platform::KernelMemoryFigures& kernel,
                                            const VaelRAMLiveStatus& status);
    // The kernel's figures and the sparse disks found mounted; no pools, RAM disks or frozen
    // applications.
    static VaelVirtualMemorySummary withoutVaelRAM(const platform::KernelMemoryFigures& kernel,
                                                   const VaelSparseDiskScan& scan);

    // A pool, sparse disk or RAM disk is active.
    bool isVaelRAMVirtualExpansionActive() const;
    // That, or swap in use.
    bool isAnyVirtualMemoryActive() const;
    bool isSwapActive() const;
    // Pools, sparse disks and RAM disks.
    std::int64_t totalVaelRAMVirtualCapacityBytes() const;
    // That and the larger of the swap total and the swap in use.
    std::int64_t totalVirtualAllocatedBytes() const;
    // Swap in use, space the pools and sparse disks occupy, and the RAM disks whole.
    std::int64_t totalVirtualUsedBytes() const;
    std::int64_t totalEffectiveMemoryCapacityBytes() const;
    std::int64_t totalEffectiveUsedBytes() const;
    // 0 to 100, unrounded; 0 without a total.
    double physicalUsedPercent() const;
    double swapUsedPercent() const;
    double virtualUsedPercent() const;

    // "0 B" with nothing allocated, else "<used> / <allocated>".
    std::string virtualSpaceUsageText() const;
    // A few characters for a tight space: the virtual memory in use ("500M", "2.5G", "150G"), or
    // with none in use the capacity ("0G", "4.0G", "12G").
    std::string compactVirtualUsedToken() const;
    // What is active, joined by " + " ("Pool 64.00 GB + Swap 1.50 GB"); empty when nothing is.
    std::string compactBadgeText() const;
};

// The pool folders of VaelRAM: $XDG_CACHE_HOME/VaelRAM/Pools, then the "customPoolDirectory" of
// $XDG_DATA_HOME/VaelRAM/config.json when it names one.
std::vector<std::filesystem::path> vaelRAMPoolFolders();

// Every "<name>.sparsebundle" (any letter case, hidden entries left out, each name once) in the
// pool folders whose image is mounted: a mount of `procRoot`/self/mountinfo whose device reads a
// file that is the bundle or lies inside it (through a loop device, possibly under a dm-crypt
// mapping, as `sysRoot` shows), with a capacity of at least one byte. Any other mount, whatever
// its name, does not count.
VaelSparseDiskScan detectMountedVaelRAMSparseDisks(const std::vector<std::filesystem::path>& poolFolders,
                                                   const std::filesystem::path& procRoot = "/proc",
                                                   const std::filesystem::path& sysRoot = "/sys");

}  // namespace vael
