#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "VaelDiskCore/tests/DiskFakeTool.hpp"
#include "testsupport/TestSupport.hpp"

using namespace vael;

namespace {

std::string fixture(const char* name) { return test::readTextFile(std::string(VAEL_TEST_DATA_DIR) + "/" + name); }

std::vector<PhysicalDiskInfo> desktopDisks() {
    return DiskDiscoveryEngine::disksFromToolOutput(fixture("lsblk-desktop.json"), fixture("findmnt-desktop.json"));
}

const DiskVolumeInfo* findVolume(const std::vector<PhysicalDiskInfo>& disks, const std::string& id) {
    for (const auto& d : disks)
        for (const auto& v : d.volumes)
            if (v.id == id) return &v;
    return nullptr;
}

// Tools that are all fakes in one folder; "absent" tools are configured as not installed.
struct FakeDiskTools {
    test::TempDir dir{"vael-disk-tools"};
    test::DiskFakeTool lsblk{dir.path(), "lsblk"};
    test::DiskFakeTool findmnt{dir.path(), "findmnt"};
    test::DiskFakeTool udisksctl{dir.path(), "udisksctl"};
    test::DiskFakeTool mount{dir.path(), "mount"};
    test::DiskFakeTool umount{dir.path(), "umount"};
    test::DiskFakeTool eject{dir.path(), "eject"};

    DiskToolPaths paths(bool withUdisks = true) const {
        return {lsblk.path(), findmnt.path(), withUdisks ? udisksctl.path() : std::filesystem::path(),
                mount.path(), umount.path(), eject.path()};
    }
    int totalCalls() const {
        return lsblk.callCount() + findmnt.callCount() + udisksctl.callCount() + mount.callCount() +
               umount.callCount() + eject.callCount();
    }
};

}  // namespace

TEST(DiskDiscoverySanitizer, AllowsOnlyLinuxBlockDeviceNames) {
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
    for (const auto& [in, out] : cases) EXPECT_EQ(DiskDiscoveryEngine::sanitizeDiskIdentifier(in), out) << in;
}

TEST(DiskDiscoveryListing, WholeDiskAndPartitionSelection) {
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
    EXPECT_TRUE(DiskDiscoveryEngine::parsePartitionIdentifiers(list, "sdb").empty());
    EXPECT_TRUE(DiskDiscoveryEngine::parsePartitionIdentifiers(list, "sdc").empty());
    EXPECT_EQ(DiskDiscoveryEngine::parseWholeDiskIdentifiers(R"({"WholeDisks":["a","b"],"AllDisksAndPartitions":[]})"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers(R"({"Other":1})").empty());
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers("not json").empty());
}

TEST(DiskDiscoveryBuild, VolumeKeysAndPrecedence) {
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
    EXPECT_EQ(v->totalBytes, INT64_MAX);
    EXPECT_EQ(v->freeBytes, 0);
    EXPECT_TRUE(v->isReadOnly);
    EXPECT_EQ(v->wholeDiskID, "sdb");
    EXPECT_EQ(v->name, " Stick ");
    EXPECT_EQ(v->deviceModel, " Stick ");
    EXPECT_EQ(v->uuid, "ab-CD");
    EXPECT_EQ(v->busProtocol, DiskBusProtocol::usb);
    EXPECT_FALSE(v->isBootVolume);

    EXPECT_FALSE(DiskDiscoveryEngine::buildVolumeInfo({{"DeviceIdentifier", std::string()}}, "sdb"));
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
    EXPECT_EQ(home->wholeDiskID, "sda");

    const auto& usbHdd = disks.front();
    EXPECT_TRUE(usbHdd.isExternalPhysical());
    EXPECT_FALSE(usbHdd.isRemovable);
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
    EXPECT_TRUE(disks[2].volumes.empty());

    EXPECT_TRUE(DiskDiscoveryEngine::disksFromToolOutput("garbage", "").empty());
}

