#pragma once
// Turns the JSON of `lsblk -J -b -O` and `findmnt -J -b` into what disk discovery reads: a list
// document ("WholeDisks", "AllDisksAndPartitions" with "Partitions" and the stacked volumes under
// "APFSVolumes") and one describing record per device identifier (the kernel name: sda1,
// nvme0n1p2, dm-0, loop3).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VaelDiskCore/Discovery/DiskInfoDictionary.hpp"

namespace vael {

struct BlockDeviceListing {
    std::string listJson;
    std::map<std::string, DiskInfoDictionary> info;

    // nullopt when the lsblk text is not the expected JSON; an unreadable findmnt text only
    // loses what it would add (mount points lsblk missed, file-system types, free space).
    static std::optional<BlockDeviceListing> fromToolOutput(std::string_view lsblkJson,
                                                            std::string_view findmntJson);
};

// Mounted devices below (and including) `identifier` in an lsblk tree, deepest first, as pairs of
// kernel name and mount point.
std::vector<std::pair<std::string, std::string>> mountedDevicesIn(std::string_view lsblkJson);

}  // namespace vael
