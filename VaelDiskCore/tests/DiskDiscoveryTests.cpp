/*
 * Checks how disk discovery reads tool output and how disk operations call the tools, mostly
 * without real hardware; one test runs the machine's own lsblk and findmnt. Canned output, from
 * fixture files or inline JSON, goes through the static parsers of DiskDiscoveryEngine, and
 * scanned disks are also handed to ImageFlashEngine to see which may be overwritten. The layout
 * and verdict tables are joined by layout name, so their texts have to change together. The
 * operation tests pass a fake launcher to the engine inside its tool paths, set the answers first,
 * make the call, and then read the recorded requests back to compare exact arguments and their
 * order.
 */
#include "VaelDiskCore/Discovery/BlockDeviceListing.hpp"
#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelDiskCore/Flash/ImageFlashEngine.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "testsupport/FakeProcessLauncher.hpp"
#include "testsupport/TestSupport.hpp"

using namespace vael;

namespace {

// The folder comes from a macro, so the build has to define VAEL_TEST_DATA_DIR for this to
// compile.
std::string fixture(const char* name) { return test::readTextFile(std::string(VAEL_TEST_DATA_DIR) + "/" + name); }

// Both the captured listing test and the eject-all test build on these two captures, so an edit to
// either fixture can upset the expectations of both.
std::vector<PhysicalDiskInfo> desktopDisks() {
    return DiskDiscoveryEngine::disksFromToolOutput(fixture("lsblk-desktop.json"), fixture("findmnt-desktop.json"));
}

// Returns the first match in disk order, which matters for stacked volumes: the same identifier
// can appear under several disks, and the later copies are not reached. The pointer leads into the
// caller's vector and is valid only as long as that vector is; null means no disk has the volume.
const DiskVolumeInfo* findVolume(const std::vector<PhysicalDiskInfo>& disks, const std::string& id) {
    for (const auto& d : disks)
        for (const auto& v : d.volumes)
            if (v.id == id) return &v;
    return nullptr;
}

// One system tool as the fake launcher plays it: it exists, answers empty by default, and keeps
// what it was asked. The real tools are not the point here, only what they are asked and how
// their answers are read.
class FakeTool {
public:
    FakeTool(std::shared_ptr<test::FakeProcessLauncher> launcher, std::string name)
        : launcher_(std::move(launcher)), name_(std::move(name)) {
        // Runs in the body, after launcher_ and name_ are set, because answer() uses both.
        answer("");
    }
    // The engine is given this full path, while answers and requests are looked up under the bare
    // name.
    std::filesystem::path path() const { return "/usr/bin/" + name_; }
    // A verb ties the answer to one subcommand, so udisksctl can fail on "power-off" while
    // "unmount" still gets the general answer. It can be const because the answer is stored in the
    // shared launcher, not in this object.
    void answer(const std::string& out, const std::string& err = "", int rc = 0, const std::string& verb = "") const {
        launcher_->answer(name_, {.exitCode = rc, .stdoutText = out, .stderrText = err}, verb);
    }
    int callCount() const { return int(launcher_->requestsOf(name_).size()); }
    // Calls are counted from 1, so args(1) is the tool's first request. Asking for a call that was
    // not made throws std::out_of_range through at(), which fails the test instead of reading past
    // the end.
    std::vector<std::string> args(int i) const { return launcher_->requestsOf(name_).at(std::size_t(i - 1)).arguments; }

private:
    // The same launcher goes into the paths given to the engine, which is why requests made by the
    // engine can be read here.
    std::shared_ptr<test::FakeProcessLauncher> launcher_;
    std::string name_;
};

// Every tool through one fake launcher; "absent" tools are configured as not installed.
struct FakeDiskTools {
    // Has to stay the first member: members are initialised in order of declaration, and each tool
    // below copies this pointer in its initialiser.
    std::shared_ptr<test::FakeProcessLauncher> launcher = std::make_shared<test::FakeProcessLauncher>();
    FakeTool lsblk{launcher, "lsblk"};
    FakeTool findmnt{launcher, "findmnt"};
    FakeTool udisksctl{launcher, "udisksctl"};
    FakeTool mount{launcher, "mount"};
    FakeTool umount{launcher, "umount"};
    FakeTool eject{launcher, "eject"};

    // An empty udisksctl path is how a missing tool is expressed, and it sends the engine to
    // mount, umount and eject instead. The values are positional, so their order must follow the
    // fields of DiskToolPaths.
    DiskToolPaths paths(bool withUdisks = true) const {
        DiskToolPaths p{lsblk.path(), findmnt.path(), withUdisks ? udisksctl.path() : std::filesystem::path(),
                        mount.path(), umount.path(), eject.path()};
        // Without this the engine would not be tied to the fake, and the recorded requests would
        // stay empty.
        p.launcher = launcher;
        return p;
    }
    // Counts across all tools, so zero proves that no tool at all was started.
    int totalCalls() const { return int(launcher->requests().size()); }
};

}  // namespace

