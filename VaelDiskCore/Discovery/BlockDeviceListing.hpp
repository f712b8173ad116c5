#pragma once
// Turns the JSON of `lsblk -J -b -O` and `findmnt -J -b`, with what sysfs adds, into what disk
// discovery reads: a list document ("WholeDisks", "AllDisksAndPartitions" with "Partitions" and
// the stacked volumes under "APFSVolumes") and one describing record per device identifier (the
// kernel name: sda1, nvme0n1p2, dm-0, loop3) of each whole disk.
//
// A disk's partitions and the devices stacked on it take the disk's class (internal, removable,
// bus), whatever they report themselves. A disk the running system uses without a mount point of
// its own (a held member of RAID, LVM or crypt, active swap, a member of a ZFS pool or of a
// mounted multi-device btrfs) is marked "HeldBySystem".

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VaelDiskCore/Discovery/DiskInfoDictionary.hpp"

namespace vael {

struct BlockDeviceListing {
    std::string listJson;
    // By whole disk, then by device. A device stacked on several disks (LVM or RAID over two
    // disks) has a record under each of them.
    std::map<std::string, std::map<std::string, DiskInfoDictionary>> info;

    // nullopt when the lsblk text is not the expected JSON; an unreadable findmnt text only
    // loses what it would add (mount points lsblk missed, file-system types, free space).
    // `sysfsRoot` (normally "/sys") tells eMMC from SD cards and which devices are held;
    // without it only lsblk's tree counts.
    static std::optional<BlockDeviceListing> fromToolOutput(
        std::string_view lsblkJson, std::string_view findmntJson,
        const std::optional<std::filesystem::path>& sysfsRoot = std::nullopt);
};

// Mounted devices in an lsblk tree, deepest first, as pairs of kernel name and mount point. Only
// absolute mount points count: "[SWAP]" is no mount.
std::vector<std::pair<std::string, std::string>> mountedDevicesIn(std::string_view lsblkJson);

}  // namespace vael
