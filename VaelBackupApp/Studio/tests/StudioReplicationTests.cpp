/*
 * Drives the studio's view model through off-site copies, volume lock inspection, history export
 * and ejecting, and checks the toasts, log lines, vaults and files that result. Tests that use
 * plans put them in the fixture's store before `f.start()`, call the view model, then drain the
 * fixture's queue until it is idle or a condition holds. Where timing matters the gate holds a run
 * at a vault opening: it is closed before the operation starts, the test waits for the arrival,
 * acts, and opens it again. Copies are judged by reopening both vaults, not by what the studio
 * reports.
 */
#include "StudioFixture.hpp"

#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"

#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vael;
using vael::test::readTextFile;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

// Opens the vault afresh on each call, so the result is what is stored now. Throws when the vault
// cannot be opened, which a test below uses to show that no replica exists yet.
std::vector<std::string> snapshotIDs(StudioFixture& f, const BackupPlan& plan) {
    const StandardRepositoryOpener opener;
    std::vector<std::string> ids;
    for (const SnapshotSummary& snapshot : openPlanVault(plan, *f.store, opener).snapshots) ids.push_back(snapshot.id);
    return ids;
}

// The plan's replica, read as a plan of its own on the secondary folder.
std::vector<std::string> replicaIDs(StudioFixture& f, const BackupPlan& plan) {
    // Only the destination is swapped; the plan's id stays, and with it whatever the store keeps
    // under that id. The plan must have a secondary destination, as it is dereferenced unchecked.
    BackupPlan replica = plan;
    replica.destination = *plan.secondaryDestination;
    return snapshotIDs(f, replica);
}

// Stores the plan and returns a copy of it. Call it before `f.start()`, as the tests here do;
// later changes to the returned copy do not reach the store.
BackupPlan addReplicatedPlan(StudioFixture& f, bool autoReplicate, bool autoPrune) {
    BackupPlan plan = f.makePlan("Docs");
    BackupDestinationConfig secondary;
    secondary.kind = BackupDestinationKind::localFolder;
    secondary.localPath = (f.dir / "offsite").string();
    plan.secondaryDestination = secondary;
    plan.autoReplicateToSecondary = autoReplicate;
    plan.autoPruneAfterBackup = autoPrune;
    // With these values a pruned vault keeps one snapshot after two runs, which the first test
    // counts on. Without `autoPrune` no run applies them by itself.
    plan.retention = BackupRetentionPolicy::make(1, 0, 0, 0, 0);
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    return plan;
}

std::string fileText(const std::filesystem::path& path) { return readTextFile(path); }

}  // namespace

TEST(StudioReplication, ARunCopiesItsSnapshotOffsiteAndPrunesAfterwards) {
    StudioFixture f;
    const BackupPlan plan = addReplicatedPlan(f, true, true);
    f.start();

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    const std::vector<std::string> first = snapshotIDs(f, plan);
    ASSERT_EQ(first.size(), 1u);
    // Same ids in the same order: the copy keeps a snapshot's id instead of making a new one.
    EXPECT_EQ(replicaIDs(f, plan), first);
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "replicate", "3-2-1 Replication complete for \"Docs\": "));
    EXPECT_TRUE(f.sawToast("3-2-1 Sync complete: +", false));
    // Nothing to prune yet: no line.
    EXPECT_FALSE(f.logged(VaelLogLevel::info, "prune", "Auto-pruned"));

    writeTextFile(std::filesystem::path(plan.sourcePaths.front()) / "docs" / "new.txt", "a new file");
    // Snapshots are dated by the system clock to the second: the next one must be newer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    const std::vector<std::string> second = snapshotIDs(f, plan);
    // The second run brings the vault to two snapshots and pruning takes it back to one. The
    // changed id below shows that the older one was dropped.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second, first);
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "prune", "Auto-pruned 1 snapshots & "));
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
}