TEST(DiskDiscoverySanitizer, AllowsOnlyLinuxBlockDeviceNames) {
    // Each pair is an input and the expected identifier, with an empty result meaning refused.
    // Surrounding blanks and a leading "/dev/" are dropped, so " sdb1\n" gives sdb1, but "/dev/"
    // further in, as in "x/dev/sdc", is refused. A name also has to be complete: nvme0 lacks its
    // namespace, and nvme0n1p ends before the partition number. The last row ends in a no-break
    // space, which is trimmed like an ordinary one.
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/sdb", "sdb"},           {" sdb1\n", "sdb1"},          {"/dev/nvme0n1p2", "nvme0n1p2"},
        {"nvme0n1", "nvme0n1"},        {"mmcblk0p1", "mmcblk0p1"},   {"loop12", "loop12"},
        {"dm-3", "dm-3"},              {"xvda1", "xvda1"},           {"vda", "vda"},
        {"sdaa10", "sdaa10"},          {"x/dev/sdc", ""},
        {"sdb/../sda", ""},            {"SDB", ""},                  {"sd b", ""},
        {"-sdb", ""},                  {"sdb;rm", ""},               {"nvme0", ""},
        {"nvme0n1p", ""},              {"loop", ""},                 {"dm-", ""},
        {"disk4", ""},                 {"/dev/rdisk4", ""},          {"", ""},
        {"sda\u00A0", "sda"},
    };
    // All rows share this one assertion, so the input is printed to show which row failed.
    for (const auto& [in, out] : cases) EXPECT_EQ(DiskDiscoveryEngine::sanitizeDiskIdentifier(in), out) << in;
}

TEST(DiskDiscoveryListing, WholeDiskAndPartitionSelection) {
    // An EFI, PreBoot or Recovery entry is kept only if it is mounted, and the case of "efi" does
    // not matter: sda1 and dm-0 drop out, while sda2 and dm-1 stay because they have a mount
    // point. The entry without an identifier is skipped, and sdb has a string where a list
    // belongs.
    const std::string list = R"({"AllDisksAndPartitions":[
        {"DeviceIdentifier":"sda","Partitions":[
            {"DeviceIdentifier":"sda1","Content":"EFI"},
            {"DeviceIdentifier":"sda2","Content":"efi","MountPoint":"/boot/efi"},
            {"DeviceIdentifier":"sda3","Content":"Linux filesystem"},
            {"Content":"no identifier"}],
         "APFSVolumes":[
            {"DeviceIdentifier":"dm-0","VolumeName":"PreBoot"},
            {"DeviceIdentifier":"dm-1","VolumeName":"Recovery","MountPoint":"/r"},
            {"DeviceIdentifier":"dm-2","VolumeName":"home"}]},
        {"DeviceIdentifier":"sdb","Partitions":"wrong type"}]})";
    EXPECT_EQ(DiskDiscoveryEngine::parseWholeDiskIdentifiers(list), (std::vector<std::string>{"sda", "sdb"}));
    EXPECT_EQ(DiskDiscoveryEngine::parsePartitionIdentifiers(list, "sda"),
              (std::vector<std::string>{"sda2", "sda3", "dm-1", "dm-2"}));
    // A list of the wrong type and an unknown disk both give an empty result, so a caller cannot
    // tell the two apart from it.
    EXPECT_TRUE(DiskDiscoveryEngine::parsePartitionIdentifiers(list, "sdb").empty());
    EXPECT_TRUE(DiskDiscoveryEngine::parsePartitionIdentifiers(list, "sdc").empty());
    // The entries under WholeDisks are used even though AllDisksAndPartitions is present and
    // empty.
    EXPECT_EQ(DiskDiscoveryEngine::parseWholeDiskIdentifiers(R"({"WholeDisks":["a","b"],"AllDisksAndPartitions":[]})"),
              (std::vector<std::string>{"a", "b"}));
    // Valid JSON without a known key and text that is no JSON at all both end in an empty list,
    // not an exception.
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers(R"({"Other":1})").empty());
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers("not json").empty());
}

TEST(DiskDiscoveryBuild, VolumeKeysAndPrecedence) {
    // Rival keys are filled with different values on purpose, so that each expectation below shows
    // which one counts: FilesystemType beats Content, and TotalSize beats Size.
    DiskInfoDictionary info{{"DeviceIdentifier", std::string("sdb1")},
                            {"MountPoint", std::string(" /media/x \n")},
                            {"FilesystemType", std::string("vfat")},
                            {"Content", std::string("ignored")},
                            {"TotalSize", std::uint64_t(UINT64_MAX)},
                            {"Size", std::int64_t(5)},
                            {"FreeSpace", std::string("not a number")},
                            {"VolumeFreeSpace", std::int64_t(-4)},
                            {"Writable", true},
                            {"WritableVolume", false},
                            {"BusProtocol", std::string("USB")},
                            {"VolumeName", std::string("  ")},
                            {"MediaName", std::string(" Stick ")},
                            {"VolumeUUID", std::string("ab-CD")}};
    const auto v = DiskDiscoveryEngine::buildVolumeInfo(info, "sdb");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->mountPoint, "/media/x");
    EXPECT_TRUE(v->isMounted);
    EXPECT_EQ(v->fileSystemRaw, "vfat");
    EXPECT_EQ(v->fileSystem, DiskFileSystemKind::fat32);
    // UINT64_MAX does not fit the signed field and is held at INT64_MAX instead of wrapping to -1.
    EXPECT_EQ(v->totalBytes, INT64_MAX);
    // Neither free-space entry is usable, one being text and the other -4, so the result is 0 and
    // never negative.
    EXPECT_EQ(v->freeBytes, 0);
    // Writable is true here, yet the false WritableVolume makes the volume read-only.
    EXPECT_TRUE(v->isReadOnly);
    EXPECT_EQ(v->wholeDiskID, "sdb");
    // The VolumeName consists of blanks and is passed over for MediaName. That name keeps its
    // outer spaces, unlike the mount point, which is trimmed.
    EXPECT_EQ(v->name, " Stick ");
    EXPECT_EQ(v->deviceModel, " Stick ");
    EXPECT_EQ(v->uuid, "ab-CD");
    EXPECT_EQ(v->busProtocol, DiskBusProtocol::usb);
    EXPECT_FALSE(v->isBootVolume);

    // An identifier is the one thing a volume cannot do without: when it is empty the result holds
    // no volume.
    EXPECT_FALSE(DiskDiscoveryEngine::buildVolumeInfo({{"DeviceIdentifier", std::string()}}, "sdb"));
    // With no BusProtocol entry, the Virtual marker alone settles both the image flag and the bus.
    const auto virtualNoBus = DiskDiscoveryEngine::buildVolumeInfo(
        {{"DeviceIdentifier", std::string("dm-4")}, {"VirtualOrPhysical", std::string("Virtual")}}, "sda");
    EXPECT_TRUE(virtualNoBus->isDiskImage);
    EXPECT_EQ(virtualNoBus->busProtocol, DiskBusProtocol::diskImage);
}

