#include "StudioFixture.hpp"

#include "VaelBackupCore/Operations/PlanVault.hpp"

#include <limits>

using namespace vael;
using vael::test::StudioFixture;

namespace {

std::vector<SnapshotSummary> snapshotsIn(StudioFixture& f, const BackupPlan& plan) {
    const StandardRepositoryOpener opener;
    OpenedPlanVault vault = openPlanVault(plan, *f.store, opener);
    return vault.snapshots;
}

// A removable drive "Travel" mounted in the fixture's folder, and `plan` turned into a plan that
// backs up onto it by its volume UUID.
void putPlanOnDrive(StudioFixture& f, BackupPlan& plan) {
    const std::filesystem::path mount = f.dir / "drive";
    std::filesystem::create_directories(mount);
    DiskVolumeInfo volume;
    volume.id = "sdb1";
    volume.wholeDiskID = "sdb";
    volume.name = "Travel";
    volume.mountPoint = mount.string();
    volume.isMounted = true;
    volume.isRemovable = true;
    volume.uuid = "1234-ABCD";
    PhysicalDiskInfo disk;
    disk.id = "sdb";
    disk.volumes = {volume};
    f.disks = {disk};
    plan.destination.kind = BackupDestinationKind::externalDrive;
    plan.destination.localPath.clear();
    plan.destination.volumeUUID = "1234-abcd";
    plan.destination.volumeName = "Travel";
    plan.destination.volumeSubpath = "VaelBackup/Test Machine";
}

}  // namespace

TEST(StudioRuns, ASuccessfulRunStoresTheSnapshotAndTellsTheUser) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();

    f.vm->runBackup(plan);
    EXPECT_TRUE(f.vm->liveProgress().isActive());
    EXPECT_EQ(f.vm->liveProgress().activePlanName(), "Docs");
    ASSERT_TRUE(f.drainUntilIdle());

    ASSERT_EQ(f.vm->history().size(), 1u);
    const BackupRunHistoryRecord& record = f.vm->history().front();
    EXPECT_EQ(record.status, BackupRunStatus::succeeded);
    ASSERT_TRUE(record.snapshotID);
    EXPECT_EQ(record.totalFiles, 20);
    ASSERT_EQ(f.vm->plans().size(), 1u);
    EXPECT_EQ(f.vm->plans().front().lastSnapshotID, record.snapshotID);
    // The snapshot list of the selected plan is reloaded after the run.
    ASSERT_EQ(f.vm->snapshots().size(), 1u);
    EXPECT_EQ(f.vm->snapshots().front().id, *record.snapshotID);
    // The vault was new: its recovery key is shown, and it is the one kept in the secret store.
    ASSERT_TRUE(f.vm->newlyCreatedRecoveryKey());
    EXPECT_EQ(f.vm->newlyCreatedRecoveryKey(), f.store->loadRecoveryKey(plan.id));
    EXPECT_TRUE(f.sawToast("Backup complete: Docs (20 files", false));
    ASSERT_EQ(f.notifications.size(), 1u);
    EXPECT_EQ(f.notifications.front().first, "VaelBackup · Docs");
    ASSERT_GE(f.tiles.size(), 2u);
    EXPECT_EQ(f.tiles.front(), std::optional<std::string>("Backing up Docs…"));
    EXPECT_EQ(f.tiles.back(), std::nullopt);
    EXPECT_EQ(f.vm->liveProgress().phase(), BackupPhase::completed);
    EXPECT_EQ(f.vm->liveProgress().fractionCompleted(), 1.0);

    // A second run finds the slot free again and shares the first run's chunks.
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().size(), 2u);
    EXPECT_EQ(snapshotsIn(f, plan).size(), 2u);
}

