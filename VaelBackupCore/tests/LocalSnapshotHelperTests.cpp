#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"

#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

namespace fs = std::filesystem;

TEST(LocalSnapshotHelper, OffBtrfsBothSnapshotOperationsAreEmptyAndNothingIsCreated) {
    test::TempDir dir;
    if (platform::BtrfsSnapshots::subvolumeRootOf(dir.path())) GTEST_SKIP() << "the temporary folder is on btrfs";
    ManualClock clock;
    EXPECT_EQ(APFSSnapshotHelper::createLocalSnapshot(dir.path(), clock), std::nullopt);
    EXPECT_TRUE(APFSSnapshotHelper::listLocalSnapshots(dir.path()).empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LocalSnapshotHelper, BatteryPowerFromTheSupplyFolder) {
    const fs::path power = fs::path(VAEL_SOURCE_DIR) / "Platform" / "tests" / "data" / "power";
    EXPECT_TRUE(APFSSnapshotHelper::isRunningOnBatteryPower(power / "laptop-discharging"));
    EXPECT_FALSE(APFSSnapshotHelper::isRunningOnBatteryPower(power / "laptop-charging"));
    EXPECT_FALSE(APFSSnapshotHelper::isRunningOnBatteryPower(power / "no-such-folder"));
}

}  // namespace
}  // namespace vael