TEST(DiskDiscoveryScan, CapturedDesktopListing) {
    const auto disks = desktopDisks();
    std::vector<std::string> order;
    for (const auto& d : disks) order.push_back(d.id);
    // Plain external disks first (sdaa before sdb), then images (loop2 before loop10), then internal.
    EXPECT_EQ(order, (std::vector<std::string>{"sdaa", "sdb", "loop2", "loop10", "sda"}));

    // This and the later front(), disks[2] and disks[3] lean on the order just checked: sdaa is
    // first, loop2 and loop10 are at 2 and 3, and sda is last.
    const auto& internal = disks.back();
    EXPECT_TRUE(internal.isInternal);
    EXPECT_TRUE(internal.containsBootVolume);
    EXPECT_EQ(internal.mediaName, "Samsung SSD 870");
    EXPECT_EQ(internal.partitionScheme, "gpt");
    EXPECT_EQ(internal.busProtocol, DiskBusProtocol::sata);
    std::vector<std::string> volumeIds;
    for (const auto& v : internal.volumes) volumeIds.push_back(v.id);
    // The mounted EFI partition is listed; the unmounted "Recovery" stacked volume is not.
    EXPECT_EQ(volumeIds, (std::vector<std::string>{"sda1", "sda2", "sda3", "dm-0"}));

    const auto* root = findVolume(disks, "sda2");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isBootVolume);
    EXPECT_EQ(root->fileSystem, DiskFileSystemKind::linuxExt);  // from findmnt: lsblk had no type
    EXPECT_EQ(root->freeBytes, 123456789);
    const auto* home = findVolume(disks, "dm-0");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->mountPoint, "/home");
    // A stacked volume carries the identifier of the physical disk beneath it, not that of the
    // mapping or of the partition in between.
    EXPECT_EQ(home->wholeDiskID, "sda");

    const auto& usbHdd = disks.front();
    EXPECT_TRUE(usbHdd.isExternalPhysical());
    EXPECT_FALSE(usbHdd.isRemovable);
    // Ejecting does not hang on the removable flag: this external drive has it unset and can still
    // be ejected.
    EXPECT_TRUE(usbHdd.isEjectable);
    ASSERT_EQ(usbHdd.volumes.size(), 1u);  // unmounted EFI partition left out
    EXPECT_TRUE(usbHdd.volumes[0].isNTFSReadOnly());

    const auto* stick = findVolume(disks, "sdb1");
    ASSERT_TRUE(stick);
    EXPECT_EQ(stick->name, "STICK");
    EXPECT_EQ(stick->fileSystem, DiskFileSystemKind::exFAT);
    EXPECT_TRUE(stick->isRemovable);
    EXPECT_TRUE(stick->canSafelyEject());

    const auto& image = disks[3];
    EXPECT_TRUE(image.isDiskImage);
    EXPECT_EQ(image.busProtocol, DiskBusProtocol::diskImage);
    ASSERT_EQ(image.volumes.size(), 1u);  // a file system without a partition table
    EXPECT_EQ(image.volumes[0].fileSystem, DiskFileSystemKind::udfIso);
    EXPECT_TRUE(image.volumes[0].isReadOnly);
    // loop2 stays in the result although it has no volumes, so callers must not assume that a
    // listed disk has at least one.
    EXPECT_TRUE(disks[2].volumes.empty());

    EXPECT_TRUE(DiskDiscoveryEngine::disksFromToolOutput("garbage", "").empty());
}