TEST(StudioRuns, AFailedRunSaysWhyInAToastAndTheHistory) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Broken");
    // The vault folder would have to be made inside a regular file.
    test::writeTextFile(f.dir / "blocker", "not a folder");
    plan.destination.localPath = (f.dir / "blocker" / "vault").string();
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    f.start();

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());

    ASSERT_EQ(f.vm->history().size(), 1u);
    const BackupRunHistoryRecord& record = f.vm->history().front();
    EXPECT_EQ(record.status, BackupRunStatus::failed);
    EXPECT_FALSE(record.summaryMessage.empty());
    EXPECT_TRUE(f.sawToast(record.summaryMessage, true));
    const BackupPlan* stored = f.storedPlan(plan.id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->lastRunStatus, BackupRunStatus::failed);
    EXPECT_TRUE(f.notifications.empty());
    EXPECT_EQ(f.tiles.back(), std::nullopt);
    EXPECT_FALSE(f.vm->liveProgress().isActive());
}

TEST(StudioRuns, StopEndsTheRunWhicheverTriggerStartedIt) {
    struct Case {
        std::string trigger;
        std::function<void(StudioFixture&, BackupPlan&)> prepare;
        std::function<void(StudioFixture&, const BackupPlan&)> fire;
    };
    const auto onDrive = [](StudioFixture& f, BackupPlan& plan) {
        putPlanOnDrive(f, plan);
        plan.autoBackupOnDriveMount = true;
    };
    const std::vector<Case> cases{
        {"button", [](StudioFixture&, BackupPlan&) {}, [](StudioFixture& f, const BackupPlan& p) { f.vm->runBackup(p); }},
        {"schedule", [](StudioFixture&, BackupPlan& p) { p.schedule = BackupScheduleKind::hourly; },
         [](StudioFixture& f, const BackupPlan&) { f.vm->checkScheduledDuePlans(); }},
        {"continuous", [](StudioFixture&, BackupPlan& p) { p.schedule = BackupScheduleKind::continuousOnChange; },
         [](StudioFixture& f, const BackupPlan& p) { f.vm->runContinuousBackupIfAllowed(p.id); }},
        {"drive", onDrive, [](StudioFixture& f, const BackupPlan&) { f.vm->handleExternalDriveMounted(); }},
        {"run all", [](StudioFixture&, BackupPlan&) {}, [](StudioFixture& f, const BackupPlan&) { f.vm->runAllEnabledPlans(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        StudioFixture f;
        // Two plans of the same kind: a loop over plans must not go on to the second.
        std::vector<BackupPlan> plans{f.makePlan("First"), f.makePlan("Second")};
        for (BackupPlan& plan : plans) c.prepare(f, plan);
        plans[1].destination.volumeSubpath += "-2";
        f.store->savePlans(plans);
        f.start();
        f.gate->close();

        c.fire(f, plans[0]);
        ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().isActive(); }));
        ASSERT_TRUE(f.gate->waitForArrivals(1));
        f.vm->cancelActiveOperation();
        f.gate->open();
        ASSERT_TRUE(f.drainUntilIdle());

        ASSERT_EQ(f.vm->history().size(), 1u);
        EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::cancelled);
        EXPECT_EQ(f.vm->history().front().planName, "First");
        EXPECT_TRUE(f.sawToast("Cancelled by user.", false) || f.sawToast("cancel", false));
        EXPECT_FALSE(f.vm->liveProgress().isActive());
    }
}

TEST(StudioRuns, PauseAndResumeLetTheRunFinish) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.gate->close();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(1));

    f.vm->togglePauseResume();
    EXPECT_TRUE(f.vm->liveProgress().isPaused());
    EXPECT_TRUE(f.sawToast("Paused active backup.", false));
    f.gate->open();
    f.vm->togglePauseResume();
    EXPECT_FALSE(f.vm->liveProgress().isPaused());
    EXPECT_TRUE(f.sawToast("Resumed active backup.", false));
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);

    // Without a running operation the control does nothing.
    f.vm->togglePauseResume();
    EXPECT_FALSE(f.vm->liveProgress().isPaused());
}

