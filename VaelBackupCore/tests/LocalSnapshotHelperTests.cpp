#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"

#include "Platform/Mounts.hpp"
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

    // What stands in the way is told: the folder's own file system, as the mount table names it.
    const auto support = APFSSnapshotHelper::localSnapshotSupport(dir.path());
    EXPECT_FALSE(support.onBtrfs);
    EXPECT_FALSE(support.canCreate());
    EXPECT_EQ(support.fileSystemType, platform::fileSystemType(dir.path()).value_or(""));
    EXPECT_NE(support.fileSystemType, "btrfs");
}

}  // namespace
}  // namespace vael