TEST(StudioReplication, APausePressedAsTheCopyBeginsHoldsItVisiblyUntilResume) {
    StudioFixture f;
    const BackupPlan plan = addReplicatedPlan(f, true, false);
    f.start();
    // The run's second vault opening is the copy's target: the run waits there, the copy about to begin.
    f.gate->onlyArrival = 2;
    // Closed before the run starts, so the second arrival cannot slip through. The first, the
    // run's own vault opening, passes because `onlyArrival` is 2.
    f.gate->close();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(2));

    // Pause lands before the copy's banner does.
    f.vm->togglePauseResume();
    // Waits for the banner's name and not for idleness: a paused run never becomes idle, so
    // `drainUntilIdle` would fail here.
    ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().activePlanName() == "Docs → 3-2-1 Sync"; }));
    EXPECT_TRUE(f.vm->liveProgress().isPaused());
    const auto banner = studioProgressBannerState(f.vm->liveProgress(), VaelLanguage::en);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Docs → 3-2-1 Sync · Paused");
    EXPECT_EQ(banner->pauseButtonTitle, "Resume");

    // Resume frees the copy, which then ends the run.
    f.gate->open();
    // The open gate alone does not let the copy go on, since it is still paused; this call lifts
    // the pause.
    f.vm->togglePauseResume();
    EXPECT_TRUE(f.sawToast("Resumed active backup.", false));
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(replicaIDs(f, plan), snapshotIDs(f, plan));
    EXPECT_TRUE(f.sawToast("3-2-1 Sync complete: +", false));
}

TEST(StudioReplication, ReplicateNowChecksFirstThenCopiesUnderItsOwnGate) {
    StudioFixture f;
    const BackupPlan plan = addReplicatedPlan(f, false, false);
    BackupPlan withoutSecondary = f.addPlan("Plain");
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_ANY_THROW(replicaIDs(f, plan));  // no replica yet

    // While an operation runs the activity check comes first, even without a secondary.
    f.gate->close();
    // Arrivals add up over the fixture's life and the first backup has already counted, so the
    // wait is for one more than the number read here.
    const int arrived = f.gate->arrivals();
    f.vm->runBackup(withoutSecondary);
    ASSERT_TRUE(f.gate->waitForArrivals(arrived + 1));
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->replicateNow(withoutSecondary, done); }));
    EXPECT_TRUE(f.sawToast("Another operation is currently active.", true));
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
    // The same call as above, now with the slot free: it gets past the activity check and is
    // refused for the missing secondary instead.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->replicateNow(withoutSecondary, done); }));
    EXPECT_TRUE(f.sawToast("Configure a Secondary Offsite Destination in Edit Plan first.", true));

    f.vm->replicateNow(plan);
    // Read before the queue is drained: `replicateNow` must take the slot and set the name and
    // phase before it returns.
    EXPECT_TRUE(f.vm->liveProgress().isActive());
    EXPECT_EQ(f.vm->liveProgress().activePlanName(), "Docs → 3-2-1 Sync");
    EXPECT_EQ(f.vm->liveProgress().phase(), BackupPhase::replicating);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(replicaIDs(f, plan), snapshotIDs(f, plan));
    EXPECT_TRUE(f.sawToast("3-2-1 Sync complete: +", false));

    // The stop control reaches a replication started here.
    f.gate->close();
    const int arrivedBeforeCopy = f.gate->arrivals();
    f.vm->replicateNow(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(arrivedBeforeCopy + 1));
    // Stop is pressed while the copy is held at the gate. Opening the gate first could let the
    // copy finish before the stop reached it.
    f.vm->cancelActiveOperation();
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_TRUE(f.logged(VaelLogLevel::warn, "lifecycle", "3-2-1 copy of \"Docs\" stopped: you pressed Stop."));
    EXPECT_FALSE(f.vm->liveProgress().isActive());
}

TEST(StudioReplication, AReplicationToAnUnreachableTargetFailsAndFreesTheSlot) {
    StudioFixture f;
    BackupPlan plan = addReplicatedPlan(f, false, false);
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    // Only the test's copy of the plan changes; the stored one still names the off-site folder.
    // The failure therefore depends on `replicateNow` using the plan it is handed.
    plan.secondaryDestination->kind = BackupDestinationKind::externalDrive;
    plan.secondaryDestination->localPath.clear();
    plan.secondaryDestination->volumeUUID = "DEAD-BEEF";
    plan.secondaryDestination->volumeName = "Gone";
    // Drops the backup's toasts, so that the last one below can only come from the replication.
    f.toasts.clear();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->replicateNow(plan, done); }));
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
    EXPECT_TRUE(f.logged(VaelLogLevel::error, "replicate", "3-2-1 Replication failed: " + f.toasts.back().first));
    EXPECT_FALSE(f.vm->liveProgress().isActive());
}

