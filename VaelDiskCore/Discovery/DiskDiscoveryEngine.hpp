#pragma once
// The disk library's window on the machine's disks: lists whole disks with their volumes from
// lsblk and findmnt, and mounts, unmounts and ejects by kernel device name through udisksctl
// (util-linux mount, umount and eject when udisksctl is not installed). Keeps no state.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VaelDiskCore/Discovery/DiskInfoDictionary.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

namespace vael {

// Where each tool is. nullopt: found through the binary locator when needed; an empty path:
// treated as not installed.
struct DiskToolPaths {
    std::optional<std::filesystem::path> lsblk;
    std::optional<std::filesystem::path> findmnt;
    std::optional<std::filesystem::path> udisksctl;
    std::optional<std::filesystem::path> mount;
    std::optional<std::filesystem::path> umount;
    std::optional<std::filesystem::path> eject;
    // Where the kernel's block-device facts are read.
    std::filesystem::path sysfsRoot = "/sys";
    // Runs the tools; nullptr: the system runner.
    std::shared_ptr<VaelProcessLauncher> launcher{};

    // The executable for `tool` (one of the names above), or nullopt when it is not installed.
    static std::optional<std::filesystem::path> resolve(const std::optional<std::filesystem::path>& configured,
                                                        std::string_view tool,
                                                        const std::shared_ptr<VaelProcessLauncher>& launcher = nullptr);
};

struct EjectAllResult {
    std::vector<std::string> ejected;
    std::vector<std::pair<std::string, std::string>> failed;  // identifier, reason
    bool operator==(const EjectAllResult&) const = default;
};

class DiskDiscoveryEngine {
public:
    explicit DiskDiscoveryEngine(DiskToolPaths tools = {});

    // Sorted: plain external disks, then other disks not reported internal, then internal
    // disks, each group in file-manager order of identifiers. Never fails; fewer disks instead.
    std::vector<PhysicalDiskInfo> scanAllDisks() const;

    // Each returns the tool's trimmed output or throws DiskOperationError; a tool that cannot be
    // started throws the runner's error unchanged.
    std::string eject(const std::string& identifier) const;
    std::string mount(const std::string& identifier) const;
    std::string unmount(const std::string& identifier, bool wholeDisk) const;
    EjectAllResult ejectAllExternal(const std::vector<PhysicalDiskInfo>& disks) const;

    // The scan's steps, usable on captured tool output.
    // `sysfsRoot` as for BlockDeviceListing.
    static std::vector<PhysicalDiskInfo> disksFromToolOutput(
        std::string_view lsblkJson, std::string_view findmntJson,
        const std::optional<std::filesystem::path>& sysfsRoot = std::nullopt);
    // An allow-listed Linux block-device name, or the empty text when refused.
    static std::string sanitizeDiskIdentifier(std::string_view identifier);
    static std::vector<std::string> parseWholeDiskIdentifiers(std::string_view listJson);
    static std::vector<std::string> parsePartitionIdentifiers(std::string_view listJson, std::string_view wholeDisk);
    static std::optional<DiskVolumeInfo> buildVolumeInfo(const DiskInfoDictionary& info,
                                                         const std::string& fallbackWholeDisk);
    // A disk with the key "HeldBySystem" true holds the boot volume as far as every rule goes.
    static std::optional<PhysicalDiskInfo> buildPhysicalDiskInfo(const DiskInfoDictionary& info,
                                                                 std::vector<DiskVolumeInfo> volumes);
    static void sortDisks(std::vector<PhysicalDiskInfo>& disks);

private:
    struct ToolRun;
    std::string unmountMountedBelow(const std::string& id) const;
    std::string unmountOne(const std::string& id) const;

    std::optional<std::filesystem::path> tool(const std::optional<std::filesystem::path>& configured,
                                              std::string_view name) const;
    VaelProcessResult run(const std::filesystem::path& tool, std::vector<std::string> args) const;

    DiskToolPaths tools_;
    std::shared_ptr<VaelProcessLauncher> launcher_;
};

}  // namespace vael
