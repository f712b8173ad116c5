/*
 * Drives the studio's view model through a fixture that supplies the store, the clock, the
 * executor and the gates, and checks what a user would see: plans, snapshots, drives, toasts and
 * settings. Loads, runs and scans finish later than the call that starts them, so a test makes the
 * call, drains until a condition holds and then checks state. Gates hold one piece of work back so
 * that a newer one can overtake it. Toast timers follow the fixture's clock, which a test advances
 * before it runs the pending work. Files, secrets and plans that a test needs at startup are put
 * in place before the fixture starts.
 */
#include "StudioFixture.hpp"

#include <set>

using namespace vael;
using vael::test::StudioFixture;

TEST(StudioLoads, OnlyTheNewestLoadForThePlanStillSelectedApplies) {
    StudioFixture f;
    const BackupPlan first = f.addPlan("First");
    const BackupPlan second = f.addPlan("Second");
    f.start();
    // The run gives the first plan one snapshot. Without it, a late result applied to the wrong
    // plan would be an empty list too, and the checks below could not tell.
    f.vm->runBackup(first);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->snapshots().size(), 1u);

    // The first plan's load is held; meanwhile the user selects the second, whose vault is empty.
    f.gate->onlyPlan = "First";
    // Closed before the load is asked for, or the load could pass the gate before it shuts.
    f.gate->close();
    bool firstLoadDone = false;
    f.vm->loadSnapshotsForPlan(first, [&] { firstLoadDone = true; });
    // The first load must have reached the gate before the selection changes; this makes the
    // second load surely the newer one.
    ASSERT_TRUE(f.gate->waitForArrivals(1));
    f.vm->selectPlan(second);
    // The loading flag falls while the first load is still held, so it follows the newest load and
    // not every load under way.
    ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
    EXPECT_TRUE(f.vm->snapshots().empty());
    EXPECT_EQ(f.vm->selectedPlan()->id, second.id);

    f.gate->open();
    // A superseded load still calls its completion. Waiting for it means the late result has been
    // dealt with, so the checks after it show that nothing was applied.
    ASSERT_TRUE(f.drain([&] { return firstLoadDone; }));
    EXPECT_TRUE(f.vm->snapshots().empty());
    EXPECT_FALSE(f.vm->isLoadingSnapshots());
    EXPECT_FALSE(f.vm->selectedSnapshotID());

    // Selecting the first plan again loads its snapshot and the diff against nothing.
    f.vm->selectPlan("first");
    // Waits for the list and the diff together, because the list alone does not show that the diff
    // has arrived.
    ASSERT_TRUE(f.drain([&] { return f.vm->snapshots().size() == 1 && f.vm->currentSnapshotDiff(); }));
    EXPECT_EQ(f.vm->selectedSnapshot()->id, f.vm->history().front().snapshotID);
    // With no earlier snapshot to compare with, everything the run captured counts as added: 20
    // entries.
    EXPECT_EQ(f.vm->currentSnapshotDiff()->addedCount(), 20);
}

TEST(StudioLoads, AVaultThatDoesNotOpenShowsItsErrorAndNoSnapshots) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    // Replaced after the run, so the vault exists and holds a snapshot but the stored passphrase
    // no longer fits it.
    f.store->saveVaultPassphrase("wrong passphrase", plan.id);

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(plan, done); }));
    EXPECT_TRUE(f.vm->snapshots().empty());
    // An empty vault also shows no snapshots; the error is what tells the two apart. It is
    // asserted before the next line reads through it.
    ASSERT_TRUE(f.vm->snapshotLoadError());
    EXPECT_FALSE(f.vm->snapshotLoadError()->empty());
    EXPECT_FALSE(f.vm->currentSnapshotDiff());
}

