/*
 * Checks the suite's virtual memory figures, from raw kernel text files up to the summary shown to
 * other programs. Most tests build a small fake /proc and /sys tree in a temporary folder, hand
 * its roots to the reader under test and compare the parsed figures. The summary tests also
 * publish a status through the telemetry bus and read it back, which shows which figures come from
 * the sender and which from the kernel. Two tests use the real system: one only checks ranges, the
 * other mounts a disk image and skips without root or a loop device. Files must be written before
 * the read that should see them.
 */
#include "Platform/Mounts.hpp"
#include "Platform/SystemMemory.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Suite/Telemetry/VaelSuiteTelemetryBus.hpp"
#include "VaelKit/Suite/Telemetry/VaelVirtualMemorySummary.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::TestHome;

// The test process is alive while its tests run, so a status sent under this id passes the check
// that its sender still lives.
const std::int32_t self = std::int32_t(::getpid());
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// A /proc and /sys tree of the test's making.
struct KernelTree {
    TempDir dir{"vael-kernel"};
    // Built from `dir`, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    platform::KernelRoots roots{dir.path() / "proc", dir.path() / "sys"};

    // `relative` starts with "proc/" or "sys/", so the file lands under one of the two roots.
    // Tests write the same path again to replace what the next read sees.
    void write(const fs::path& relative, const std::string& text) const {
        fs::create_directories((dir.path() / relative).parent_path());
        test::writeTextFile(dir.path() / relative, text);
    }
    // A block device of /sys/class/block, a device mapper one when `dmUUID` is given, built on
    // `slaves`.
    void device(const std::string& name, std::optional<std::string> dmUUID = std::nullopt,
                std::optional<std::string> dmName = std::nullopt, const std::vector<std::string>& slaves = {}) const {
        // Without `dmUUID` and `dmName` the folder gets no dm/ part at all, which is how a plain
        // partition differs from a mapper device.
        const fs::path folder = dir.path() / "sys/class/block" / name;
        fs::create_directories(folder);
        // The line end is part of the file, as in the real sysfs, so the reader has to strip it
        // before comparing.
        if (dmUUID) write(fs::path("sys/class/block") / name / "dm/uuid", *dmUUID + "\n");
        if (dmName) write(fs::path("sys/class/block") / name / "dm/name", *dmName + "\n");
        fs::create_directories(folder / "slaves");
        // The link target is resolved from the slaves folder: slaves/sda2 points to ../../sda2,
        // which is sys/class/block/sda2. A reader can therefore walk from a mapper device to the
        // devices below it.
        for (const auto& slave : slaves) fs::create_directory_symlink("../../" + slave, folder / "slaves" / slave);
    }
};

// MemFree and MemAvailable differ, as do Zswap and Zswapped, so a reader that takes the wrong one
// of a pair gives a wrong figure below.
constexpr const char* meminfo =
    "MemTotal:       16000000 kB\n"
    "MemFree:         2000000 kB\n"
    "MemAvailable:    6000000 kB\n"
    "SwapTotal:       4000000 kB\n"
    "SwapFree:        3000000 kB\n"
    "Zswap:            250000 kB\n"
    "Zswapped:        1000000 kB\n";

// This line alone stands for a machine with no active swap; cases append one row for each swap to
// it.
constexpr const char* swapsHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

