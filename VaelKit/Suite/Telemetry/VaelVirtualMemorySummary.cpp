/*
 * Builds one set of memory figures from the kernel's numbers and either VaelRAM's live status or a
 * scan for mounted sparse disks, then derives totals, percentages and short texts from it. The two
 * builders only fill fields; derived figures are worked out from those fields at each call, so
 * they follow any later change. The totals stack: disk capacity feeds the allocated total, which
 * feeds the percentage, the texts and the effective capacity. The scan at the end matches bundles
 * in the pool folders to mounts through the files behind their block devices, and its result is
 * what withoutVaelRAM takes.
 */
#include "VaelKit/Suite/Telemetry/VaelVirtualMemorySummary.hpp"

#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "Platform/Mounts.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace vael {
namespace {

namespace fs = std::filesystem;

// part / whole × 100 within 0 and 100; 0 without a whole.
double percent(std::int64_t part, std::int64_t whole) {
    // Also keeps a zero or negative whole out of the division.
    if (whole < 1) return 0;
    const double value = double(part) / double(whole) * 100;
    // Part and whole can come from different sources, so 3 of 2 would be 150 and is held at 100; a
    // negative part gives 0.
    return std::clamp(value, 0.0, 100.0);
}

// VaelRAM's configuration, at most 1 MiB of a regular file; nullopt when there is none.
std::optional<std::string> readConfiguration(const fs::path& file) {
    try {
        // Opened non-blocking because a FIFO at this path could otherwise hold the call until a
        // writer appeared. The file kind is then checked on the opened reader, not on the path.
        const auto reader = platform::FileSystem::real().openForReading(file, {.nonBlocking = true});
        if (!reader->status().isRegularFile) return std::nullopt;
        const auto bytes = platform::readToEnd(*reader, 1 << 20);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::system_error&) {
        // A missing file and one that may not be read look the same to the caller: no
        // configuration.
        return std::nullopt;
    }
}

// Absent, malformed or blank settings all end as nullopt, which leaves vaelRAMPoolFolders with its
// default folder alone. The trimmed text becomes the path as it stands, with no variable or home
// shorthand expanded.
std::optional<fs::path> customPoolDirectory() {
    const auto text = readConfiguration(platform::applicationSupport() / "VaelRAM" / "config.json");
    if (!text) return std::nullopt;
    try {
        const Json config = json::parse(*text);
        // A document such as [] or 5 parses without error but has no keys, so it is treated as a
        // setting that was not given.
        const auto value = config.is_object() ? json::optional<std::string>(config, "customPoolDirectory") : std::nullopt;
        if (!value) return std::nullopt;
        std::string folder = text::trimmed(*value);
        if (folder.empty()) return std::nullopt;
        return fs::path(folder);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

// ---- building ----

VaelVirtualMemorySummary VaelVirtualMemorySummary::merging(const platform::KernelMemoryFigures& kernel,
                                                           const VaelRAMLiveStatus& status) {
    // Zero or less counts as not sent: own 0 with a kernel figure of 16 GB gives 16 GB. Each
    // figure is chosen by itself, so a total and its used part may come from different sources.
    const auto ownOrKernel = [](std::int64_t own, std::int64_t fallback) { return own > 0 ? own : fallback; };
    // Designated initialisers must follow the order in which the struct declares its fields, so a
    // field moved there has to move here too. The two swap figures are also compared separately: 2
    // GB total with 0 used from VaelRAM and 1 GB with 0.5 GB used from the kernel merge to 2 GB
    // and 0.5 GB.
    return {
        .physicalTotalBytes = ownOrKernel(status.physicalTotalBytes, kernel.physicalTotal),
        .physicalUsedBytes = ownOrKernel(status.physicalUsedBytes, kernel.physicalUsed),
        .compressedBytes = ownOrKernel(status.compressedBytes, kernel.compressed),
        .swapTotalBytes = std::max(status.swapTotalBytes, kernel.swapTotal),
        .swapUsedBytes = std::max(status.swapUsedBytes, kernel.swapUsed),
        .swapFileCount = status.swapFileCount,
        .swapEncrypted = status.swapEncrypted,
        .pressureLevel = status.pressureLevel,
        .isVaelRAMRunning = true,
        .activeDiskPoolCount = status.activeDiskPoolCount,
        .diskPoolVirtualBytes = status.diskPoolVirtualBytes,
        .diskPoolActualDiskBytes = status.diskPoolActualDiskBytes,
        .diskPoolNames = status.diskPoolNames,
        .mountedSparseDiskCount = status.mountedSparseDiskCount,
        .sparseDiskVirtualBytes = status.sparseDiskVirtualBytes,
        .sparseDiskActualBytes = status.sparseDiskActualBytes,
        .sparseDiskNames = status.sparseDiskNames,
        .mountedRAMDiskCount = status.mountedRAMDiskCount,
        .ramDiskTotalBytes = status.ramDiskTotalBytes,
        .ramDiskNames = status.ramDiskNames,
        .frozenAppCount = status.frozenAppCount,
        .frozenPIDs = status.frozenPIDs,
        .reclaimedFromFrozenBytes = status.reclaimedFromFrozenBytes,
    };
}

VaelVirtualMemorySummary VaelVirtualMemorySummary::withoutVaelRAM(const platform::KernelMemoryFigures& kernel,
                                                                  const VaelSparseDiskScan& scan) {
    // Fields not named here keep their defaults, so isVaelRAMRunning is false and swapFileCount is
    // 0 whatever the swap figures are.
    return {
        .physicalTotalBytes = kernel.physicalTotal,
        .physicalUsedBytes = kernel.physicalUsed,
        .compressedBytes = kernel.compressed,
        .swapTotalBytes = kernel.swapTotal,
        .swapUsedBytes = kernel.swapUsed,
        .swapEncrypted = kernel.swapEncrypted,
        .pressureLevel = kernel.pressureLevel,
        .mountedSparseDiskCount = scan.count,
        .sparseDiskVirtualBytes = scan.totalCapacityBytes,
        .sparseDiskActualBytes = scan.usedBytes,
        .sparseDiskNames = scan.names,
    };
}

// ---- derived figures ----

bool VaelVirtualMemorySummary::isVaelRAMVirtualExpansionActive() const {
    // Counts decide, not sizes: a pool reported with 0 bytes still makes this true.
    return activeDiskPoolCount >= 1 || mountedSparseDiskCount >= 1 || mountedRAMDiskCount >= 1;
}
bool VaelVirtualMemorySummary::isAnyVirtualMemoryActive() const {
    // Swap that is set up but unused does not count here, unlike in isSwapActive: with 8 GB of
    // empty swap and no disks this is false and that is true.
    return isVaelRAMVirtualExpansionActive() || swapUsedBytes >= 1;
}
bool VaelVirtualMemorySummary::isSwapActive() const { return swapUsedBytes >= 1 || swapTotalBytes >= 1; }

std::int64_t VaelVirtualMemorySummary::totalVaelRAMVirtualCapacityBytes() const {
    return saturatingAdd(saturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes), ramDiskTotalBytes);
}
std::int64_t VaelVirtualMemorySummary::totalVirtualAllocatedBytes() const {
    // Swap in use can exceed the reported total when the two come from different sources. With a
    // total of 0 and 1 GB in use, 1 GB is counted as allocated, so used swap always has room in
    // the capacity.
    return saturatingAdd(totalVaelRAMVirtualCapacityBytes(), std::max(swapTotalBytes, swapUsedBytes));
}
std::int64_t VaelVirtualMemorySummary::totalVirtualUsedBytes() const {
    // A RAM disk counts in full both here and in the capacity, however little it holds. A 2 GB RAM
    // disk beside 2 GB of empty swap gives 2 GB of 4 GB, or 50 percent in virtualUsedPercent.
    return saturatingAdd(saturatingAdd(swapUsedBytes, diskPoolActualDiskBytes),
                         saturatingAdd(sparseDiskActualBytes, ramDiskTotalBytes));
}
std::int64_t VaelVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const {
    // With 16 GB physical, a 64 GB pool and 8 GB of swap this is 88 GB. Compressed memory is added
    // neither here nor to the effective used figure.
    return saturatingAdd(physicalTotalBytes, totalVirtualAllocatedBytes());
}
std::int64_t VaelVirtualMemorySummary::totalEffectiveUsedBytes() const {
    return saturatingAdd(physicalUsedBytes, totalVirtualUsedBytes());
}

double VaelVirtualMemorySummary::physicalUsedPercent() const { return percent(physicalUsedBytes, physicalTotalBytes); }
// Divides by the bare swap total, so 1 GB in use with a total of 0 reads 0 here, while
// virtualUsedPercent takes the larger swap figure and reads 100 if there is nothing else.
double VaelVirtualMemorySummary::swapUsedPercent() const { return percent(swapUsedBytes, swapTotalBytes); }
double VaelVirtualMemorySummary::virtualUsedPercent() const {
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

// ---- texts ----

std::string VaelVirtualMemorySummary::virtualSpaceUsageText() const {
    const std::int64_t allocated = totalVirtualAllocatedBytes();
    // Allocation is asked first, so used space without any allocation is not shown. Otherwise both
    // figures appear unclamped, and the used one may be the larger.
    if (allocated < 1) return "0 B";
    return VaelByteFormatter::format(totalVirtualUsedBytes()) + " / " + VaelByteFormatter::format(allocated);
}

std::string VaelVirtualMemorySummary::compactVirtualUsedToken() const {
    const std::int64_t used = totalVirtualUsedBytes();
    if (used >= 1) {
        // Units are decimal, and the unit and precision are picked before rounding: 999,600,000
        // bytes stays in the megabyte branch and reads "1000M", and 99,960,000,000 bytes reads
        // "100.0G".
        const double gigabytes = double(used) / 1e9;
        if (gigabytes >= 100) return fmt::format("{:.0f}G", gigabytes);
        if (gigabytes >= 1) return fmt::format("{:.1f}G", gigabytes);
        return fmt::format("{:.0f}M", double(used) / 1e6);
    }
    const std::int64_t allocated = totalVirtualAllocatedBytes();
    if (allocated < 1) return "0G";
    const double gigabytes = double(allocated) / 1e9;
    // Capacity drops its decimal from 10 GB on, not from 100 as the used figure does, and never
    // switches to megabytes: 300 MB reads "0.3G".
    return gigabytes >= 10 ? fmt::format("{:.0f}G", gigabytes) : fmt::format("{:.1f}G", gigabytes);
}

std::string VaelVirtualMemorySummary::compactBadgeText() const {
    std::vector<std::string> parts;
    if (activeDiskPoolCount >= 1) parts.push_back("Pool " + VaelByteFormatter::format(diskPoolVirtualBytes));
    if (mountedSparseDiskCount >= 1) parts.push_back("vDisk " + VaelByteFormatter::format(sparseDiskVirtualBytes));
    if (mountedRAMDiskCount >= 1) parts.push_back("RAMDisk " + VaelByteFormatter::format(ramDiskTotalBytes));
    // Swap in use is listed beside any disks, but idle swap only when nothing else is: a pool with
    // 8 GB of idle swap shows the pool alone. That is why the swap test has to come after the
    // three disk tests.
    if (swapUsedBytes >= 1)
        parts.push_back("Swap " + VaelByteFormatter::format(swapUsedBytes));
    else if (swapTotalBytes >= 1 && parts.empty())
        parts.push_back("Swap 0 B / " + VaelByteFormatter::format(swapTotalBytes));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " + ") + part;
    return text;
}

// ---- VaelRAM's disks ----

std::vector<fs::path> vaelRAMPoolFolders() {
    // Order matters to the scan, which counts a name once: the default folder's bundle wins over
    // one of the same name in the custom folder.
    std::vector<fs::path> folders{platform::cacheFolder() / "VaelRAM" / "Pools"};
    if (auto custom = customPoolDirectory()) folders.push_back(std::move(*custom));
    return folders;
}

namespace {

// Whether `file` is `bundle` or lies inside it (a bundle may be the image or a folder holding it).
bool isWithin(const fs::path& file, const fs::path& bundle) {
    // Compares path text only, so callers resolve symbolic links beforehand. For the bundle /p/A,
    // the file /p/A/img gives "img" and /p/A itself gives ".", both within; /p/AB gives "../AB",
    // which is not. An empty result means the paths cannot be related, such as a relative one
    // against an absolute one.
    const fs::path relative = file.lexically_normal().lexically_relative(bundle.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

VaelSparseDiskScan detectMountedVaelRAMSparseDisks(const std::vector<fs::path>& poolFolders, const fs::path& procRoot,
                                                   const fs::path& sysRoot) {
    VaelSparseDiskScan scan;
    // Each mount with the image files under it, read once for every bundle.
    std::vector<std::pair<fs::path, std::vector<fs::path>>> imageMounts;
    for (const auto& mount : platform::mountEntries(procRoot))
        if (auto files = platform::blockDeviceBackingFiles(mount.major, mount.minor, sysRoot); !files.empty())
            imageMounts.emplace_back(mount.mountPoint, std::move(files));
    // Shared by all folders, and compared with letter case although the extension is not: "Work"
    // and "work" are two names.
    std::set<std::string> seen;
    for (const auto& folder : poolFolders) {
        std::error_code error;
        // A folder that cannot be opened sets the error at once and is passed over. The increment
        // overwrites the error, so a bundle whose path fails to resolve below skips only itself
        // and does not end the loop.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const fs::path& entry = it->path();
            const std::string fileName = entry.filename().string();
            if (fileName.starts_with('.') || text::asciiLowercased(entry.extension().string()) != ".sparsebundle")
                continue;
            // A name counts once, even when its first bundle turns out not to be mounted.
            const std::string name = entry.stem().string();
            if (!seen.insert(name).second) continue;
            // Mounted means a mount of this very bundle's image: a volume merely named like the
            // bundle (a pool called "shm" beside /dev/shm) is someone else's.
            const fs::path bundle = fs::weakly_canonical(entry, error);
            if (error) continue;
            // The first matching mount is taken, so a bundle mounted in several places counts
            // once.
            const auto mountPoint = std::find_if(imageMounts.begin(), imageMounts.end(), [&](const auto& mount) {
                return std::any_of(mount.second.begin(), mount.second.end(),
                                   [&](const fs::path& image) { return isWithin(image, bundle); });
            });
            if (mountPoint == imageMounts.end()) continue;
            // Measures the mounted volume, not the space its image takes in the pool folder.
            const auto capacity = platform::volumeCapacity(mountPoint->first);
            if (!capacity || capacity->totalBytes < 1) continue;
            // Reached only after every check has passed, so the count, both sums and the names
            // describe the same disks.
            ++scan.count;
            scan.totalCapacityBytes = saturatingAdd(scan.totalCapacityBytes, capacity->totalBytes);
            // Whatever is not available counts as used: 100 GB with 30 GB available gives 70 GB.
            // The floor of 0 covers a volume reporting more available than its total.
            scan.usedBytes =
                saturatingAdd(scan.usedBytes, std::max<std::int64_t>(0, capacity->totalBytes - capacity->availableBytes));
            scan.names.push_back(name);
        }
    }
    return scan;
}

}  // namespace vael