namespace {

// One machine's block devices as lsblk, findmnt and sysfs describe them.
struct Layout {
    // Verdict rows repeat this text to find their layout, so it has to be unique and match to the
    // letter.
    const char* name;
    std::string lsblk;
    // May name a device differently from lsblk: in the LUKS layout the root source is
    // /dev/mapper/cryptroot, while lsblk has the same device as dm-0 with the name cryptroot.
    std::string findmnt;
    std::map<std::string, std::string> sysfsFiles;  // path under the sysfs root -> content
    // Created as empty folders, since the name alone tells that another device sits on top. For
    // example, block/sdi/holders/dm-7 makes sdi a disk in use although lsblk shows no children for
    // it.
    std::vector<std::string> sysfsFolders;           // holders entries
};

// What discovery must conclude about one disk of a layout.
struct DiskVerdict {
    const char* layout;
    const char* disk;
    bool internal;
    bool ejectable;
    // Compared with containsBootVolume, which reaches further than root and boot: sdc in the third
    // layout has it set merely for holding active swap.
    bool system;
    bool diskImage;
    // More than the opposite of system: mmcblk3 is refused as an internal disk and loop3 as an
    // image, though neither is in use by the system.
    bool flashable;
};

// A later test picks layouts by index 0, 1 and 3, so new ones belong at the end. In the eMMC
// layout lsblk gives every disk the same tran, rm and hotplug values; the sysfs type or the boot0
// and boot1 siblings have to tell a built-in chip from a card, and mmcblk2, which has neither,
// counts as a card. In the LVM layout dm-0 appears under three disks, which makes all three system
// disks.
const Layout layouts[] = {
    {"eMMC laptop with card readers",
     R"({"blockdevices":[
       {"kname":"mmcblk0","type":"disk","tran":"mmc","rm":false,"hotplug":true,"size":62537072640,"pttype":"gpt","mountpoints":[null],
        "children":[
          {"kname":"mmcblk0p1","type":"part","size":536870912,"fstype":"vfat","parttype":"c12a7328-f81f-11d2-ba4b-00a0c93ec93b","mountpoints":["/boot/efi"]},
          {"kname":"mmcblk0p2","type":"part","size":60000000000,"fstype":"ext4","mountpoints":["/"]}]},
       {"kname":"mmcblk0boot0","type":"disk","tran":"mmc","rm":false,"hotplug":true,"size":4194304,"mountpoints":[null]},
       {"kname":"mmcblk0boot1","type":"disk","tran":"mmc","rm":false,"hotplug":true,"size":4194304,"mountpoints":[null]},
       {"kname":"mmcblk1","type":"disk","tran":"mmc","rm":false,"hotplug":true,"size":63864569856,"pttype":"dos","mountpoints":[null],
        "children":[{"kname":"mmcblk1p1","type":"part","size":63863521280,"fstype":"exfat","label":"CARD","mountpoints":["/media/ann/CARD"]}]},
       {"kname":"mmcblk2","type":"disk","tran":"mmc","rm":false,"hotplug":true,"size":31914983424,"mountpoints":[null]},
       {"kname":"mmcblk3","type":"disk","tran":"mmc","rm":false,"hotplug":true,"size":31268536320,"mountpoints":[null]}]})",
     "",
     {{"block/mmcblk0/device/type", "MMC\n"}, {"block/mmcblk1/device/type", "SD\n"}, {"block/mmcblk3/device/type", "MMC\n"}},
     {}},
    {"NVMe root with LVM spanning two USB disks",
     R"({"blockdevices":[
       {"kname":"nvme0n1","type":"disk","tran":"nvme","rm":false,"hotplug":false,"size":512110190592,"model":"WD SN770","pttype":"gpt","mountpoints":[null],
        "children":[
          {"kname":"nvme0n1p1","type":"part","fstype":"vfat","parttype":"c12a7328-f81f-11d2-ba4b-00a0c93ec93b","mountpoints":["/boot/efi"],"size":536870912},
          {"kname":"nvme0n1p2","type":"part","fstype":"LVM2_member","mountpoints":[null],"size":511000000000,
           "children":[{"kname":"dm-0","name":"vg-root","type":"lvm","fstype":"ext4","mountpoints":["/"],"size":1500000000000},
                       {"kname":"dm-1","name":"vg-swap","type":"lvm","fstype":"swap","mountpoints":["[SWAP]"],"size":8000000000}]}]},
       {"kname":"sda","type":"disk","tran":"usb","rm":false,"hotplug":true,"size":500107862016,"model":"Portable SSD","pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sda1","type":"part","fstype":"LVM2_member","mountpoints":[null],"size":500000000000,
           "children":[{"kname":"dm-0","name":"vg-root","type":"lvm","fstype":"ext4","mountpoints":["/"],"size":1500000000000}]}]},
       {"kname":"sdb","type":"disk","tran":"usb","rm":false,"hotplug":true,"size":500107862016,"model":"Portable SSD","pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sdb1","type":"part","fstype":"LVM2_member","mountpoints":[null],"size":500000000000,
           "children":[{"kname":"dm-0","name":"vg-root","type":"lvm","fstype":"ext4","mountpoints":["/"],"size":1500000000000}]}]},
       {"kname":"sdc","type":"disk","tran":"usb","rm":true,"hotplug":true,"size":31914983424,"model":"Ultra Fit","pttype":"dos","mountpoints":[null],
        "children":[{"kname":"sdc1","type":"part","fstype":"vfat","label":"STICK","mountpoints":["/media/ann/STICK"],"size":31913934848}]}]})",
     "",
     {},
     {}},
    {"members, swap and open mappings on USB disks",
     R"({"blockdevices":[
       {"kname":"sda","type":"disk","tran":"sata","rm":false,"hotplug":false,"size":1000204886016,"pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sda1","type":"part","fstype":"btrfs","uuid":"b7e1","mountpoints":["/","/home"],"size":1000000000000}]},
       {"kname":"sdb","type":"disk","tran":"usb","rm":false,"hotplug":true,"size":1000204886016,"pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sdb1","type":"part","fstype":"btrfs","uuid":"b7e1","mountpoints":[null],"size":1000000000000}]},
       {"kname":"sdc","type":"disk","tran":"usb","rm":true,"hotplug":true,"size":16000000000,"pttype":"dos","mountpoints":[null],
        "children":[{"kname":"sdc1","type":"part","fstype":"swap","mountpoints":["[SWAP]"],"size":15999000000}]},
       {"kname":"sdd","type":"disk","tran":"usb","rm":false,"hotplug":true,"size":2000398934016,"pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sdd1","type":"part","fstype":"linux_raid_member","mountpoints":[null],"size":2000000000000}]},
       {"kname":"sde","type":"disk","tran":"usb","rm":false,"hotplug":true,"size":2000398934016,"pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sde1","type":"part","fstype":"zfs_member","label":"tank","mountpoints":[null],"size":2000000000000}]},
       {"kname":"sdf","type":"disk","tran":"usb","rm":true,"hotplug":true,"size":64000000000,"pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sdf1","type":"part","fstype":"crypto_LUKS","mountpoints":[null],"size":63999000000,
           "children":[{"kname":"dm-2","name":"luks-x","type":"crypt","fstype":"ext4","mountpoints":[null],"size":63980000000}]}]},
       {"kname":"sdg","type":"disk","tran":"usb","rm":true,"hotplug":true,"size":64000000000,"pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sdg1","type":"part","fstype":"btrfs","uuid":"single","mountpoints":["/media/ann/B"],"size":63999000000}]},
       {"kname":"sdh","type":"disk","tran":"usb","rm":true,"hotplug":true,"size":64000000000,"pttype":"gpt","mountpoints":[null],
        "children":[{"kname":"sdh1","type":"part","fstype":"LVM2_member","mountpoints":[null],"size":63999000000}]},
       {"kname":"sdi","type":"disk","tran":"usb","rm":true,"hotplug":true,"size":8000000000,"mountpoints":[null]}]})",
     "",
     {},
     {"block/sdd/sdd1/holders/md127", "block/sdi/holders/dm-7"}},
    {"LUKS root on a virtio disk",
     R"({"blockdevices":[
       {"kname":"vda","type":"disk","tran":null,"rm":false,"hotplug":false,"size":274877906944,"pttype":"gpt","mountpoints":[null],
        "children":[
          {"kname":"vda1","type":"part","fstype":"ext4","mountpoints":["/boot"],"size":1073741824},
          {"kname":"vda2","type":"part","fstype":"crypto_LUKS","mountpoints":[null],"size":273000000000,
           "children":[{"kname":"dm-0","name":"cryptroot","type":"crypt","fstype":"ext4","mountpoints":["/"],"size":272980000000}]}]},
       {"kname":"vdb","type":"disk","tran":"virtio","rm":false,"hotplug":false,"size":10737418240,"fstype":"xfs","mountpoints":["/srv"]},
       {"kname":"loop3","type":"loop","rm":false,"hotplug":false,"size":104857600,"fstype":"squashfs","mountpoints":["/snap/core/1"]}]})",
     R"({"filesystems":[{"target":"/","source":"/dev/mapper/cryptroot","fstype":"ext4","options":"rw","avail":100}]})",
     {},
     {}},
    {"a file system straight on a virtio disk",
     R"({"blockdevices":[{"kname":"vda","type":"disk","tran":null,"rm":false,"hotplug":false,"size":274877906944,"fstype":null,"mountpoints":["/"]}]})",
     R"({"filesystems":[{"target":"/","source":"/dev/vda","fstype":"ext4","options":"rw","avail":81038389248}]})",
     {},
     {}},
};