// Follows the conversion from kB to bytes, then the edges: missing files, missing lines, more
// available than there is, and a number too large for bytes in 64 bits.
TEST(SuiteVirtualMemory, KernelFiguresFromMeminfo) {
    KernelTree tree;
    EXPECT_EQ(platform::readKernelMemory(tree.roots), platform::KernelMemoryFigures{});  // nothing readable

    tree.write("proc/meminfo", meminfo);
    auto figures = platform::readKernelMemory(tree.roots);
    EXPECT_EQ(figures.physicalTotal, 16'000'000LL * 1024);
    // Used is total less available: 16,000,000 - 6,000,000 = 10,000,000 kB. Subtracting MemFree
    // instead would give 14,000,000.
    EXPECT_EQ(figures.physicalUsed, 10'000'000LL * 1024);
    // The compressed figure is the space the pool takes (Zswap), not the size of the pages before
    // compression (Zswapped, 1,000,000 kB).
    EXPECT_EQ(figures.compressed, 250'000LL * 1024);
    EXPECT_EQ(figures.swapTotal, 4'000'000LL * 1024);
    EXPECT_EQ(figures.swapUsed, 1'000'000LL * 1024);
    EXPECT_TRUE(figures.swapEncrypted);  // no /proc/swaps to tell otherwise
    EXPECT_EQ(figures.pressureLevel, "normal");

    // Without zswap, and with more available than the total (never more used than there is).
    tree.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 1200 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    figures = platform::readKernelMemory(tree.roots);
    EXPECT_EQ(figures.compressed, 0);
    // 1000 - 1200 would be -200 kB; the result is held at zero.
    EXPECT_EQ(figures.physicalUsed, 0);
    // The swap total still fits in 64 bits as kB, but times 1024 it is about 1.02e20, beyond the
    // limit of about 9.22e18. The multiplication itself has to be guarded, not just the parsing.
    tree.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 0 kB\nSwapTotal: 99999999999999999 kB\n");
    figures = platform::readKernelMemory(tree.roots);
    EXPECT_EQ(figures.physicalUsed, 1000 * 1024);
    EXPECT_EQ(figures.swapTotal, int64Max);  // saturated, not wrapped
    EXPECT_EQ(figures.swapUsed, 0);          // no SwapFree: nothing known to be used
}

// The answer for a swap device comes from its dm/uuid or, failing that, from the devices in its
// slaves folder. For /dev/mapper/vg-swap the path is dm/name "vg-swap" to dm-3, whose uuid is LVM,
// then its slave dm-2, whose uuid starts with CRYPT, so it counts as encrypted. vg-plain ends at
// sda2, which has no dm/ part, so it does not.
TEST(SuiteVirtualMemory, SwapCountsAsEncryptedOnlyWhenEveryActiveSwapIsOnDmCrypt) {
    KernelTree tree;
    tree.write("proc/meminfo", meminfo);
    tree.device("sda2");
    tree.device("dm-0", "CRYPT-LUKS2-0123456789abcdef-cryptswap", "cryptswap");
    tree.device("dm-1", "CRYPT-PLAIN-swap", "plainswap");
    tree.device("dm-2", "CRYPT-LUKS2-fedcba-vg_crypt", "vg_crypt", {"sda2"});
    tree.device("dm-3", "LVM-abcdef", "vg-swap", {"dm-2"});  // a volume inside an encrypted group
    tree.device("dm-4", "LVM-123456", "vg-plain", {"sda2"});  // a volume on a plain disk
    // Neither a uuid nor slaves: an empty list of slaves must not pass as "each one is encrypted".
    tree.device("dm-5", std::nullopt, std::nullopt);
    // No swap gives true, since nothing can reach a disk unencrypted, while a device or file that
    // can't be traced gives false. The rows are separated by blanks where the header has tabs, and
    // \040 is the octal escape the kernel writes for a space in a path.
    struct Case {
        const char* what;
        std::string swaps;
        bool encrypted;
    } cases[] = {
        {"no swap at all", swapsHeader, true},
        {"a dm-crypt mapping by its kernel name", std::string(swapsHeader) + "/dev/dm-0 partition 1003516 0 -2\n",
         true},
        {"a dm-crypt mapping by its mapper name",
         std::string(swapsHeader) + "/dev/mapper/plainswap partition 1003516 0 -2\n", true},
        {"a plain partition", std::string(swapsHeader) + "/dev/sda2 partition 1003516 0 -2\n", false},
        {"one encrypted and one plain",
         std::string(swapsHeader) + "/dev/dm-0 partition 1003516 0 -2\n/dev/sda2 partition 1003516 0 -3\n", false},
        {"a logical volume in an encrypted volume group",
         std::string(swapsHeader) + "/dev/mapper/vg-swap partition 1003516 0 -2\n", true},
        {"a logical volume on a plain disk", std::string(swapsHeader) + "/dev/mapper/vg-plain partition 1 0 -2\n",
         false},
        {"a device mapper device built on nothing", std::string(swapsHeader) + "/dev/dm-5 partition 1 0 -2\n", false},
        {"an unknown device", std::string(swapsHeader) + "/dev/nvme9n9p9 partition 1003516 0 -2\n", false},
        {"a swap file that does not exist here",
         std::string(swapsHeader) + "/no/such/swap\\040file file 1003516 0 -2\n", false},
    };
    // Only proc/swaps changes between cases; the devices made above stay the same throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write("proc/swaps", c.swaps);
        EXPECT_EQ(platform::readKernelMemory(tree.roots).swapEncrypted, c.encrypted);
    }
}