TEST(StudioRuns, StopWhilePausedEndsTheRunAndShutdownWaitsForIt) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.gate->close();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(1));
    f.vm->togglePauseResume();
    f.gate->open();

    bool safe = false;
    f.vm->cancelAndWaitForSafeShutdown([&] { safe = true; });
    EXPECT_FALSE(safe);
    ASSERT_TRUE(f.drain([&] { return safe; }));
    EXPECT_FALSE(f.vm->liveProgress().isActive());
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::cancelled);

    // With nothing running the shutdown goes ahead on the next turn of the queue.
    bool again = false;
    f.vm->cancelAndWaitForSafeShutdown([&] { again = true; });
    ASSERT_TRUE(f.drain([&] { return again; }));
}

TEST(StudioRuns, ThePromptsAnswerFindsTheSlotTakenMeanwhile) {
    StudioFixture f;
    BackupPlan locked = f.makePlan("Locked", false);
    locked.schedule = BackupScheduleKind::manual;
    BackupPlan scheduled = f.makePlan("Scheduled");
    scheduled.schedule = BackupScheduleKind::hourly;
    f.store->savePlans({locked, scheduled});
    f.start();
    // The scheduler's timer fires inside the prompt's modal loop.
    f.dialogs->duringPrompt = [&] { f.vm->checkScheduledDuePlans(); };
    f.dialogs->promptAnswers = {"typed passphrase"};

    f.vm->runBackup(locked);
    ASSERT_EQ(f.dialogs->prompts.size(), 1u);
    EXPECT_EQ(f.dialogs->prompts.front().message, "Vault Passphrase Required");
    EXPECT_TRUE(f.sawToast("Another backup operation is already running.", true));
    EXPECT_EQ(f.vm->liveProgress().activePlanName(), "Scheduled");
    ASSERT_TRUE(f.drainUntilIdle());

    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().planName, "Scheduled");
    // The refused run kept nothing of what was typed.
    EXPECT_FALSE(f.store->loadVaultPassphrase(locked.id));
}

TEST(StudioRuns, ATypedPassphraseTheStoreRefusesStillRunsWithAWarning) {
    StudioFixture f;
    f.secrets = std::make_shared<test::RefusingSecrets>();
    const BackupPlan plan = f.addPlan("Docs", false);
    f.start();
    f.dialogs->promptAnswers = {"typed passphrase"};

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());

    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_TRUE(f.sawToast("The passphrase was not kept in the secret store", true));
    EXPECT_TRUE(f.sawToast("The recovery key was not kept in the secret store", true));

    // Cancelling the prompt starts nothing.
    f.dialogs->promptAnswers = {std::nullopt};
    f.vm->runBackup(plan);
    EXPECT_FALSE(f.vm->liveProgress().isActive());
}

TEST(StudioRuns, ARunWritesBackOnlyItsOwnFactsBesideAnotherProgramsEdits) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.gate->close();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(1));

    // The command-line program, with its own store of the same folder, edits while the run goes on.
    BackupConfigStore other(f.configFolder(), {.secrets = f.secrets});
    BackupPlan added = f.makePlan("From the command line");
    other.updatePlans([&](std::vector<BackupPlan>& plans) {
        plans.front().name = "Renamed elsewhere";
        plans.front().customExcludePatterns = {"*.tmp"};
        plans.push_back(added);
    });
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());

    const std::vector<BackupPlan> stored = f.store->loadPlans();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "Renamed elsewhere");
    EXPECT_EQ(stored[0].customExcludePatterns, std::vector<std::string>{"*.tmp"});
    EXPECT_EQ(stored[0].lastSnapshotID, f.vm->history().front().snapshotID);
    EXPECT_EQ(stored[0].lastRunStatus, BackupRunStatus::succeeded);
    EXPECT_EQ(stored[1].id, added.id);
    EXPECT_EQ(f.vm->plans(), stored);
}