// In the third layout sdb counts as system because it shares the btrfs uuid b7e1 with the mounted
// sda1, sdd and sdi because of their holders, sde as a ZFS member, and sdf because its LUKS
// mapping is open, though not mounted. By contrast sdg is a btrfs of its own, mounted under
// /media, and sdh is an LVM member with nothing on top, so both remain flashable.
const DiskVerdict verdicts[] = {
    // layout                       disk        internal ejectable system image  flashable
    {"eMMC laptop with card readers", "mmcblk0", true, false, true, false, false},
    {"eMMC laptop with card readers", "mmcblk0boot0", true, false, false, false, false},
    {"eMMC laptop with card readers", "mmcblk0boot1", true, false, false, false, false},
    {"eMMC laptop with card readers", "mmcblk1", false, true, false, false, true},
    {"eMMC laptop with card readers", "mmcblk2", false, true, false, false, true},
    {"eMMC laptop with card readers", "mmcblk3", true, false, false, false, false},
    {"NVMe root with LVM spanning two USB disks", "nvme0n1", true, false, true, false, false},
    {"NVMe root with LVM spanning two USB disks", "sda", false, true, true, false, false},
    {"NVMe root with LVM spanning two USB disks", "sdb", false, true, true, false, false},
    {"NVMe root with LVM spanning two USB disks", "sdc", false, true, false, false, true},
    {"members, swap and open mappings on USB disks", "sda", true, false, true, false, false},
    {"members, swap and open mappings on USB disks", "sdb", false, true, true, false, false},
    {"members, swap and open mappings on USB disks", "sdc", false, true, true, false, false},
    {"members, swap and open mappings on USB disks", "sdd", false, true, true, false, false},
    {"members, swap and open mappings on USB disks", "sde", false, true, true, false, false},
    {"members, swap and open mappings on USB disks", "sdf", false, true, true, false, false},
    {"members, swap and open mappings on USB disks", "sdg", false, true, false, false, true},
    {"members, swap and open mappings on USB disks", "sdh", false, true, false, false, true},
    {"members, swap and open mappings on USB disks", "sdi", false, true, true, false, false},
    {"LUKS root on a virtio disk", "vda", true, false, true, false, false},
    {"LUKS root on a virtio disk", "vdb", true, false, false, false, false},
    {"LUKS root on a virtio disk", "loop3", false, true, false, true, false},
    {"a file system straight on a virtio disk", "vda", true, false, true, false, false},
};

// Has to equal the engine's English wording exactly, because the tests search the list of reasons
// for an identical string.
const std::string systemReason = "Disk hosts the running Linux system's root or boot volume.";

