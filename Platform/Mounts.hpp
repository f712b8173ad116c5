#pragma once
// Mounted file systems as this process sees them, and the capacity of one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vael::platform {

// The mount points of this process's mount namespace, in the order of `procRoot`/self/mountinfo;
// empty when it cannot be read.
std::vector<std::filesystem::path> mountPoints(const std::filesystem::path& procRoot = "/proc");

// The type of the file system holding `path` as the kernel names it ("ext4", "xfs", "btrfs"), from
// the mount whose point is the closest above it; nullopt when the table cannot tell.
std::optional<std::string> fileSystemType(const std::filesystem::path& path,
                                          const std::filesystem::path& procRoot = "/proc");

// One mount: where, and the device number of what is mounted there.
struct MountEntry {
    std::filesystem::path mountPoint;
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const MountEntry&) const = default;
};
// The same mounts with their devices.
std::vector<MountEntry> mountEntries(const std::filesystem::path& procRoot = "/proc");

// The image files a block device reads, as `sysRoot` shows them: the backing file of a loop
// device, or those of the loop devices a mapping is built on (an encrypted image opened through
// dm-crypt). Empty for a device no file backs.
std::vector<std::filesystem::path> blockDeviceBackingFiles(unsigned major, unsigned minor,
                                                           const std::filesystem::path& sysRoot = "/sys");

// The drive of a path that may not exist, as far as the mount table and the usual places tell.
struct DriveOfPath {
    // Where the drive is, or would be, mounted.
    std::filesystem::path mountPoint;
    // Whether anything is mounted there now.
    bool mounted = false;
    bool operator==(const DriveOfPath&) const = default;
};
// For an absolute `path`: where a drive of its own is mounted when it lies in one of the places
// drives are mounted (a folder of /media/<user>, /media, /run/media/<user> or /mnt, or a mount
// point `fstab` names above it), the deepest such place, and whether the mount the path lies on
// now is at or below it; elsewhere the mount the path lies on, which is mounted. Nothing is read
// but the two tables: the path itself need not exist. `userName` empty is this process's user.
DriveOfPath driveOfPath(const std::filesystem::path& path, const std::filesystem::path& procRoot = "/proc",
                        const std::filesystem::path& fstab = "/etc/fstab", const std::string& userName = {});

struct VolumeCapacity {
    std::int64_t totalBytes = 0;
    // What an ordinary user may still write.
    std::int64_t availableBytes = 0;
    bool operator==(const VolumeCapacity&) const = default;
};

// The capacity of the file system holding `path`; nullopt when it cannot be asked.
std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path);

}  // namespace vael::platform