TEST(DiskDiscoveryScan, RealToolsOnThisMachine) {
    const auto disks = DiskDiscoveryEngine().scanAllDisks();
    if (!VaelBinaryLocator::locate("lsblk")) GTEST_SKIP() << "lsblk is not installed";
    // Whatever the machine has, the result is consistent: every volume belongs to its disk and
    // the disk that holds "/" is reported as holding the boot volume.
    for (const auto& d : disks) {
        EXPECT_FALSE(d.id.empty());
        for (const auto& v : d.volumes) {
            EXPECT_EQ(v.wholeDiskID, d.id);
            if (v.isBootVolume) {
                EXPECT_TRUE(d.containsBootVolume);
            }
        }
    }
}

TEST(DiskDiscoveryOperations, EjectUnmountsThenPowersOffThroughUdisks) {
    FakeDiskTools tools;
    tools.lsblk.answer(R"({"blockdevices":[{"kname":"sdb","mountpoints":[null],"children":[
        {"kname":"sdb1","mountpoints":["/media/a","/media/b"]},
        {"kname":"sdb2","mountpoints":[null],"children":[{"kname":"dm-5","mountpoints":["/media/c"]}]}]}]})");
    tools.udisksctl.answer("Powered off.\n", "", 0, "power-off");
    const DiskDiscoveryEngine engine(tools.paths());
    EXPECT_EQ(engine.eject("/dev/sdb"), "Powered off.");
    EXPECT_EQ(tools.lsblk.args(1), (std::vector<std::string>{"-J", "-b", "-O", "/dev/sdb"}));
    ASSERT_EQ(tools.udisksctl.callCount(), 3);
    EXPECT_EQ(tools.udisksctl.args(1), (std::vector<std::string>{"unmount", "-b", "/dev/sdb1"}));
    EXPECT_EQ(tools.udisksctl.args(2), (std::vector<std::string>{"unmount", "-b", "/dev/dm-5"}));
    EXPECT_EQ(tools.udisksctl.args(3), (std::vector<std::string>{"power-off", "-b", "/dev/sdb"}));
}

TEST(DiskDiscoveryOperations, FailureReasonsAndFallbackTools) {
    FakeDiskTools tools;
    tools.lsblk.answer(R"({"blockdevices":[{"kname":"sdc","mountpoints":[null]}]})");
    const DiskDiscoveryEngine withUdisks(tools.paths());

    tools.udisksctl.answer("  busy  \n", "", 1, "power-off");
    try {
        withUdisks.eject("sdc");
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
        EXPECT_STREQ(e.what(), "Could not eject sdc: target is busy");
    }

    // Without udisks the util-linux tools do the same jobs.
    const DiskDiscoveryEngine fallback(tools.paths(false));
    tools.eject.answer("ejected\n");
    tools.mount.answer("");
    EXPECT_EQ(fallback.eject("sdc"), "ejected");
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
            EXPECT_EQ(e.identifier(), id);
        }
        EXPECT_THROW(engine.mount(id), DiskOperationError);
        EXPECT_THROW(engine.unmount(id, true), DiskOperationError);
    }
    EXPECT_EQ(tools.totalCalls(), 0);
}

TEST(DiskDiscoveryOperations, EjectAllTouchesOnlyPlainExternalDisks) {
    FakeDiskTools tools;
    tools.lsblk.answer(R"({"blockdevices":[]})");
    tools.udisksctl.answer("", "device busy", 1, "power-off");
    const DiskDiscoveryEngine engine(tools.paths());
    EXPECT_EQ(engine.ejectAllExternal({}), EjectAllResult{});
    auto disks = desktopDisks();
    const auto result = engine.ejectAllExternal(disks);
    EXPECT_TRUE(result.ejected.empty());
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].first, "sdaa");
    EXPECT_EQ(result.failed[1].first, "sdb");
    EXPECT_NE(result.failed[1].second.find("device busy"), std::string::npos);
    for (int i = 1; i <= tools.udisksctl.callCount(); ++i) {
        const auto args = tools.udisksctl.args(i);
        EXPECT_TRUE(args.back() == "/dev/sdaa" || args.back() == "/dev/sdb") << args.back();
    }
}