// The sysfs entries are written before the scan, which reads them. Nothing is removed afterwards,
// so a folder may serve two layouts only if the entries of the first do not matter to the second.
std::vector<PhysicalDiskInfo> scanLayout(const Layout& layout, const std::filesystem::path& sysfs) {
    for (const auto& [file, content] : layout.sysfsFiles) test::writeTextFile(sysfs / file, content);
    for (const auto& folder : layout.sysfsFolders) std::filesystem::create_directories(sysfs / folder);
    return DiskDiscoveryEngine::disksFromToolOutput(layout.lsblk, layout.findmnt, sysfs);
}

// Null means the scan did not list the disk. The pointer leads into the given vector, which must
// outlive it.
const PhysicalDiskInfo* findDisk(const std::vector<PhysicalDiskInfo>& disks, const std::string& id) {
    for (const auto& d : disks)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace

TEST(DiskDiscoveryLayouts, EachDiskIsClassedAndJudgedAsTheSystemUsesIt) {
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A fresh folder for each layout keeps type files and holders of one from reaching the
        // next, as names such as sda and sdb recur.
        test::TempDir sysfs("vael-sysfs");
        const auto disks = scanLayout(layout, sysfs.path());
        int checked = 0;
        for (const auto& v : verdicts) {
            // One side is made a std::string so that the texts are compared; two const char
            // pointers would compare addresses.
            if (std::string(v.layout) != layout.name) continue;
            ++checked;
            SCOPED_TRACE(v.disk);
            const PhysicalDiskInfo* disk = findDisk(disks, v.disk);
            // Fatal on purpose, since the pointer is dereferenced right below.
            ASSERT_TRUE(disk);
            EXPECT_EQ(disk->isInternal, v.internal);
            EXPECT_EQ(disk->isEjectable, v.ejectable);
            EXPECT_EQ(disk->containsBootVolume, v.system);
            EXPECT_EQ(disk->isDiskImage, v.diskImage);
            const auto assessment = ImageFlashEngine::validateFlashTarget(*disk, std::nullopt);
            EXPECT_EQ(assessment.isSafeToFlash, v.flashable);
            const auto& reasons = assessment.blockingReasonsEN;
            // Checked in both directions: a system disk must give this reason, and a disk refused
            // on other grounds, such as the internal mmcblk3, must not.
            EXPECT_EQ(std::find(reasons.begin(), reasons.end(), systemReason) != reasons.end(), v.system);
            // A disk the system uses is never offered as a plain external disk to eject.
            if (v.system) {
                EXPECT_FALSE(disk->isExternalPhysical());
            }
        }
        // Catches a scanned disk that has no row, which the loop over the verdicts cannot notice.
        // The eMMC layout, for instance, needs six rows for its six disks.
        EXPECT_EQ(checked, int(disks.size())) << "every disk of the layout has a verdict";
    }
}

TEST(DiskDiscoveryLayouts, StackedVolumesBelongToEveryParentAndFollowTheirClass) {
    // One folder can serve both scans because neither the LVM nor the LUKS layout brings sysfs
    // entries.
    test::TempDir sysfs("vael-sysfs");
    const auto lvm = scanLayout(layouts[1], sysfs.path());
    for (const char* id : {"nvme0n1", "sda", "sdb"}) {
        SCOPED_TRACE(id);
        const auto* disk = findDisk(lvm, id);
        ASSERT_TRUE(disk);
        // Searches this disk's own volumes, because findVolume would return the copy under the
        // first disk every time.
        const auto root = std::find_if(disk->volumes.begin(), disk->volumes.end(), [](const auto& v) { return v.id == "dm-0"; });
        ASSERT_NE(root, disk->volumes.end());
        // The copies differ by owner: dm-0 has three different whole disk identifiers, and is
        // internal under nvme0n1 but external under sda and sdb.
        EXPECT_EQ(root->wholeDiskID, id);
        EXPECT_TRUE(root->isBootVolume);
        EXPECT_EQ(root->isInternal, disk->isInternal);
        EXPECT_FALSE(root->isDiskImage);
    }
    // Swap is in use but mounted nowhere.
    const auto* swap = findVolume(lvm, "dm-1");
    ASSERT_TRUE(swap);
    EXPECT_FALSE(swap->isMounted);
    // lsblk prints [SWAP] in the mount point column. It is a marker and not a path, so it must not
    // come through as one.
    EXPECT_EQ(swap->mountPoint, std::nullopt);

    // LUKS and its file system on a virtio disk are the disk's own volumes, not disk images.
    const auto virtio = scanLayout(layouts[3], sysfs.path());
    const auto* crypt = findVolume(virtio, "dm-0");
    ASSERT_TRUE(crypt);
    EXPECT_FALSE(crypt->isDiskImage);
    EXPECT_TRUE(crypt->isInternal);
    // lsblk gives a null tran for vda and none for the mapping, so the bus stays unknown, yet the
    // volume still counts as internal.
    EXPECT_EQ(crypt->busProtocol, DiskBusProtocol::unknown);
    EXPECT_TRUE(crypt->isBootVolume);

    // eMMC is told from a card by its boot areas even where sysfs says nothing.
    const auto noSysfs = DiskDiscoveryEngine::disksFromToolOutput(layouts[0].lsblk, layouts[0].findmnt);
    EXPECT_TRUE(findDisk(noSysfs, "mmcblk0")->isInternal);
    EXPECT_EQ(findDisk(noSysfs, "mmcblk1")->busProtocol, DiskBusProtocol::sdCard);
    // Both disks have the tran value mmc, so the bus cannot be taken from that column alone: only
    // the card is reported as sdCard.
    EXPECT_EQ(findDisk(noSysfs, "mmcblk0")->busProtocol, DiskBusProtocol::unknown);

    // Unmounting before an eject never names swap.
    for (const auto& [device, point] : mountedDevicesIn(layouts[1].lsblk)) EXPECT_NE(point, "[SWAP]") << device;
}