TEST(StudioRuns, ADriveMountRunsItsPlansOnceWithinTheDebounce) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Travel Backup");
    putPlanOnDrive(f, plan);
    const std::vector<PhysicalDiskInfo> disks = f.disks;
    const std::filesystem::path mount = f.dir / "drive";
    plan.schedule = BackupScheduleKind::onDriveConnect;
    f.store->savePlans({plan});
    f.start();

    const auto mountAndWait = [&] {
        f.disks = disks;
        return f.drainCall([&](auto done) { f.vm->handleExternalDriveMounted(done); });
    };
    ASSERT_TRUE(mountAndWait());
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_TRUE(std::filesystem::exists(mount / "VaelBackup/Test Machine"));
    ASSERT_FALSE(f.notifications.empty());
    EXPECT_EQ(f.notifications.front().first, "VaelBackup · Travel");

    f.clock.advance(std::chrono::minutes(5));
    ASSERT_TRUE(mountAndWait());
    EXPECT_EQ(f.vm->history().size(), 1u);

    f.clock.advance(std::chrono::minutes(6));
    ASSERT_TRUE(mountAndWait());
    EXPECT_EQ(f.vm->history().size(), 2u);

    // On battery a plan that pauses on battery is skipped.
    f.clock.advance(std::chrono::minutes(11));
    f.onBattery = true;
    ASSERT_TRUE(mountAndWait());
    EXPECT_EQ(f.vm->history().size(), 2u);
}

TEST(StudioRuns, RunAllWithoutPlansOffersTheEditorAndTheDemo) {
    StudioFixture f;
    f.start();
    f.dialogs->alertAnswers = {0u, std::nullopt};
    f.vm->runAllEnabledPlans();
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    EXPECT_EQ(f.dialogs->alerts.front().message, "No Active Backup Plans");
    EXPECT_EQ(f.dialogs->alerts.front().buttons.size(), 3u);
    EXPECT_TRUE(f.vm->isPresentingPlanEditor());

    f.vm->dismissPlanEditor();
    f.vm->runAllEnabledPlans();
    EXPECT_FALSE(f.vm->isPresentingPlanEditor());
    EXPECT_FALSE(f.vm->liveProgress().isActive());
}

TEST(StudioRuns, RunAllRunsEveryEnabledPlanInTurn) {
    StudioFixture f;
    BackupPlan disabled = f.makePlan("Disabled");
    disabled.isEnabled = false;
    f.store->savePlans({f.makePlan("One"), disabled, f.makePlan("Two")});
    f.start();
    f.vm->runAllEnabledPlans();
    ASSERT_TRUE(f.drain([&] { return f.vm->history().size() == 2 && !f.vm->liveProgress().isActive(); }));
    EXPECT_EQ(f.vm->history()[0].planName, "Two");
    EXPECT_EQ(f.vm->history()[1].planName, "One");
}

TEST(StudioRuns, ThePlanChecksAskToEditBeforeAnythingRuns) {
    StudioFixture f;
    BackupPlan noSources = f.makePlan("Empty");
    noSources.sourcePaths.clear();
    BackupPlan noFolder = f.makePlan("Nowhere");
    noFolder.destination.localPath.clear();
    f.store->savePlans({noSources, noFolder});
    f.start();

    f.dialogs->alertAnswers = {0u, 1u};
    f.vm->runBackup(noSources);
    EXPECT_TRUE(f.vm->isPresentingPlanEditor());
    EXPECT_EQ(f.vm->editingPlan()->id, noSources.id);
    f.vm->dismissPlanEditor();
    f.vm->runBackup(noFolder);
    EXPECT_FALSE(f.vm->isPresentingPlanEditor());
    ASSERT_EQ(f.dialogs->alerts.size(), 2u);
    EXPECT_EQ(f.dialogs->alerts[0].message, "No Source Folders Selected");
    EXPECT_EQ(f.dialogs->alerts[1].message, "Destination Folder Not Configured");
    EXPECT_FALSE(f.vm->liveProgress().isActive());
}

TEST(StudioRuns, TheMinimumFreeSpaceSaturates) {
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-5, gib}, {0, gib}, {1, gib}, {10, 10 * gib}, {(std::int64_t{1} << 33) - 1, max - gib + 1}, {std::int64_t{1} << 33, max}, {max, max},
    };
    for (const auto& [gb, bytes] : cases) EXPECT_EQ(BackupStudioViewModel::minimumFreeSpaceBytes(gb), bytes) << gb;
}