TEST(StudioDrives, TheNewestScanAppliesAndScanningLastsWhileAnyRuns) {
    StudioFixture f;
    f.start();
    // The gate and the counter are shared with the scan function, which keeps its own references
    // and so does not depend on these locals. The counter is atomic because two scans can be
    // running at once.
    auto held = std::make_shared<test::OpenGate>();
    held->close();
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Rebuilt with a scan whose first call is held and reports an older disk.
    auto services = f.services();
    services.scanAllDisks = [held, calls] {
        PhysicalDiskInfo disk;
        // The increment yields the value before it: the first call gets 0 and waits at the gate,
        // the second gets 1 and returns at once with the newer disk.
        if ((*calls)++ == 0) {
            held->pass("scan");
            disk.id = "old";
        } else {
            disk.id = "new";
        }
        return std::vector<PhysicalDiskInfo>{disk};
    };
    f.vm = std::make_unique<BackupStudioViewModel>(services);

    bool firstDone = false, secondDone = false;
    f.vm->refreshDrivesOnly([&] { firstDone = true; });
    // The held scan must have taken number 0 before the second refresh starts, or the two could
    // swap roles.
    ASSERT_TRUE(held->waitForArrivals(1));
    f.vm->refreshDrivesOnly([&] { secondDone = true; });
    ASSERT_TRUE(f.drain([&] { return secondDone; }));
    // The second scan is done but the first still waits, so the flag stays up until both have
    // ended. This differs from the snapshot loading flag, which follows the newest load.
    EXPECT_TRUE(f.vm->isScanningDrives());
    ASSERT_EQ(f.vm->physicalDisks().size(), 1u);
    EXPECT_EQ(f.vm->physicalDisks().front().id, "new");

    held->open();
    ASSERT_TRUE(f.drain([&] { return firstDone; }));
    EXPECT_FALSE(f.vm->isScanningDrives());
    // The older scan finished last, yet its disk "old" does not replace "new".
    EXPECT_EQ(f.vm->physicalDisks().front().id, "new");
    EXPECT_TRUE(f.vm->hasFullDiskAccess());
}

TEST(StudioState, AToastLastsItsPeriodAndANewerOneRestartsIt) {
    StudioFixture f;
    f.start();
    f.vm->showToast("first", false);
    // Times from the first toast: the second appears at 3 s, the check at 5 s finds it 2 s old,
    // and at 7.6 s it is 4.6 s old and gone. The period must therefore be longer than 2 s and at
    // most 4.6 s.
    f.clock.advance(std::chrono::seconds(3));
    f.executor->runPending();
    f.vm->showToast("second", false);
    f.clock.advance(std::chrono::seconds(2));
    f.executor->runPending();
    // The first toast is 5 s old here, past its period, and its timer must not take the newer
    // message with it.
    EXPECT_EQ(f.vm->toastMessage(), std::optional<std::string>("second"));
    f.clock.advance(std::chrono::milliseconds(2600));
    f.executor->runPending();
    EXPECT_FALSE(f.vm->toastMessage());
}

// A failure stays until the user dismisses it; a newer toast goes above it instead of taking its
// place, and the timer of a success shown before or after it does not take it away.
TEST(StudioState, AFailureStaysUntilDismissed) {
    StudioFixture f;
    f.start();
    f.vm->showToast("saved", false);
    f.clock.advance(std::chrono::seconds(3));
    // Shown before the success has run out, so the success's timer comes due while the failure is
    // on display.
    f.vm->showToast("failed", true);
    f.clock.advance(std::chrono::minutes(10));
    f.executor->runPending();
    EXPECT_EQ(f.vm->toastMessage(), std::optional<std::string>("failed"));
    EXPECT_TRUE(f.vm->toastIsError());
    f.vm->dismissToast();
    EXPECT_FALSE(f.vm->toastMessage());

    f.vm->showToast("failed again", true);
    f.vm->showToast("done", false);
    ASSERT_EQ(f.vm->toasts().size(), 2u);
    // Advancing by exactly the period is enough: a toast is gone once its age reaches it, not some
    // time after.
    f.clock.advance(BackupStudioViewModel::toastDuration);
    f.executor->runPending();
    EXPECT_EQ(f.vm->toastMessage(), std::optional<std::string>("failed again"));
    // The success has expired, so the front toast is the failure, dismissed here by its id.
    f.vm->dismissToast(f.vm->toasts().front().id);
    EXPECT_FALSE(f.vm->toastMessage());
}

