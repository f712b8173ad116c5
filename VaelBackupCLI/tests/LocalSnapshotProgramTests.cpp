// The local btrfs snapshot a plan asks for before its run, through the built program on a
// loop-mounted btrfs image: made read-only, named in the snapshot, kept, listed and never
// walked; a source on another file system, and a user who may not snapshot the subvolume, get a
// warning while the run goes on from the live files.

#include "CLIProgramRunner.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vael;
using namespace vael::test;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// The same number is given to setpriv below, so the files handed over belong to the user the
// program runs as.
constexpr uid_t nobody = 65534;

// Gives each test a fresh btrfs file system mounted inside its own temporary folder, and skips the
// test where that cannot be had.
class LocalSnapshotProgram : public CLIProgram {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a btrfs image needs root";
        const std::string image = (dir_ / "btrfs.img").string();
        fs::create_directories(mount_);
        // The && chain stops at the first step that fails, so one exit status covers creating,
        // formatting and mounting the image.
        const std::string make = "truncate -s 160M '" + image + "' && mkfs.btrfs -q '" + image +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount_.string() +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no loop device or mkfs.btrfs to mount a btrfs image";
        // Set only once the mount has succeeded. TearDown also runs after a skip and must not
        // unmount anything then.
        mounted_ = true;
        // Other users may enter and read the mounted top folder but not write to it, which the
        // test with an unprivileged user relies on.
        fs::permissions(mount_, fs::perms(0755));
    }
    void TearDown() override {
        // MNT_DETACH takes the mount out of the tree even while something still uses it. It
        // happens before the fixture's members are destroyed, so the image is no longer mounted
        // there when dir_ goes.
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    }

    BackupConfigStore store() const { return BackupConfigStore(home_ / ".local/share/VaelBackup"); }

    BackupPlan plan(const fs::path& source, const fs::path& vault) const {
        BackupPlan p;
        p.id = Uuid::random();
        p.name = "Docs";
        p.sourcePaths = {source.string()};
        p.destination.kind = BackupDestinationKind::localFolder;
        p.destination.localPath = vault.string();
        // Without encryption the run needs no secret store, and newest() can open the vault
        // without a key.
        p.encryptionEnabled = false;
        p.createAPFSLocalSnapshot = true;
        return p;
    }

    static BackupSnapshotManifest newest(const fs::path& vault) {
        LocalRepositoryBackend backend(vault);
        // at(0) is taken as the newest snapshot; it throws when the vault has none, which fails
        // the test.
        return BackupEngine().loadSnapshots(backend, std::nullopt).snapshots.at(0);
    }

    fs::path mount_ = dir_ / "mnt";
    bool mounted_ = false;
};

}  // namespace