TEST(DiskDiscoveryScan, ScanAsksTheToolsAndReadsTheConfiguredSysfs) {
    FakeDiskTools tools;
    tools.lsblk.answer(layouts[0].lsblk);
    // Exits with 0 but prints no JSON. The scan has to go on with what lsblk says, as the disks
    // expected below show.
    tools.findmnt.answer("not json", "", 0);
    test::TempDir sysfs("vael-sysfs");
    auto paths = tools.paths();
    // Set before the engine is built, since the engine receives its paths on construction.
    paths.sysfsRoot = sysfs.path();
    test::writeTextFile(sysfs / "block/mmcblk3/device/type", "MMC\n");
    const auto disks = DiskDiscoveryEngine(paths).scanAllDisks();
    // These flags ask for JSON, sizes in bytes and all columns; without -b the sizes would come as
    // rounded text such as 58.2G.
    EXPECT_EQ(tools.lsblk.args(1), (std::vector<std::string>{"-J", "-b", "-O"}));
    EXPECT_EQ(tools.findmnt.args(1), (std::vector<std::string>{"-J", "-b", "-o", "TARGET,SOURCE,FSTYPE,OPTIONS,AVAIL"}));
    ASSERT_TRUE(findDisk(disks, "mmcblk3"));
    EXPECT_TRUE(findDisk(disks, "mmcblk3")->isInternal);  // only sysfs tells

    // Replaces the earlier answer. A failing lsblk leads to an empty list and not to an exception.
    tools.lsblk.answer("", "lsblk: failed", 1);
    EXPECT_TRUE(DiskDiscoveryEngine(paths).scanAllDisks().empty());
}

TEST(DiskDiscoveryScan, RealToolsOnThisMachine) {
    const auto findmnt = VaelBinaryLocator::locate("findmnt");
    if (!VaelBinaryLocator::locate("lsblk") || !findmnt) GTEST_SKIP() << "lsblk or findmnt is not installed";
    const auto disks = DiskDiscoveryEngine().scanAllDisks();
    // Whatever the machine has, the result is consistent: every volume belongs to its disk and
    // a disk with the boot volume says so.
    for (const auto& d : disks)
        for (const auto& v : d.volumes) {
            EXPECT_EQ(v.wholeDiskID, d.id);
            // Tested in this direction only, because a disk can also be marked for swap or a
            // holder without having a boot volume.
            if (v.isBootVolume) {
                EXPECT_TRUE(d.containsBootVolume) << d.id;
            }
        }

    // The disks under "/", as lsblk's inverse tree names them, are found and refused for flashing.
    const auto source = trimWhitespace(
        VaelProcessRunner::run(*findmnt, {"-n", "-o", "SOURCE", "--target", "/"}).stdoutString());
    // A root on an overlay or a network share has no device to look up. The consistency checks
    // above have already run by then, so only the rest is skipped.
    if (!source.starts_with("/dev/")) GTEST_SKIP() << "\"/\" is not on a block device here: " << source;
    const auto lsblk = VaelBinaryLocator::locate("lsblk");
    // With -s lsblk walks from the root device down to the disks beneath it, one raw "KNAME TYPE"
    // pair a line. From lines such as "dm-0 crypt", "sda2 part" and "sda disk" the loop below
    // keeps sda.
    const auto inverse = VaelProcessRunner::run(*lsblk, {"-s", "-n", "-r", "-o", "KNAME,TYPE", source}).stdoutString();
    std::vector<std::string> rootDisks;
    std::istringstream lines(inverse);
    // Reading by whitespace works because neither column contains blanks, and the loop ends at the
    // first incomplete pair.
    for (std::string kname, type; lines >> kname >> type;)
        if (type == "disk") rootDisks.push_back(kname);
    ASSERT_FALSE(rootDisks.empty()) << inverse;
    for (const auto& id : rootDisks) {
        SCOPED_TRACE(id);
        const auto* disk = findDisk(disks, id);
        ASSERT_TRUE(disk) << "the disk holding \"/\" was not found";
        EXPECT_TRUE(disk->containsBootVolume);
        const auto assessment = ImageFlashEngine::validateFlashTarget(*disk, std::nullopt);
        EXPECT_FALSE(assessment.isSafeToFlash);
        const auto& reasons = assessment.blockingReasonsEN;
        EXPECT_NE(std::find(reasons.begin(), reasons.end(), systemReason), reasons.end());
    }
}

TEST(DiskDiscoveryOperations, EjectUnmountsThenPowersOffThroughUdisks) {
    FakeDiskTools tools;
    // sdb1 is mounted twice, and dm-5 sits two levels down on an sdb2 that is not mounted itself,
    // so the engine has to walk the whole tree and name each mounted device once.
    tools.lsblk.answer(R"({"blockdevices":[{"kname":"sdb","mountpoints":[null],"children":[
        {"kname":"sdb1","mountpoints":["/media/a","/media/b"]},
        {"kname":"sdb2","mountpoints":[null],"children":[{"kname":"dm-5","mountpoints":["/media/c"]}]}]}]})");
    // Only power-off gets a text of its own; the unmount calls fall back to the empty, successful
    // default.
    tools.udisksctl.answer("Powered off.\n", "", 0, "power-off");
    const DiskDiscoveryEngine engine(tools.paths());
    EXPECT_EQ(engine.eject("/dev/sdb"), "Powered off.");
    // Eject queries this one disk again before acting, so it unmounts what is mounted now and does
    // not depend on an earlier scan.
    EXPECT_EQ(tools.lsblk.args(1), (std::vector<std::string>{"-J", "-b", "-O", "/dev/sdb"}));
    // Two unmounts and one power-off: the second mount point of sdb1 adds no call. Fatal, because
    // the three requests are read next.
    ASSERT_EQ(tools.udisksctl.callCount(), 3);
    EXPECT_EQ(tools.udisksctl.args(1), (std::vector<std::string>{"unmount", "-b", "/dev/sdb1"}));
    EXPECT_EQ(tools.udisksctl.args(2), (std::vector<std::string>{"unmount", "-b", "/dev/dm-5"}));
    // Power-off has to come last, after every mounted device on the disk has been released.
    EXPECT_EQ(tools.udisksctl.args(3), (std::vector<std::string>{"power-off", "-b", "/dev/sdb"}));
}