TEST(StudioVolumeLocks, AHolderIsFoundAndAskedToQuitOnlyOnce) {
    StudioFixture f;
    const std::filesystem::path volumeRoot = f.dir / "volume";
    std::filesystem::create_directories(volumeRoot);
    writeTextFile(volumeRoot / "held.bin", "held");
    // Forked before `f.start()`, so the child has no part in anything that call sets going.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened without `O_CLOEXEC`, so the descriptor survives the exec and `sleep` goes on
        // holding the file.
        const int fd = ::open((volumeRoot / "held.bin").c_str(), O_RDONLY);
        // `_exit` ends the child without running the test program's exit handlers or carrying on
        // with the test.
        if (fd < 0) _exit(3);
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(4);
    }
    f.start();
    DiskVolumeInfo volume;
    volume.name = "Travel";
    volume.mountPoint = volumeRoot.string();

    // A volume without a mount point changes nothing.
    DiskVolumeInfo unmounted;
    unmounted.name = "Elsewhere";
    f.vm->inspectLocksOnVolume(unmounted);
    EXPECT_FALSE(f.vm->inspectedLockVolumeName());

    std::vector<VolumeLockProcess> holders;
    // The child may not have opened the file yet, so the look is repeated: up to 300 times with
    // 100 ms between, about 30 s of waiting, within the 60 s the child lives.
    for (int attempt = 0; attempt < 300 && holders.empty(); ++attempt) {
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->inspectLocksOnVolume(volume, done); }));
        EXPECT_EQ(f.vm->inspectedLockVolumeName(), "Travel");
        for (const VolumeLockProcess& holder : f.vm->inspectedVolumeLocks())
            if (holder.pid == child) holders.push_back(holder);
        if (holders.empty()) usleep(100'000);
    }
    ASSERT_FALSE(holders.empty()) << "lsof did not report the child";

    f.vm->releaseLockProcess(holders.front());
    EXPECT_TRUE(f.sawToast("Sent graceful close signal to " + holders.front().processName + " (PID " +
                               std::to_string(child) + ").",
                           false));
    // The holder leaves the list as soon as it is signalled, without a new inspection.
    for (const VolumeLockProcess& holder : f.vm->inspectedVolumeLocks()) EXPECT_NE(holder.pid, child);
    int status = 0;
    // Also reaps the child. Until then it would remain as a zombie that still accepts signals, and
    // the second release below would not fail.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    // The process is gone: nothing is signalled and the list stays as it is.
    const auto before = f.vm->inspectedVolumeLocks();
    f.vm->releaseLockProcess(holders.front());
    EXPECT_TRUE(f.sawToast("Could not signal PID " + std::to_string(child) + ".", true));
    EXPECT_EQ(f.vm->inspectedVolumeLocks(), before);

    // Nothing holds the volume any more.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->inspectLocksOnVolume(volume, done); }));
    EXPECT_TRUE(f.sawToast("No processes are locking \"Travel\" — safe to eject!", false));
}

TEST(StudioVolumeLocks, ProtectedProcessesAreNeverSignalled) {
    StudioFixture f;
    f.start();
    // The first process of the system and this program itself.
    for (const std::int32_t pid : {1, static_cast<std::int32_t>(getpid())}) {
        VolumeLockProcess process;
        process.pid = pid;
        process.processName = pid == 1 ? "systemd" : "VaelBackup";
        // The refusal must come before any signal: one sent to this program's own pid could end
        // the test run itself.
        f.vm->releaseLockProcess(process);
        EXPECT_TRUE(f.sawToast("System process " + process.processName + " cannot be terminated.", true));
    }
}