// Toasts stack instead of replacing each other: each keeps its own time, the same message moves up
// instead of showing twice, and past the limit the oldest success makes room, never the newest.
TEST(StudioState, ToastsStackAndEachKeepsItsOwnTime) {
    using namespace std::chrono_literals;
    StudioFixture f;
    f.start();
    // Lists the messages from oldest to newest, so the comparisons below check the order as well
    // as the content.
    const auto shown = [&] {
        std::vector<std::string> messages;
        for (const auto& toast : f.vm->toasts()) messages.push_back(toast.message);
        return messages;
    };
    f.vm->showToast("run done", false);
    f.clock.advance(2s);
    f.vm->showToast("copy failed", true);
    f.vm->showToast("pruned", false);
    EXPECT_EQ(shown(), (std::vector<std::string>{"run done", "copy failed", "pruned"}));
    // Now 5 s in: "run done" is 5 s old and goes, while "pruned", shown at 2 s, is 3 s old and
    // stays. The failure has no time limit.
    f.clock.advance(3s);
    f.executor->runPending();
    EXPECT_EQ(shown(), (std::vector<std::string>{"copy failed", "pruned"}));
    f.vm->showToast("copy failed", true);
    EXPECT_EQ(shown(), (std::vector<std::string>{"pruned", "copy failed"}));
    // The limit is three. "one" fills the list, "two" pushes out the success "pruned", and "three"
    // finds no success left, so the oldest failure, "copy failed", goes.
    for (const char* failure : {"one", "two", "three"}) f.vm->showToast(failure, true);
    EXPECT_EQ(shown(), (std::vector<std::string>{"one", "two", "three"}));
    f.vm->showToast("saved", false);
    // The one success in the list is the newcomer itself, which is spared, so the oldest failure,
    // "one", makes room.
    EXPECT_EQ(shown(), (std::vector<std::string>{"two", "three", "saved"}));
    f.clock.advance(BackupStudioViewModel::toastDuration);
    f.executor->runPending();
    EXPECT_EQ(shown(), (std::vector<std::string>{"two", "three"}));
}

TEST(StudioState, DamagedFilesStartEmptyAndTheStoreKeepsThemAside) {
    StudioFixture f;
    std::filesystem::create_directories(f.configFolder());
    // Cut off in the middle of an object, as a partly written file would be. Both files must exist
    // before the start, which reads them.
    test::writeTextFile(f.configFolder() / "plans.json", "[{\"id\": ");
    test::writeTextFile(f.configFolder() / "settings.json", "{{{");
    f.start();
    EXPECT_TRUE(f.vm->plans().empty());
    EXPECT_EQ(f.vm->settings(), BackupAppSettings{});
    EXPECT_EQ(f.vm->selectedPlan(), nullptr);

    f.vm->beginCreatingNewPlan(std::nullopt, std::nullopt);
    BackupPlan plan = *f.vm->editingPlan();
    plan.name = "  Fresh  ";
    f.vm->saveEditedPlan(plan, "", "", "");
    ASSERT_EQ(f.vm->plans().size(), 1u);
    // The spaces around the name are trimmed on saving.
    EXPECT_EQ(f.vm->plans().front().name, "Fresh");
    EXPECT_EQ(f.store->loadPlans(), f.vm->plans());
    int keptAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(f.configFolder()))
        if (entry.path().filename().string().starts_with("plans.json.corrupt-")) ++keptAside;
    // Counted after a save and another load: the damaged file was neither overwritten nor set
    // aside a second time.
    EXPECT_EQ(keptAside, 1);
}

