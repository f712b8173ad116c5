/*
 * Builds fixed disks, lock holders and SMART reports in memory, so the drives tab's tests can
 * compare exact texts and fractions without real hardware. drivesFixtureDisks assembles its list
 * from two smaller helpers: one fills a volume as if it were removable and external, the other
 * wraps volumes into a disk. The internal disk and the disk image go through the same helper and
 * then have single fields overridden. Callers get fresh values on each call, so a test may change
 * its copy. The order of the disks matters, because tests pick volumes by index.
 */
#pragma once
// Disks as the discovery engine would report them, for the drives tab's tests: four external
// volumes (exFAT with room, read-only NTFS 91 % full, an unmounted SD card without a mount point,
// read-only HFS+ exactly 90 % full), the internal boot disk and a mounted disk image.

#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"
#include "VaelDiskCore/Models/VolumeLockProcess.hpp"

#include <string>
#include <vector>

namespace vael::test {

// Fills a volume from the values the tests vary and defaults the rest to a removable, external
// one; a caller that needs an internal volume or an image has to override the flags afterwards.
inline DiskVolumeInfo drivesFixtureVolume(std::string id, std::string name, std::optional<std::string> mountPoint,
                                          DiskFileSystemKind fileSystem, DiskBusProtocol bus, std::int64_t total,
                                          std::int64_t free, bool readOnly) {
    DiskVolumeInfo v;
    v.id = id;
    // Three characters are the whole disk only for ids such as "sdb1", which gives "sdb". An id
    // such as "nvme0n1p2" would give "nvm", so the root volume sets its own value.
    v.wholeDiskID = id.substr(0, 3);
    v.name = std::move(name);
    // Mounted is derived from the mount point, so a fixture cannot have one without the other;
    // std::nullopt makes an unmounted volume.
    v.isMounted = mountPoint.has_value();
    v.mountPoint = std::move(mountPoint);
    v.fileSystem = fileSystem;
    v.fileSystemRaw = std::string(DiskFileSystemKinds::rawValue(fileSystem));
    v.busProtocol = bus;
    v.totalBytes = total;
    v.freeBytes = free;
    v.isReadOnly = readOnly;
    v.isRemovable = true;
    v.uuid = "UUID-" + id;
    return v;
}

inline PhysicalDiskInfo drivesFixtureDisk(std::string id, std::vector<DiskVolumeInfo> volumes) {
    PhysicalDiskInfo disk;
    disk.id = std::move(id);
    disk.isRemovable = true;
    disk.volumes = std::move(volumes);
    return disk;
}

inline std::vector<PhysicalDiskInfo> drivesFixtureDisks() {
    using FS = DiskFileSystemKind;
    using Bus = DiskBusProtocol;
    DiskVolumeInfo root = drivesFixtureVolume("nvme0n1p2", "Linux Root", "/", FS::linuxExt, Bus::appleFabric,
                                              500'000'000'000, 200'000'000'000, false);
    root.wholeDiskID = "nvme0n1";
    root.isInternal = true;
    root.isRemovable = false;
    root.isBootVolume = true;
    DiskVolumeInfo image = drivesFixtureVolume("loop0", "Installer", "/media/user/Installer", FS::udfIso,
                                               Bus::diskImage, 4'000'000'000, 0, true);
    image.isDiskImage = true;
    DiskVolumeInfo camera = drivesFixtureVolume("sdd1", "CAMERA", std::nullopt, FS::fat32, Bus::sdCard, 0, 0, false);
    DiskVolumeInfo archive = drivesFixtureVolume("sde1", "Archive", "/media/user/Archive", FS::hfsPlus,
                                                 Bus::thunderbolt, 1'000'000'000'000, 100'000'000'000, true);
    // The internal disk stays first, because a test takes front() as a machine without external
    // drives. The external volumes follow in the order in which the tests index them: Backup 0,
    // WinData 1, CAMERA 2, Archive 3.
    return {
        drivesFixtureDisk("nvme0n1", {root}),
        drivesFixtureDisk("sdb", {drivesFixtureVolume("sdb1", "Backup", "/media/user/Backup", FS::exFAT, Bus::usb,
                                                      2'000'000'000, 1'500'000'000, false)}),
        drivesFixtureDisk("sdc", {drivesFixtureVolume("sdc1", "WinData", "/media/user/WinData", FS::ntfs, Bus::usb,
                                                      1'000'000'000'000, 90'000'000'000, true)}),
        drivesFixtureDisk("sdd", {camera}),
        drivesFixtureDisk("sde", {archive}),
        drivesFixtureDisk("loop0", {image}),
    };
}

// `count` processes holding files open under `mountPoint`; the first is the init process.
inline std::vector<VolumeLockProcess> drivesFixtureHolders(int count, const std::string& mountPoint) {
    // For i = 1 the loop gives pid 3900001, "editor-1", descriptor "11" and a path ending in
    // "/projects/file-1.txt", so every holder differs from the others. A count of zero gives an
    // empty list.
    std::vector<VolumeLockProcess> holders;
    for (int i = 0; i < count; ++i) {
        VolumeLockProcess p;
        // Beyond any pid_max in use, so no kernel thread of the machine running the tests has it.
        p.pid = i == 0 ? 1 : 3'900'000 + i;
        p.processName = i == 0 ? "systemd" : "editor-" + std::to_string(i);
        p.fileDescriptor = std::to_string(10 + i);
        p.lockedPath = mountPoint + "/projects/file-" + std::to_string(i) + ".txt";
        p.user = "user";
        holders.push_back(p);
    }
    return holders;
}

inline NVMeSmartReport drivesFixtureSmartReport(std::string id, std::string model, int wear, int temperature,
                                                double written, std::uint64_t mediaErrors, bool available = true) {
    NVMeSmartReport r;
    r.id = std::move(id);
    r.isAvailable = available;
    r.modelName = std::move(model);
    r.percentageUsed = wear;
    // The spare values are the same in every report, so they cannot explain a difference in score
    // between two fixtures.
    r.availableSparePercent = 100;
    r.availableSpareThreshold = 10;
    r.temperatureCelsius = temperature;
    r.totalBytesWritten = written;
    r.mediaErrors = mediaErrors;
    return r;
}

}  // namespace vael::test