TEST(StudioHistoryExport, WritesWhatTheCommandLineExportWrites) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();

    // Empty history: only the header, or an empty array.
    struct Case {
        bool asCSV;
        std::string name;
    };
    // The backup at the end of each pass adds a record, so the first pass exports 0 records and
    // the second 1.
    for (int runs = 0; runs < 2; ++runs) {
        for (const Case& c : {Case{true, "vaelbackup-history.csv"}, Case{false, "vaelbackup-history.json"}}) {
            SCOPED_TRACE(c.name + " after " + std::to_string(runs) + " runs");
            // A folder for each pass, so a file left by the first cannot be taken for the
            // second's.
            const std::filesystem::path target = f.dir / ("out-" + std::to_string(runs)) / c.name;
            std::filesystem::create_directories(target.parent_path());
            f.dialogs->pathAnswers = {target.string()};
            f.vm->exportHistory(c.asCSV);
            ASSERT_FALSE(f.dialogs->panels.empty());
            EXPECT_EQ(f.dialogs->panels.back().proposedName, c.name);
            EXPECT_EQ(f.dialogs->panels.back().kind, StudioFilePanel::Kind::saveFile);
            const std::vector<BackupRunHistoryRecord> history = f.store->loadHistory();
            ASSERT_EQ(history, f.vm->history());
            const std::string expected =
                c.asCSV ? BackupSystemAndExport::exportHistoryCSV(history)
                        : [&] {
                              const Bytes data = BackupSystemAndExport::exportHistoryJSON(history);
                              return std::string(data.begin(), data.end());
                          }();
            EXPECT_EQ(fileText(target), expected);
            EXPECT_TRUE(f.sawToast("Exported " + std::to_string(runs) + " history records.", false));
        }
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
    }

    // Cancelled: nothing written, nothing said.
    const auto toasts = f.toasts.size();
    // The loop has used up the path answers, so this panel returns none, which counts as
    // cancelling.
    f.vm->exportHistory(true);
    EXPECT_EQ(f.toasts.size(), toasts);

    // A folder that does not exist: the write's error.
    f.dialogs->pathAnswers = {(f.dir / "missing" / "history.csv").string()};
    f.vm->exportHistory(true);
    ASSERT_GT(f.toasts.size(), toasts);
    EXPECT_TRUE(f.toasts.back().second);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "missing" / "history.csv"));
}

TEST(StudioVolumeLocks, ADiskIsNotEjectedUnderARunningOperation) {
    StudioFixture f;
    const std::filesystem::path mount = f.dir / "drive";
    std::filesystem::create_directories(mount);
    DiskVolumeInfo volume;
    volume.id = "sdb1";
    volume.wholeDiskID = "sdb";
    volume.name = "Travel";
    volume.mountPoint = mount.string();
    volume.isMounted = true;
    volume.isRemovable = true;
    PhysicalDiskInfo disk;
    disk.id = "sdb";
    disk.volumes = {volume};
    f.disks = {disk};
    BackupPlan plan = f.makePlan("Docs");
    // The vault is tied to the drive only by lying below its mount point; no volume UUID is set
    // here.
    plan.destination.localPath = (mount / "vault").string();
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    const BackupPlan elsewhere = f.addPlan("Elsewhere");
    f.start();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->refreshDrivesOnly(done); }));

    struct Case {
        BackupPlan running;
        bool refused;
    };
    for (const Case& c : {Case{plan, true}, Case{elsewhere, false}}) {
        SCOPED_TRACE(c.running.name);
        // Emptied for each case, so the second does not find the toasts or ejections of the first.
        f.ejected.clear();
        f.toasts.clear();
        f.gate->onlyPlan = c.running.name;
        f.gate->close();
        const int arrived = f.gate->arrivals();
        f.vm->runBackup(c.running);
        ASSERT_TRUE(f.gate->waitForArrivals(arrived + 1));
        f.vm->ejectExternalVolume(volume);
        if (c.refused) {
            EXPECT_TRUE(f.sawToast("A running operation is using \u201CTravel\u201D; stop it before ejecting.", true));
        }
        f.gate->open();
        ASSERT_TRUE(f.drainUntilIdle());
        ASSERT_TRUE(f.drain([&] { return f.sawToast("Backup complete", false); }));
        f.executor->runPending();
        std::lock_guard lock(f.ejectedMutex);
        // Checked after the run has ended, so a refused eject that was merely put off until then
        // would show too. For "Docs" the list must be empty, for "Elsewhere" it must not.
        EXPECT_EQ(f.ejected.empty(), c.refused);
    }
}