TEST(StudioPlans, TheEditorSavesItsSecretsAndNamesTheOnesTheStoreRefused) {
    struct Case {
        bool refuse;
        bool errorToast;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.refuse);
        StudioFixture f;
        // Swapped in before the start, so that the view model works with the refusing store from
        // the beginning.
        if (c.refuse) f.secrets = std::make_shared<test::RefusingSecrets>();
        f.start();
        f.vm->beginCreatingNewPlan("/srv/data", std::nullopt);
        ASSERT_TRUE(f.vm->isPresentingPlanEditor());
        BackupPlan plan = *f.vm->editingPlan();
        EXPECT_EQ(plan.sourcePaths, std::vector<std::string>{"/srv/data"});
        plan.destination.localPath = (f.dir / "vault").string();
        // The secrets are saved before the plan's snapshots load.
        bool loadStarted = false;
        // The loading flag is also down before the load begins, so waiting for it to be down could
        // end at once. The observer records that it was up at some point, and the drain below
        // needs both.
        const StudioObservation watch = f.vm->observe([&] { loadStarted |= f.vm->isLoadingSnapshots(); });
        f.vm->saveEditedPlan(plan, " secret pass ", "remote key", "");
        EXPECT_FALSE(f.vm->isPresentingPlanEditor());
        // Expected in both cases: refused secrets do not stop the plan itself from being saved.
        EXPECT_TRUE(f.sawToast("Saved plan", false));
        ASSERT_TRUE(f.drain([&] { return loadStarted && !f.vm->isLoadingSnapshots(); }));
        EXPECT_EQ(f.sawToast("Not kept in the secret store: the vault passphrase", true), c.errorToast);
        EXPECT_EQ(f.sawToast("the destination's secret", true), c.errorToast);
        // The third secret was left empty, so there was nothing to store and no refusal to report.
        EXPECT_FALSE(f.sawToast("secondary", true));
        if (!c.refuse) {
            // The passphrase typed as " secret pass " is stored without its outer spaces.
            EXPECT_EQ(f.store->loadVaultPassphrase(plan.id), std::optional<std::string>("secret pass"));
            EXPECT_EQ(f.store->loadRemoteSecret(plan.id), std::optional<std::string>("remote key"));
        }
    }
}

// The editor was opened before a run and a drill finished; its Save writes what it edits and keeps
// what they recorded, so the plan does not look never-run to the user or to the scheduler.
TEST(StudioPlans, SavingTheEditorKeepsWhatARunRecordedWhileItWasOpen) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.vm->beginEditingPlan(*f.vm->selectedPlan());
    // This copy is taken before the run, so its run fields are empty. Saving it as it stands would
    // wipe what the run records.
    BackupPlan edited = *f.vm->editingPlan();
    ASSERT_FALSE(edited.lastRunAt);

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runRestoreFireDrill(plan, done); }));
    const BackupPlan ran = *f.storedPlan(plan.id);
    // Makes sure there are values to lose; otherwise the comparisons below could match empty with
    // empty.
    ASSERT_TRUE(ran.lastRunAt && ran.lastSnapshotID && ran.lastRestoreDrillAt);

    edited.name = "Documents";
    edited.retention.keepLast = 9;
    f.vm->saveEditedPlan(edited, "", "", "");
    // The stored plan and the one in memory are both checked, since a merge done in one place
    // alone would leave them apart.
    for (const BackupPlan& saved : {*f.storedPlan(plan.id), f.vm->plans().front()}) {
        EXPECT_EQ(saved.name, "Documents");
        EXPECT_EQ(saved.retention.keepLast, 9);
        EXPECT_EQ(saved.lastRunAt, ran.lastRunAt);
        EXPECT_EQ(saved.lastRunStatus, BackupRunStatus::succeeded);
        EXPECT_EQ(saved.lastSnapshotID, ran.lastSnapshotID);
        EXPECT_EQ(saved.lastBackupBytes, ran.lastBackupBytes);
        EXPECT_EQ(saved.lastStoredBytes, ran.lastStoredBytes);
        EXPECT_EQ(saved.lastRestoreDrillAt, ran.lastRestoreDrillAt);
        EXPECT_EQ(saved.lastRestoreDrillPassed, true);
    }
}