// Only the avg10 fields decide. "some" gives warning from 10 and critical from 40; "full" gives
// critical from 10 by itself, as in the case with 5.00 and 10.00. The pairs 9.99/10.00 and
// 39.99/40.00 pin the limits as inclusive. Text that can't be parsed counts as normal.
TEST(SuiteVirtualMemory, PressureFromTheStallFiguresOfTheLastTenSeconds) {
    // The avg60, avg300 and total values are fixed, so a level can change only through the two
    // avg10 arguments.
    const auto psi = [](const std::string& some, const std::string& full) {
        return "some avg10=" + some + " avg60=1.00 avg300=0.50 total=123\nfull avg10=" + full +
               " avg60=0.00 avg300=0.00 total=45\n";
    };
    struct Case {
        std::string file;
        const char* level;
    } cases[] = {
        {psi("0.00", "0.00"), "normal"},   {psi("9.99", "0.00"), "normal"},   {psi("10.00", "0.00"), "warning"},
        {psi("39.99", "9.99"), "warning"}, {psi("40.00", "0.00"), "critical"}, {psi("5.00", "10.00"), "critical"},
        {"some avg10=55.0 avg60=1 avg300=1 total=1\n", "critical"},  // kernels without the full line
        {"", "normal"},                    {"garbage\n", "normal"},          {psi("x", "y"), "normal"},
    };
    KernelTree tree;
    EXPECT_EQ(platform::readKernelMemory(tree.roots).pressureLevel, "normal");  // unreadable
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The text is judged directly first, then through the file in the tree, so a failure tells
        // whether the parsing or the reading is at fault.
        EXPECT_EQ(platform::memoryPressureLevel(c.file), c.level);
        tree.write("proc/pressure/memory", c.file);
        EXPECT_EQ(platform::readKernelMemory(tree.roots).pressureLevel, c.level);
    }
}

// Runs on whatever machine the tests have, so it can assert only relations and ranges, not exact
// figures.
TEST(SuiteVirtualMemory, TheRealKernelAnswersSensibly) {
    const auto figures = platform::readKernelMemory();
    EXPECT_GT(figures.physicalTotal, 64LL << 20);
    EXPECT_GE(figures.physicalUsed, 0);
    EXPECT_LE(figures.physicalUsed, figures.physicalTotal);
    EXPECT_GE(figures.swapUsed, 0);
    EXPECT_LE(figures.swapUsed, figures.swapTotal);
    EXPECT_TRUE(figures.pressureLevel == "normal" || figures.pressureLevel == "warning" ||
                figures.pressureLevel == "critical");
    const auto points = platform::mountPoints();
    EXPECT_NE(std::find(points.begin(), points.end(), fs::path("/")), points.end());
    EXPECT_GT(platform::volumeCapacity("/")->totalBytes, 0);
}

// ---- the summary ----

VaelRAMLiveStatus ramStatus(Date when, std::int32_t pid) {
    // The values are chosen to differ from the fixture's kernel files, so that the merged summary
    // shows its sources. Physical total is 32 GB against the kernel's 16,000,000 kB, the swap
    // figures are smaller than the kernel's, and "Warning" has a capital where the kernel reader
    // gives "warning".
    VaelRAMLiveStatus s;
    s.timestamp = when;
    s.senderPID = pid;
    s.physicalTotalBytes = 32'000'000'000;
    s.physicalUsedBytes = 12'000'000'000;
    s.compressedBytes = 0;
    s.swapTotalBytes = 1'000'000'000;
    s.swapUsedBytes = 500;
    s.swapFileCount = 2;
    s.swapEncrypted = false;
    s.pressureLevel = "Warning";
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 64'000'000'000;
    s.diskPoolActualDiskBytes = 2'000'000'000;
    s.diskPoolNames = {"Work"};
    s.mountedRAMDiskCount = 1;
    s.ramDiskTotalBytes = 1'000'000'000;
    s.ramDiskNames = {"Scratch"};
    s.frozenAppCount = 2;
    s.frozenPIDs = {501, 502};
    s.reclaimedFromFrozenBytes = 300'000'000;
    s.usedPercent = 99;
    s.healthScore = 7;
    return s;
}

// `bus` takes `tree.roots`, so `tree` has to be declared before it. The files themselves may
// follow later, in SetUp, since the kernel figures are read when a summary is asked for.
struct SuiteVirtualMemorySummary : ::testing::Test {
    TestHome home;
    KernelTree tree;
    VaelSuiteTelemetryBus bus{std::nullopt, std::make_shared<VaelDistributedNotificationCenter>(nullptr),
                              tree.roots};
    // Taken once, in whole seconds, and passed to each read, so the ages in the tests are exact
    // however long the test takes.
    Date now = Clock::system().nowSeconds();