TEST_F(LocalSnapshotProgram, ASourceOnBtrfsIsSnapshottedReadOnlyBeforeTheRunAndTheSnapshotIsKept) {
    writeTextFile(mount_ / "notes/a.txt", "alpha\n");
    const fs::path vault = dir_ / "vault";
    // The source is the top of the mounted file system, so the folder holding the local snapshots
    // lies inside the source itself.
    store().savePlans({plan(mount_, vault)});

    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const BackupSnapshotManifest first = newest(vault);
    ASSERT_TRUE(first.apfsSnapshotName) << "no snapshot name in the manifest";
    EXPECT_THAT(*first.apfsSnapshotName, ::testing::StartsWith("com.zantheron.vaelbackup."));
    const fs::path snapshot = mount_ / ".vaelbackup-snapshots" / *first.apfsSnapshotName;
    EXPECT_EQ(readTextFile(snapshot / "notes/a.txt"), "alpha\n");
    // Read-only: nothing can be written into it.
    const int fd = ::open((snapshot / "notes/new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The test runs as root, whom permission bits would not stop, so EROFS shows that the snapshot
    // itself is read-only.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EROFS);
    if (fd >= 0) ::close(fd);

    // A second run takes another snapshot and keeps the first; neither is backed up.
    writeTextFile(mount_ / "notes/a.txt", "alpha, second edition\n");
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const BackupSnapshotManifest second = newest(vault);
    ASSERT_TRUE(second.apfsSnapshotName);
    EXPECT_NE(*second.apfsSnapshotName, *first.apfsSnapshotName);
    EXPECT_TRUE(fs::is_directory(snapshot));
    EXPECT_EQ(readTextFile(mount_ / ".vaelbackup-snapshots" / *second.apfsSnapshotName / "notes/a.txt"),
              "alpha, second edition\n");
    // The snapshots folder is under the source, so a walk that did not leave it out would list the
    // first snapshot's copy of a.txt here.
    for (const auto& file : second.files)
        EXPECT_EQ(file.relativePath.find(".vaelbackup-snapshots/"), std::string::npos) << file.relativePath;
    EXPECT_EQ(store().loadPlans().at(0).lastRunStatus, BackupRunStatus::succeeded);

    // The snapshot command lists both by their paths and makes one more through the same service.
    r = run({"btrfs-snapshots", "--create"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ Created local btrfs snapshot: " + (mount_ / ".vaelbackup-snapshots").string()));
    // Two snapshots from the two runs and the one just created make three.
    EXPECT_THAT(r.out, HasSubstr("Local btrfs Snapshots (3):\n"));
    EXPECT_THAT(r.out, HasSubstr("  • " + snapshot.string() + "\n"));
}

TEST_F(LocalSnapshotProgram, ASourceElsewhereOrAUserWithoutTheRightGetsAWarningAndTheRunGoesOn) {
    // Not on btrfs.
    writeTextFile(dir_ / "plain/a.txt", "alpha\n");
    const fs::path vault = dir_ / "vault";
    store().savePlans({plan(dir_ / "plain", vault)});
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ Snapshot "));
    EXPECT_THAT(r.err, HasSubstr("No local btrfs snapshot of " + (dir_ / "plain").string() + ": it is on "));
    EXPECT_THAT(r.err, HasSubstr("The run read the live files."));
    EXPECT_FALSE(newest(vault).apfsSnapshotName);
    EXPECT_EQ(newest(vault).totalFileCount, 1);
    // The exit status stays 0, and the missing local snapshot shows in the stored plan as a run
    // with warnings.
    EXPECT_EQ(store().loadPlans().at(0).lastRunStatus, BackupRunStatus::partialWarnings);

    // On btrfs, as a user who owns neither the subvolume nor its top folder.
    writeTextFile(mount_ / "shared/b.txt", "bravo\n");
    // The other user has to pass through the temporary folder to reach the home and the vault.
    fs::permissions(dir_.path(), fs::perms(0755));
    const fs::path otherVault = dir_ / "nobody-vault";
    // Created here as root, because the other user may not create anything in the temporary
    // folder.
    fs::create_directories(otherVault);
    fs::create_directories(home_);
    // The plan is saved before the ownership changes below, so the files this writes are handed
    // over too.
    store().savePlans({plan(mount_ / "shared", otherVault)});
    for (const auto& entry : fs::recursive_directory_iterator(home_))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    // The recursive iterator yields what is inside the home folder but not the folder itself, so
    // that needs its own call.
    ASSERT_EQ(::chown(home_.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(otherVault.c_str(), nobody, nobody), 0);
    // setpriv takes the place of the program in run(): it drops to the other user and group,
    // clears root's supplementary groups and then executes the real program with the same
    // environment. The output files are opened before that, while the child is still root.
    r = run({"--reuid=65534", "--regid=65534", "--clear-groups", VAEL_CLI_PROGRAM, "run"}, "/usr/bin/setpriv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ Snapshot "));
    EXPECT_THAT(r.err, HasSubstr("No local btrfs snapshot of " + (mount_ / "shared").string() + ": "));
    EXPECT_THAT(r.err, HasSubstr("Permission denied"));
    // The refused attempt leaves no empty snapshots folder behind on the source's file system.
    EXPECT_FALSE(fs::exists(mount_ / ".vaelbackup-snapshots"));
    EXPECT_FALSE(newest(otherVault).apfsSnapshotName);
    // The one file of the source is still in the vault, read from the live folder.
    EXPECT_EQ(newest(otherVault).totalFileCount, 1);
}
