/*
 * Checks battery reading, Wi-Fi name parsing, Btrfs snapshots and mount lookup on inputs the tests
 * supply: fixture folders, captured tool output, a fake tool runner and hand-written system
 * tables. The functions take these as arguments, so the results do not depend on the machine's own
 * battery, network or mounts. The exception is the snapshot test that looks up the real file
 * system of its temporary folder and skips itself on Btrfs.
 */
#include "Platform/Mounts.hpp"
#include "Platform/Network/WifiNetworkName.hpp"
#include "Platform/Power/PowerSupply.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "testsupport/TestSupport.hpp"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

using namespace vael;
namespace fs = std::filesystem;

namespace {

const fs::path dataDir = VAEL_TEST_DATA_DIR;

}  // namespace

TEST(PlatformPower, ReadsBatteryStateAndLevelFromSupplyFolders) {
    struct Case {
        const char* fixture;
        platform::PowerState expected;
    };
    // An expected state is whether the machine runs on battery, then the level in percent. A
    // discharging battery counts as battery power even with an adapter online, and a folder that
    // does not exist reads like a desktop without a battery instead of failing.
    const Case cases[] = {
        {"desktop", {false, std::nullopt}},
        {"laptop-charging", {false, 80}},
        {"laptop-discharging", {true, 18}},
        {"discharging-adapter-online", {true, 55}},
        {"battery-no-supply", {true, 90}},
        {"usb-c", {false, 100}},
        {"mouse-battery", {false, std::nullopt}},  // a peripheral's battery is not the machine's
        {"two-batteries", {true, 13}},             // 1000 of 8000 is 12.5 %, rounded away from zero
        {"bay-empty", {false, std::nullopt}},
        {"no-such-folder", {false, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::readPowerState(dataDir / "power" / c.fixture), c.expected) << c.fixture;
}

TEST(PlatformWifiName, ReadsTheActiveNetworkFromCapturedToolOutput) {
    struct Case {
        const char* capture;
        std::optional<std::string> expected;
    };
    // The tool puts a backslash before colons and backslashes inside a name, so the parser has to
    // undo that. A carriage return at the line end is not part of the name, and a joined hidden
    // network gives nothing, just like no network.
    const Case cases[] = {
        {"joined.txt", "Home Network"},
        {"escaped.txt", "Cafe:Guest \\ 2"},
        {"not-joined.txt", std::nullopt},
        {"hidden-joined.txt", std::nullopt},
        {"crlf.txt", "Office"},
        {"empty.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string output = test::readTextFile(dataDir / "nmcli" / c.capture);
        EXPECT_EQ(platform::WifiNetworkName::parseActiveSSID(output), c.expected) << c.capture;
    }
}

namespace {

namespace btrfs = platform::BtrfsSnapshots;

// This is a UTC time, and the name expected below carries the same 090507, so names do not follow
// the local time zone. The 640 milliseconds are cut off, not rounded up to 08.
const std::chrono::system_clock::time_point snapshotTime =
    std::chrono::sys_days{std::chrono::December / 14 / 2026} + std::chrono::hours(9) + std::chrono::minutes(5) +
    std::chrono::seconds(7) + std::chrono::milliseconds(640);

// Takes the place of the btrfs command: it notes the arguments of each call and returns a prepared
// answer.
struct RecordingTool {
    // Holds the exit status and the printed text; without a value it stands for a tool that did
    // not run.
    std::optional<btrfs::ToolOutput> answer = btrfs::ToolOutput{0, "Create a readonly snapshot\n"};
    std::vector<std::vector<std::string>> calls;

    // The returned function refers to this object, which must therefore outlive it and stay in
    // place. The answer is looked up at call time, so a test can change it between calls.
    btrfs::ToolRunner runner() {
        return [this](const std::vector<std::string>& arguments) {
            calls.push_back(arguments);
            return answer;
        };
    }
};

}  // namespace

TEST(PlatformBtrfsSnapshots, CreatesAReadOnlySnapshotOfTheSubvolumeUnderAMarkedName) {
    test::TempDir subvolume;
    // Replaces the search for the enclosing subvolume, so the test works on any file system.
    const auto finder = [&](const fs::path&) { return std::optional<fs::path>(subvolume.path()); };
    RecordingTool tool;

    // Documents is never created: the path just goes to the finder, and the snapshot covers the
    // whole subvolume.
    const auto name = btrfs::create(subvolume / "Documents", snapshotTime, tool.runner(), finder);
    ASSERT_EQ(name, "com.zantheron.vaelbackup.2026-12-14-090507");
    ASSERT_EQ(tool.calls.size(), 1u);
    const fs::path folder = subvolume.path() / ".vaelbackup-snapshots";
    EXPECT_EQ(tool.calls[0], (std::vector<std::string>{"subvolume", "snapshot", "-r", subvolume.path().string(),
                                                        (folder / *name).string()}));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The snapshot folder is open to its owner alone, since snapshots hold copies of private
    // files. The mask removes the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A failing exit status gives no name, even though the tool did start.
    tool.answer = btrfs::ToolOutput{1, ""};
    EXPECT_EQ(btrfs::create(subvolume.path(), snapshotTime, tool.runner(), finder), std::nullopt);
    tool.answer = std::nullopt;  // the tool is missing or cannot start
    EXPECT_EQ(btrfs::create(subvolume.path(), snapshotTime, tool.runner(), finder), std::nullopt);
}

TEST(PlatformBtrfsSnapshots, ListsOnlyMarkedSnapshotFoldersOldestFirst) {
    test::TempDir subvolume;
    const fs::path folder = subvolume.path() / ".vaelbackup-snapshots";
    // The newer name is created first, so the expected order has to come from sorting. A name
    // without the prefix is left out, and so is the bare prefix with no time after it.
    for (const char* name : {"com.zantheron.vaelbackup.2026-12-14-090507", "com.zantheron.vaelbackup.2026-12-01-235959",
                             "snapper-42", "com.zantheron.vaelbackup."})
        fs::create_directories(folder / name);
    // Its name is well formed, so it can be left out only because it is not a folder.
    test::writeTextFile(folder / "com.zantheron.vaelbackup.2026-12-02-000000", "a file, not a snapshot");

    const auto finder = [&](const fs::path&) { return std::optional<fs::path>(subvolume.path()); };
    EXPECT_EQ(btrfs::list(subvolume.path(), finder),
              (std::vector<std::string>{"com.zantheron.vaelbackup.2026-12-01-235959",
                                        "com.zantheron.vaelbackup.2026-12-14-090507"}));
}

TEST(PlatformBtrfsSnapshots, AnyOtherFileSystemGivesEmptyResultsWithoutRunningTheTool) {
    test::TempDir dir;
    if (btrfs::subvolumeRootOf(dir.path())) GTEST_SKIP() << "the temporary folder is on btrfs";
    RecordingTool tool;
    // No finder is passed, so the default lookup examines the real file system.
    EXPECT_EQ(btrfs::create(dir.path(), snapshotTime, tool.runner()), std::nullopt);
    EXPECT_TRUE(btrfs::list(dir.path()).empty());
    EXPECT_TRUE(tool.calls.empty());
    // The lookup must fail before anything is written, or a stray folder would be left behind.
    EXPECT_FALSE(fs::exists(dir.path() / ".vaelbackup-snapshots"));
}

// The type of the mount closest above a path, read from the process's mount table.
TEST(PlatformMounts, TheFileSystemTypeIsTheClosestMountAboveThePath) {
    test::TempDir dir;
    const std::string top = dir.path().string();
    fs::create_directories(dir / "proc" / "self");
    // The file system type follows the lone dash. The number of optional fields before it varies,
    // here from none to two, so the type has no fixed column. A space in a mount point is written
    // as \040, and a malformed last line must be passed over.
    std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / TOP/media rw shared:2 master:3 - tmpfs tmpfs rw\n"
        "31 30 8:17 / TOP/media/my\\040drive rw - vfat /dev/sdb1 rw\n"
        "32 31 0:41 / TOP/media/my\\040drive rw - btrfs /dev/sdc1 rw\n"
        "a line the table never holds\n";
    // Puts the temporary folder's path in place of each TOP, as mount points are absolute.
    for (std::size_t at; (at = table.find("TOP")) != std::string::npos;) table.replace(at, 3, top);
    test::writeTextFile(dir / "proc" / "self" / "mountinfo", table);
    const struct {
        fs::path path;
        std::optional<std::string> type;
    } cases[] = {
        {dir / "media" / "my drive" / "Vaults", "btrfs"},  // the later of two mounts on one point
        {dir / "media" / "my drivex", "tmpfs"},            // names are compared whole
        {dir / "media", "tmpfs"},
        {dir / "elsewhere", "ext4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The media folders exist only in the table, so the answer comes from comparing path
        // names, not from the disk.
        EXPECT_EQ(platform::fileSystemType(c.path, dir / "proc"), c.type);
    }
    // A mount table that cannot be read gives no type instead of an error.
    EXPECT_EQ(platform::fileSystemType(dir / "media", dir / "missing"), std::nullopt);
}

// Where the drive of a missing source would be mounted, and whether it is.
TEST(PlatformMounts, TheDriveOfAPathIsItsMountPlaceAndWhetherSomethingIsMountedThere) {
    test::TempDir dir;
    fs::create_directories(dir / "proc" / "self");
    test::writeTextFile(dir / "proc" / "self" / "mountinfo",
                        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                        "23 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                        "40 22 8:17 / /media/alice/USB rw - vfat /dev/sdb1 rw\n"
                        "41 22 0:50 / /mnt/nas rw - nfs4 nas:/share rw\n");
    // The commented line must not count as a mount place, and neither must the swap entry, whose
    // place is no path.
    test::writeTextFile(dir / "fstab",
                        "# /mnt/old was a disk\n"
                        "UUID=1 / ext4 defaults 0 1\n"
                        "UUID=2 /mnt/data ext4 noauto 0 2\n"
                        "UUID=3 /srv/my\\040photos xfs noauto 0 2\n"
                        "UUID=4 none swap sw 0 0\n");
    // The closest mount alone is not enough: for /mnt/data/Photos that is /, which would make an
    // absent drive look mounted. Drive folders and table entries are therefore considered before
    // falling back to a mount such as /home or /.
    const struct {
        fs::path path;
        platform::DriveOfPath drive;
    } cases[] = {
        {"/media/alice/USB/Photos", {"/media/alice/USB", true}},
        {"/media/alice/CARD/DCIM", {"/media/alice/CARD", false}},  // unplugged: its folder went too
        {"/media/CARD/DCIM/", {"/media/CARD", false}},             // another user's, or the older layout
        {"/run/media/alice/CARD/DCIM", {"/run/media/alice/CARD", false}},
        {"/mnt/data/Photos", {"/mnt/data", false}},  // an unmounted disk or bind mount
        {"/mnt/nas/Photos", {"/mnt/nas", true}},
        {"/srv/my photos/2024", {"/srv/my photos", false}},  // named by the file system table
        {"/home/alice/Photos", {"/home", true}},             // no drive of its own
        {"/etc/gone", {"/", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The user name passed last decides whether the first folder under /media belongs to the
        // user, with the drive one level deeper, or is the drive itself.
        EXPECT_EQ(platform::driveOfPath(c.path, dir / "proc", dir / "fstab", "alice"), c.drive);
    }
}