TEST(DiskDiscoveryOperations, FailureReasonsAndFallbackTools) {
    FakeDiskTools tools;
    // Nothing is mounted, so eject goes on to power-off, where the failure is set up.
    tools.lsblk.answer(R"({"blockdevices":[{"kname":"sdc","mountpoints":[null]}]})");
    const DiskDiscoveryEngine withUdisks(tools.paths());

    // stderr is empty here, so the reason has to be taken from stdout.
    tools.udisksctl.answer("  busy  \n", "", 1, "power-off");
    try {
        withUdisks.eject("sdc");
        // Reached only if nothing was thrown; without it a call that wrongly succeeds would pass
        // unnoticed.
        FAIL();
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.kind(), DiskOperationError::Kind::ejectFailed);
        EXPECT_EQ(e.reason(), "busy");  // eject trims the fallback reason
    }
    tools.udisksctl.answer("  busy  \n", "", 1, "mount");
    try {
        withUdisks.mount("sdc");
        FAIL();
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.kind(), DiskOperationError::Kind::mountFailed);
        EXPECT_EQ(e.reason(), "  busy  \n");  // mount keeps it as printed
    }
    tools.udisksctl.answer("out", " target is busy \n", 32, "unmount");
    try {
        withUdisks.unmount("sdc", false);
        FAIL();
    } catch (const DiskOperationError& e) {
        // Both streams are filled, and stderr wins: "out" does not appear and the blanks around
        // the reason are gone. A failed unmount shares its wording with a failed eject.
        EXPECT_STREQ(e.what(), "Could not eject sdc: target is busy");
    }

    // Without udisks the util-linux tools do the same jobs.
    const DiskDiscoveryEngine fallback(tools.paths(false));
    tools.eject.answer("ejected\n");
    tools.mount.answer("");
    EXPECT_EQ(fallback.eject("sdc"), "ejected");
    // The util-linux tools get just the device path, without the subcommand and -b that udisksctl
    // takes.
    EXPECT_EQ(tools.eject.args(1), (std::vector<std::string>{"/dev/sdc"}));
    fallback.mount("sdc");
    EXPECT_EQ(tools.mount.args(1), (std::vector<std::string>{"/dev/sdc"}));
    fallback.unmount("sdc", false);
    EXPECT_EQ(tools.umount.args(1), (std::vector<std::string>{"/dev/sdc"}));
}

TEST(DiskDiscoveryOperations, RefusedIdentifiersStartNothing) {
    FakeDiskTools tools;
    const DiskDiscoveryEngine engine(tools.paths());
    for (const std::string id : {" /dev/sdb; reboot", "../sda", "--help", "Sdb"}) {
        try {
            engine.eject(id);
            FAIL() << id;
        } catch (const DiskOperationError& e) {
            EXPECT_EQ(e.kind(), DiskOperationError::Kind::invalidDiskIdentifier);
            // The error carries the input as it was given, even with its leading blank, and not a
            // cleaned form.
            EXPECT_EQ(e.identifier(), id);
        }
        EXPECT_THROW(engine.mount(id), DiskOperationError);
        // The flag does not get round the check: a bad identifier is refused with true as well.
        EXPECT_THROW(engine.unmount(id, true), DiskOperationError);
    }
    // Not even lsblk was asked, so the check comes before any tool is run.
    EXPECT_EQ(tools.totalCalls(), 0);
}

TEST(DiskDiscoveryOperations, EjectAllTouchesOnlyPlainExternalDisks) {
    FakeDiskTools tools;
    // No mounted devices are reported, so each eject goes straight to the failing power-off.
    tools.lsblk.answer(R"({"blockdevices":[]})");
    tools.udisksctl.answer("", "device busy", 1, "power-off");
    const DiskDiscoveryEngine engine(tools.paths());
    EXPECT_EQ(engine.ejectAllExternal({}), EjectAllResult{});
    auto disks = desktopDisks();
    const auto result = engine.ejectAllExternal(disks);
    EXPECT_TRUE(result.ejected.empty());
    // The first failure does not stop the round: sdb is still tried after sdaa, and both are
    // reported in disk order. The images and the internal sda are not attempted, so they do not
    // count as failures.
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].first, "sdaa");
    EXPECT_EQ(result.failed[1].first, "sdb");
    EXPECT_NE(result.failed[1].second.find("device busy"), std::string::npos);
    // The device is the last argument of the udisksctl commands, so looking at back() is enough to
    // see which disk was touched.
    for (int i = 1; i <= tools.udisksctl.callCount(); ++i) {
        const auto args = tools.udisksctl.args(i);
        EXPECT_TRUE(args.back() == "/dev/sdaa" || args.back() == "/dev/sdb") << args.back();
    }
}
