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

}  // namespace
}  // namespace vael