TEST(StudioPlans, ADrivePlanIsNamedAfterTheDriveAndThisComputer) {
    StudioFixture f;
    f.start();
    DiskVolumeInfo volume;
    volume.name = "Travel";
    volume.mountPoint = "/media/u/Travel";
    volume.uuid = "ABCD";
    // Starting from a volume sets the name, destination and schedule. The folder on the drive ends
    // in the computer's name, so computers sharing a drive do not share a folder.
    f.vm->beginCreatingNewPlan(std::nullopt, volume);
    const BackupPlan& plan = *f.vm->editingPlan();
    EXPECT_EQ(plan.name, "Travel Backup");
    EXPECT_EQ(plan.destination.kind, BackupDestinationKind::externalDrive);
    EXPECT_EQ(plan.destination.volumeSubpath, "VaelBackup/Test Machine");
    EXPECT_EQ(plan.schedule, BackupScheduleKind::onDriveConnect);
}

TEST(StudioPlans, DeletingTheSelectedPlanSelectsTheNextAndKeepsTheVault) {
    StudioFixture f;
    const BackupPlan first = f.addPlan("First");
    const BackupPlan second = f.addPlan("Second");
    f.start();
    f.vm->runBackup(first);
    ASSERT_TRUE(f.drainUntilIdle());

    f.vm->deletePlan(first);
    EXPECT_EQ(f.vm->selectedPlan()->id, second.id);
    // The second plan has not run, so an empty list shows that the deleted plan's snapshot left
    // the view.
    EXPECT_TRUE(f.vm->snapshots().empty());
    EXPECT_EQ(f.store->loadPlans().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(first.destination.localPath));
    // The secrets go on a worker, which the view model's end waits for.
    f.vm.reset();
    // Read through the store, which outlives the view model; f.vm is null from here on.
    EXPECT_FALSE(f.store->loadVaultPassphrase(first.id));
    EXPECT_TRUE(f.store->loadVaultPassphrase(second.id));
}

TEST(StudioDemo, TheDemoVaultTakesTheSlotAndReplacesAnEarlierDemo) {
    StudioFixture f;
    f.start();
    // The banner follows the demo's runs instead of standing at its start.
    double furthest = 0;
    // Keeps the highest fraction seen, because the value at the end of a run does not show that it
    // moved along the way.
    const StudioObservation watch = f.vm->liveProgress().observe(
        [&] { furthest = std::max(furthest, f.vm->liveProgress().fractionCompleted()); });
    // The second round must replace the first demo: the checks after the loop expect one plan with
    // two snapshots, not two plans.
    for (int round = 0; round < 2; ++round) {
        f.vm->createDemoVault();
        // Checked before anything is drained: the slot is taken by the time the call returns.
        EXPECT_TRUE(f.vm->liveProgress().isActive());
        // The slot is taken: a run asked for meanwhile is refused.
        f.vm->runAllEnabledPlans();
        ASSERT_TRUE(f.drainUntilIdle());
    }
    EXPECT_GT(furthest, 0.5);
    ASSERT_EQ(f.vm->plans().size(), 1u);
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::timeTravel);
    EXPECT_EQ(f.vm->snapshots().size(), 2u);
    EXPECT_TRUE(f.sawToast("Demo Vault created", false));
    EXPECT_TRUE(f.sawToast("A backup is already running.", true));
    // The demo's key opens sample files only: no dialog asks to save it; the plan still shows it.
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());
    f.vm->revealRecoveryKey(f.vm->plans().front());
    EXPECT_TRUE(f.vm->newlyCreatedRecoveryKey());
}

TEST(StudioState, SettingsChangesAreStoredAndTheirConsequencesApplied) {
    StudioFixture f;
    f.start();
    std::vector<bool> hidden;
    f.vm->onHideDockIconChanged = [&](bool value) { hidden.push_back(value); };
    f.vm->updateSettings([](BackupAppSettings& s) { s.hideDockIcon = true; });
    // Changes another setting, so the dock icon handler must stay silent; the list below holds the
    // one call from the first update.
    f.vm->updateSettings([](BackupAppSettings& s) { s.showNotifications = false; });
    EXPECT_EQ(hidden, std::vector<bool>{true});
    EXPECT_EQ(f.store->loadSettings(), f.vm->settings());
    EXPECT_FALSE(f.vm->settings().showNotifications);
}