    // Gives the kernel side a known state: swap on a plain partition, hence not encrypted, and an
    // avg10 of 12.00, hence "warning".
    void SetUp() override {
        tree.write("proc/meminfo", meminfo);
        tree.write("proc/swaps", std::string(swapsHeader) + "/dev/sda2 partition 1003516 0 -2\n");
        tree.write("proc/pressure/memory", "some avg10=12.00 avg60=0 avg300=0 total=0\n");
        tree.device("sda2");
    }
};

// Where both sides know a figure the sender's physical memory wins, its zero for compressed memory
// yields to the kernel's, and for swap the larger counts. Pools, RAM disks and frozen processes
// come from the status.
TEST_F(SuiteVirtualMemorySummary, AFreshVaelRAMStatusIsMergedWithTheKernelsFigures) {
    bus.publishRAMStatus(ramStatus(now, self), false);
    const auto summary = bus.readVirtualMemorySummary(now);
    EXPECT_TRUE(summary.isVaelRAMRunning);
    EXPECT_EQ(summary.physicalTotalBytes, 32'000'000'000);
    EXPECT_EQ(summary.physicalUsedBytes, 12'000'000'000);
    EXPECT_EQ(summary.compressedBytes, 250'000LL * 1024);  // VaelRAM sent 0: the kernel's
    EXPECT_EQ(summary.swapTotalBytes, 4'000'000LL * 1024);  // the larger of the two
    // The status said 500 bytes; the kernel's 1,024,000,000 is larger.
    EXPECT_EQ(summary.swapUsedBytes, 1'000'000LL * 1024);
    EXPECT_EQ(summary.swapFileCount, 2);
    EXPECT_FALSE(summary.swapEncrypted);
    EXPECT_EQ(summary.pressureLevel, "Warning");  // as sent
    EXPECT_EQ(summary.diskPoolNames, std::vector<std::string>{"Work"});
    EXPECT_EQ(summary.ramDiskNames, std::vector<std::string>{"Scratch"});
    EXPECT_EQ(summary.frozenPIDs, (std::vector<std::int32_t>{501, 502}));
    EXPECT_EQ(summary.reclaimedFromFrozenBytes, 300'000'000);

    // The window is 18 s either way, and the sender must live.
    struct Case {
        const char* what;
        Date when;
        std::int32_t pid;
        bool merged;
    } cases[] = {
        {"18 s old", now - 18s, self, true},
        {"19 s old", now - 19s, self, false},
        {"19 s ahead", now + 19s, self, false},
        {"fresh from an ended process", now, test::endedProcess(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each status takes the place of the one before, so the cases don't depend on their order.
        bus.publishRAMStatus(ramStatus(c.when, c.pid), false);
        const auto s = bus.readVirtualMemorySummary(now);
        EXPECT_EQ(s.isVaelRAMRunning, c.merged);
        if (!c.merged) {
            // A rejected status leaves no trace: the whole summary equals one built from the
            // kernel's figures and an empty scan for sparse disks.
            EXPECT_EQ(s, VaelVirtualMemorySummary::withoutVaelRAM(platform::readKernelMemory(tree.roots), {}));
            EXPECT_EQ(s.swapFileCount, 0);
            // In lower case, so it comes from the kernel's 12.00 and not from the "Warning" that
            // was sent.
            EXPECT_EQ(s.pressureLevel, "warning");
            EXPECT_FALSE(s.swapEncrypted);
        }
    }
}

TEST(SuiteVirtualMemory, DerivedFiguresAndShortTexts) {
    // Starts from a default summary and applies `change` to it, so each case names only the fields
    // it depends on.
    const auto summary = [](auto change) {
        VaelVirtualMemorySummary s;
        s.pressureLevel = "normal";
        change(s);
        return s;
    };
    using S = VaelVirtualMemorySummary&;
    // Nothing active.
    const auto idle = summary([](S) {});
    EXPECT_EQ(idle.compactBadgeText(), "");
    EXPECT_EQ(idle.virtualSpaceUsageText(), "0 B");
    EXPECT_EQ(idle.compactVirtualUsedToken(), "0G");
    EXPECT_EQ(idle.virtualUsedPercent(), 0);
    EXPECT_FALSE(idle.isAnyVirtualMemoryActive());
    EXPECT_FALSE(idle.isSwapActive());

    // The token shows used bytes, or allocated bytes when nothing is used: a 64 GB pool with 2 GB
    // of idle swap gives 66G, but once 1.5 GB of swap is used it gives 1.5G. From 10G on the
    // decimal goes, hence 2.5G but 12G. In "every kind" the used sum is 500 MB of sparse disk plus
    // 3 MB of RAM disk, 503M; the pool's virtual size is no use. Idle swap appears in the badge
    // only when nothing else is active.
    struct Case {
        const char* what;
        VaelVirtualMemorySummary s;
        std::string badge, token;
    } cases[] = {
        {"swap reserved, nothing used", summary([](S s) { s.swapTotalBytes = 2'000'000'000; }), "Swap 0 B / 2.00 GB",
         "2.0G"},
        {"the same swap beside a pool", summary([](S s) {
             s.swapTotalBytes = 2'000'000'000;
             s.activeDiskPoolCount = 1;
             s.diskPoolVirtualBytes = 64'000'000'000;
         }),
         "Pool 64.00 GB", "66G"},
        {"a pool and used swap", summary([](S s) {
             s.activeDiskPoolCount = 1;
             s.diskPoolVirtualBytes = 64'000'000'000;
             s.swapUsedBytes = 1'500'000'000;
         }),
         "Pool 64.00 GB + Swap 1.50 GB", "1.5G"},
        {"every kind", summary([](S s) {
             s.activeDiskPoolCount = 1;
             s.diskPoolVirtualBytes = 1'000'000;
             s.mountedSparseDiskCount = 1;
             s.sparseDiskVirtualBytes = 2'000'000;
             s.sparseDiskActualBytes = 500'000'000;
             s.mountedRAMDiskCount = 1;
             s.ramDiskTotalBytes = 3'000'000;
         }),
         "Pool 1.0 MB + vDisk 2.0 MB + RAMDisk 3.0 MB", "503M"},
        {"150 GB used", summary([](S s) { s.swapUsedBytes = 150'000'000'000; }), "Swap 150.00 GB", "150G"},
        {"2.5 GB used", summary([](S s) { s.swapUsedBytes = 2'500'000'000; }), "Swap 2.50 GB", "2.5G"},
        {"4 GB allocated, nothing used", summary([](S s) {
             s.mountedSparseDiskCount = 1;
             s.sparseDiskVirtualBytes = 4'000'000'000;
         }),
         "vDisk 4.00 GB", "4.0G"},
        {"12 GB allocated, nothing used", summary([](S s) {
             s.mountedSparseDiskCount = 1;
             s.sparseDiskVirtualBytes = 12'000'000'000;
         }),
         "vDisk 12.00 GB", "12G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.s.compactBadgeText(), c.badge);
        EXPECT_EQ(c.s.compactVirtualUsedToken(), c.token);
    }

    // Percentages stay within 0 to 100; swap used above its total counts the used figure.
    const auto over = summary([](S s) {
        s.physicalTotalBytes = 100;
        s.physicalUsedBytes = 250;
        s.swapTotalBytes = 1'000;
        s.swapUsedBytes = 3'000;
    });
    EXPECT_EQ(over.physicalUsedPercent(), 100);
    EXPECT_EQ(over.swapUsedPercent(), 100);
    // Swap counts with the larger of total and used, here 3,000 rather than 1,000, so allocated
    // never falls below used.
    EXPECT_EQ(over.totalVirtualAllocatedBytes(), 3'000);
    EXPECT_EQ(over.virtualSpaceUsageText(), "3.0 KB / 3.0 KB");
    EXPECT_EQ(over.totalEffectiveMemoryCapacityBytes(), 3'100);
    // Sums are not cut to the capacity: 250 + 3,000 = 3,250, above the 3,100 of the line before.
    // Only the percentages are limited.
    EXPECT_EQ(over.totalEffectiveUsedBytes(), 3'250);
    EXPECT_TRUE(over.isSwapActive());
    // A total of zero gives 0 percent instead of a division by zero.
    EXPECT_EQ(summary([](S s) { s.physicalUsedBytes = 5; }).physicalUsedPercent(), 0);
    EXPECT_EQ(summary([](S s) {
                  s.physicalTotalBytes = 100;
                  s.physicalUsedBytes = -50;
              }).physicalUsedPercent(),
              0);
    const auto half = summary([](S s) {
        s.mountedRAMDiskCount = 1;
        s.ramDiskTotalBytes = 1'000;
        s.swapTotalBytes = 1'000;
    });
    // Used is 1,000 for the RAM disk and 0 for swap, out of 2,000 allocated.
    EXPECT_EQ(half.virtualUsedPercent(), 50);  // a RAM disk counts as fully used
    // The swap is left out here, as it belongs to the system and not to VaelRAM.
    EXPECT_EQ(half.totalVaelRAMVirtualCapacityBytes(), 1'000);

    // Figures from a file can be huge: sums stop at the limit and percentages stay in range.
    const auto huge = summary([](S s) {
        s.physicalTotalBytes = int64Max;
        s.physicalUsedBytes = int64Max;
        s.swapUsedBytes = int64Max;
        s.diskPoolActualDiskBytes = int64Max;
        s.ramDiskTotalBytes = int64Max;
        s.mountedRAMDiskCount = 1;
    });
    EXPECT_EQ(huge.totalVirtualUsedBytes(), int64Max);
    EXPECT_EQ(huge.totalVirtualAllocatedBytes(), int64Max);
    EXPECT_EQ(huge.totalEffectiveMemoryCapacityBytes(), int64Max);
    EXPECT_EQ(huge.virtualUsedPercent(), 100);
    // 9,223,372,036,854,775,807 bytes divided by 1e9 is 9,223,372,036.85, rounded up.
    EXPECT_EQ(huge.compactVirtualUsedToken(), "9223372037G");
    const auto negative = summary([](S s) {
        s.swapUsedBytes = std::numeric_limits<std::int64_t>::min();
        s.diskPoolActualDiskBytes = -1;
    });
    // Adding -1 to the smallest value would wrap to a huge positive one; the sum stops at the
    // lower limit too.
    EXPECT_EQ(negative.totalVirtualUsedBytes(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(negative.compactVirtualUsedToken(), "0G");
}

// ---- VaelRAM's sparse disks ----

TEST(SuiteVirtualMemory, ThePoolFoldersComeFromTheCacheAndVaelRAMsConfiguration) {
    // Gives the test its own home and data folders, so no configuration of the user who runs it is
    // read.
    TestHome home;
    const fs::path defaultPool = home.home() / ".cache/VaelRAM/Pools";
    const fs::path config = home.dataHome() / "VaelRAM/config.json";
    // With no configuration file the default folder is still listed, although it has not been
    // created.
    EXPECT_EQ(vaelRAMPoolFolders(), std::vector<fs::path>{defaultPool});
    // The default folder comes first in each result, and a value that can't be used adds nothing.
    // Inside the raw strings \n and \t are JSON escapes, so the blanks appear only after parsing;
    // the blank within "fast pools" has to survive the trimming.
    struct Case {
        const char* what;
        std::string content;
        std::vector<fs::path> folders;
    } cases[] = {
        {"a folder, trimmed", R"({"customPoolDirectory":"  /mnt/fast pools\n","other":1})",
         {defaultPool, "/mnt/fast pools"}},
        {"only blanks", R"({"customPoolDirectory":"   \n\t"})", {defaultPool}},
        {"not a text", R"({"customPoolDirectory":42})", {defaultPool}},
        {"null", R"({"customPoolDirectory":null})", {defaultPool}},
        {"no such key", R"({"poolDirectory":"/x"})", {defaultPool}},
        {"not an object", R"(["/x"])", {defaultPool}},
        {"not JSON", "customPoolDirectory=/x", {defaultPool}},
    };
    // The file is rewritten for each case, so the folders must be read anew on each call and not
    // kept from the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(config.parent_path());
        test::writeTextFile(config, c.content);
        EXPECT_EQ(vaelRAMPoolFolders(), c.folders);
    }
}

// The link from a mounted volume to its bundle is the device number, not the name. Work goes from
// 7:3 in mountinfo through sys/dev/block to loop3, whose backing file lies in Work.sparsebundle.
// Idle's mount point is on 8:1, a plain disk, and nothing is mounted from its loop device 7:5, so
// it doesn't count.
TEST(SuiteVirtualMemory, ASparseDiskCountsOnlyWhereItsOwnImageIsMounted) {
    KernelTree tree;
    TempDir pools{"vael-pools"};
    // Resolves links in the temporary folder's path, so the pool and the backing files are spelled
    // alike. The "weakly" form is needed because Pools doesn't exist yet.
    const fs::path pool = fs::weakly_canonical(pools.path()) / "Pools";
    // Work: a bundle folder holding its image, on a loop device. Secret: an image file opened
    // through dm-crypt over a loop device. Idle: attached but mounted nowhere, while a disk is
    // mounted under its name. shm: nothing of its own, beside the system's /dev/shm.
    for (const char* bundle : {"Work.sparsebundle", "Idle.sparsebundle", "shm.sparsebundle"})
        fs::create_directories(pool / bundle);
    test::writeTextFile(pool / "Secret.sparsebundle", "an image");
    // A second pool folder, its bundle's extension in capitals.
    const fs::path custom = pool.parent_path() / "custom";
    // The extension has to match whatever its case, and the name reported is still "Photos"
    // without it.
    fs::create_directories(custom / "Photos.SPARSEBUNDLE");
    const fs::path mounts = pool.parent_path() / "mnt";
    // Real folders, because the capacity is asked of the mount point itself; the figure is that of
    // the file system holding the temporary folder.
    for (const char* point : {"work", "secret", "Idle", "photos"}) fs::create_directories(mounts / point);
    // One mountinfo line; what varies is the major:minor number, the mount point and the source.
    const auto mount = [](const char* device, const fs::path& point, const char* source) {
        return fmt::format("40 27 {} / {} rw - ext4 {} rw\n", device, point.string(), source);
    };
    tree.write("proc/self/mountinfo",
               "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n" + mount("7:3", mounts / "work", "/dev/loop3") +
                   mount("253:1", mounts / "secret", "/dev/mapper/v") + mount("8:1", mounts / "Idle", "/dev/sda1") +
                   mount("7:6", mounts / "photos", "/dev/loop6"));
    // Makes a loop device as sysfs shows it: its folder with the path of the backing file, and a
    // link from the device number to that folder.
    const auto loop = [&](const std::string& name, const std::string& device, const fs::path& image) {
        tree.device(name);
        tree.write(fs::path("sys/class/block") / name / "loop/backing_file", image.string() + "\n");
        fs::create_directories(tree.dir.path() / "sys/dev/block");
        fs::create_directory_symlink("../../class/block/" + name, tree.dir.path() / "sys/dev/block" / device);
    };
    loop("loop3", "7:3", pool / "Work.sparsebundle" / "image");
    // 7:4 has no mount line of its own. Secret is reached only through dm-1 on 253:1, whose slave
    // is loop4.
    loop("loop4", "7:4", pool / "Secret.sparsebundle");
    loop("loop5", "7:5", pool / "Idle.sparsebundle" / "image");
    loop("loop6", "7:6", custom / "Photos.SPARSEBUNDLE" / "image");
    tree.device("dm-1", "CRYPT-LUKS2-0123-vaelvault", "vaelvault-1", {"loop4"});
    // Relies on the `loop` calls above having created sys/dev/block.
    fs::create_directory_symlink("../../class/block/dm-1", tree.dir.path() / "sys/dev/block/253:1");
    tree.device("sda1");
    fs::create_directory_symlink("../../class/block/sda1", tree.dir.path() / "sys/dev/block/8:1");

    VaelSparseDiskScan scan = detectMountedVaelRAMSparseDisks({pool, custom}, tree.roots.proc, tree.roots.sys);
    // The order in which volumes are found is not part of the contract, so the names are sorted
    // before comparing.
    std::sort(scan.names.begin(), scan.names.end());
    EXPECT_EQ(scan.names, (std::vector<std::string>{"Photos", "Secret", "Work"}));
    EXPECT_EQ(scan.count, 3);
    EXPECT_GT(scan.totalCapacityBytes, 0);
}

// A file system image on a loop device, mounted for the test's lifetime (root only).
class ScopedLoopMount {
public:
    // Each step returns early on failure and leaves `mounted_` false, so the test can skip.
    // `device_` is set as soon as a loop device is attached, so the destructor detaches it even
    // when the mount then fails.
    ScopedLoopMount(const fs::path& image, const fs::path& where) : where_(where) {
        fs::create_directories(where);
        test::writeTextFile(image, "");
        // Extends the empty file to 64 MiB without writing data, so the image takes little real
        // space until it is used.
        fs::resize_file(image, 64 << 20);
        if (VaelProcessRunner::run("/usr/sbin/mkfs.ext4", {"-q", "-F", image.string()}).exitCode != 0) return;
        const auto attached = VaelProcessRunner::run("/usr/sbin/losetup", {"--find", "--show", image.string()});
        if (attached.exitCode != 0) return;
        // losetup prints the device it picked followed by a line end, which would make the path
        // invalid for mount.
        device_ = attached.stdoutString();
        while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
        mounted_ = ::mount(device_.c_str(), where.c_str(), "ext4", 0, nullptr) == 0;
    }
    // The unmount comes first, as a mounted file system keeps its loop device busy. MNT_DETACH
    // lets it succeed even if something still has a file open there.
    ~ScopedLoopMount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
        if (!device_.empty()) VaelProcessRunner::run("/usr/sbin/losetup", {"-d", device_});
    }
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    std::string device_;
    bool mounted_ = false;
};

// A tmpfs mounted for the test's lifetime.
class ScopedTmpfs {
public:
    // Nothing follows the mount call, so the test can still read errno for its failure message.
    explicit ScopedTmpfs(const fs::path& where) : where_(where) {
        fs::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64m,mode=0700") == 0;
    }
    ~ScopedTmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// Runs the whole path on the real kernel: pool folders from cache and configuration, the real
// mount table, loop devices and sizes.
TEST_F(SuiteVirtualMemorySummary, WithoutVaelRAMItsSparseDisksAreFoundAmongTheMountedVolumes) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image needs root";
    // Names no real volume carries.
    const std::string work = "VaelTestWork" + std::to_string(self);
    // The process id keeps the names apart from those of another run on the same machine.
    const std::string named = "VaelTestNamed" + std::to_string(self);
    const std::string gone = "VaelTestGone" + std::to_string(self);
    const fs::path defaultPool = home.home() / ".cache/VaelRAM/Pools";
    const fs::path customPool = home.home() / "custom-pools";
    // Only the first bundle is to be found. The others are one with a mere namesake mounted, one
    // with no volume, a hidden one, one of the same name in the custom pool whose image isn't
    // mounted, and one with a different extension.
    for (const auto& bundle : {defaultPool / (work + ".sparsebundle"), defaultPool / (named + ".sparsebundle"),
                               defaultPool / (gone + ".sparsebundle"), defaultPool / ("." + work + ".sparsebundle"),
                               customPool / (work + ".SPARSEBUNDLE"), customPool / (work + ".dmg")})
        fs::create_directories(bundle);
    // The bundle's own image, mounted where its program puts it.
    ScopedLoopMount volume(defaultPool / (work + ".sparsebundle") / "image", home.home() / "volumes" / work);
    if (!volume.mounted()) GTEST_SKIP() << "no loop device to attach an image to";
    // 4 MiB of real data, which gives the lower bound for the actual bytes checked below.
    test::writeTextFile(home.home() / "volumes" / work / "payload", std::string(4 << 20, 'x'));
    // A volume named like a bundle is not its image.
    ScopedTmpfs namedLike(home.home() / "volumes" / named);
    // An assertion rather than a skip: the image could be mounted just before, so a tmpfs must be
    // possible too.
    ASSERT_TRUE(namedLike.mounted()) << std::strerror(errno);
    fs::create_directories(home.dataHome() / "VaelRAM");
    test::writeTextFile(home.dataHome() / "VaelRAM/config.json",
                        R"({"customPoolDirectory":")" + customPool.string() + R"("})");

    // The kernel's own mount table, not the fixture's.
    VaelSuiteTelemetryBus real(std::nullopt, std::make_shared<VaelDistributedNotificationCenter>(nullptr));
    const auto summary = real.readVirtualMemorySummary(now);
    EXPECT_FALSE(summary.isVaelRAMRunning);
    EXPECT_EQ(summary.mountedSparseDiskCount, 1);
    EXPECT_EQ(summary.sparseDiskNames, std::vector<std::string>{work});
    // ext4 keeps part of the 64 MiB image for its own structures, so the capacity is tested as a
    // range.
    EXPECT_GT(summary.sparseDiskVirtualBytes, 40LL << 20);
    EXPECT_LE(summary.sparseDiskVirtualBytes, 64LL << 20);
    EXPECT_GE(summary.sparseDiskActualBytes, 4LL << 20);
    EXPECT_EQ(summary.activeDiskPoolCount, 0);
    EXPECT_EQ(summary.frozenAppCount, 0);
    // Only the start is fixed, because swap in use on the machine may add to the badge.
    EXPECT_TRUE(summary.compactBadgeText().starts_with("vDisk ")) << summary.compactBadgeText();

    // A fresh VaelRAM status replaces the scan entirely.
    real.publishRAMStatus(ramStatus(now, self), false);
    // The volume is still mounted here, but the status names no sparse disks, so the count is
    // zero.
    EXPECT_EQ(real.readVirtualMemorySummary(now).mountedSparseDiskCount, 0);
}

}  // namespace
}  // namespace vael
