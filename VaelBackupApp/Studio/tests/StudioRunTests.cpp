#include "StudioFixture.hpp"
#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"
#include "testsupport/LoopbackHttpServer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

using namespace vael;
using vael::test::StudioFixture;

namespace {

std::vector<SnapshotSummary> snapshotsIn(StudioFixture& f, const BackupPlan& plan) {
    const StandardRepositoryOpener opener;
    OpenedPlanVault vault = openPlanVault(plan, *f.store, opener);
    return vault.snapshots;
}

// A removable disk `disk` with one volume mounted in the fixture's folder under `folder`.
PhysicalDiskInfo removableDisk(StudioFixture& f, const std::string& disk, const std::string& name,
                               const std::string& uuid, const std::string& folder) {
    const std::filesystem::path mount = f.dir / folder;
    std::filesystem::create_directories(mount);
    DiskVolumeInfo volume;
    volume.id = disk + "1";
    volume.wholeDiskID = disk;
    volume.name = name;
    volume.mountPoint = mount.string();
    volume.isMounted = true;
    volume.isRemovable = true;
    volume.uuid = uuid;
    PhysicalDiskInfo physical;
    physical.id = disk;
    physical.volumes = {volume};
    return physical;
}

// `plan` turned into a plan that backs up onto the drive with this UUID, named "Travel".
void bindPlanToDrive(BackupPlan& plan, const std::string& uuid) {
    plan.destination.kind = BackupDestinationKind::externalDrive;
    plan.destination.localPath.clear();
    plan.destination.volumeUUID = uuid;
    plan.destination.volumeName = "Travel";
    plan.destination.volumeSubpath = "VaelBackup/Test Machine";
}

// A removable drive "Travel" mounted in the fixture's folder, and `plan` turned into a plan that
// backs up onto it by its volume UUID (stored in another letter case).
void putPlanOnDrive(StudioFixture& f, BackupPlan& plan) {
    f.disks = {removableDisk(f, "sdb", "Travel", "1234-ABCD", "drive")};
    bindPlanToDrive(plan, "1234-abcd");
}

// Sees the studio's drive scan find `disks`, as after a change of the mount table.
bool scanDisks(StudioFixture& f, std::vector<PhysicalDiskInfo> disks) {
    f.disks = std::move(disks);
    return f.drainCall([&](auto done) { f.vm->refreshDrivesOnly(done); });
}

// A request the loopback receiver took, with whether `marker` existed when it came.
struct Received {
    std::string body;
    bool markerExisted = false;
};

// A webhook receiver on 127.0.0.1 that notes each POST and lets a test wait for the next one.
class WebhookReceiver : public test::LoopbackHttpServer {
public:
    explicit WebhookReceiver(std::filesystem::path marker = {}) {
        server().Post("/hook", [this, marker](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            received_.push_back({req.body, !marker.empty() && std::filesystem::exists(marker)});
            arrived_.notify_all();
        });
    }
    ~WebhookReceiver() override { stopServing(); }
    std::string url() const { return endpoint() + "/hook"; }
    // Waits (real time, bounded) until `count` requests have come.
    std::vector<Received> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Received> received_;
};

// Whether a process exists (a zombie not reaped yet counts as ended).
bool processAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.size() <= close + 2 || line[close + 2] != 'Z';
}

// Waits (real time, bounded) for what a thread outside the main queue does: a file a hook
// writes, a line the webhook's thread logs.
bool eventually(const std::function<bool()>& happened) {
    for (int i = 0; i < 3000 && !happened(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return happened();
}

// Writes to a pipe a hook reads, once the hook has opened it; false when it never does.
bool releaseHook(const std::filesystem::path& fifo) {
    int fd = -1;
    eventually([&] {
        if (fd < 0) fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    });
    if (fd < 0) return false;
    const bool written = ::write(fd, "go", 2) == 2;
    ::close(fd);
    return written;
}

}  // namespace

// Runs of several plans that each make a new vault: every key is shown, one after another, each
// naming its plan, where the second key used to replace the first under the open dialog and be
// cleared by its confirmation without ever being shown.
TEST(StudioRuns, TheKeysOfSeveralNewVaultsAreShownInTurnEachWithItsPlan) {
    StudioFixture f;
    const BackupPlan docs = f.addPlan("Docs");
    const BackupPlan photos = f.addPlan("Photos");
    f.start();
    f.vm->runAllEnabledPlans();
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 2u);

    std::vector<std::pair<std::string, std::string>> shown;
    while (const auto& key = f.vm->newlyCreatedRecoveryKey()) {
        shown.emplace_back(f.vm->newlyCreatedRecoveryKeyPlanName(), *key);
        f.vm->clearNewlyCreatedRecoveryKey();
        ASSERT_LE(shown.size(), 2u);
    }
    std::sort(shown.begin(), shown.end());
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Docs", f.store->loadRecoveryKey(docs.id).value_or("")},
        {"Photos", f.store->loadRecoveryKey(photos.id).value_or("")}};
    EXPECT_EQ(shown, expected);
    EXPECT_NE(expected[0].second, expected[1].second);
}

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
    EXPECT_TRUE(f.sawToast("Backup complete: Docs · 20 files", false));
    ASSERT_EQ(f.notifications.size(), 1u);
    EXPECT_EQ(f.notifications.front().title, "VaelBackup · Docs");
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
        {"button", [](StudioFixture&, BackupPlan&) {},
         [](StudioFixture& f, const BackupPlan& p) { f.vm->runBackup(p); }},
        {"schedule", [](StudioFixture&, BackupPlan& p) { p.schedule = BackupScheduleKind::hourly; },
         [](StudioFixture& f, const BackupPlan&) { f.vm->checkScheduledDuePlans(); }},
        {"continuous", [](StudioFixture&, BackupPlan& p) { p.schedule = BackupScheduleKind::continuousOnChange; },
         [](StudioFixture& f, const BackupPlan& p) { f.vm->runContinuousBackupIfAllowed(p.id); }},
        {"drive", onDrive,
         [](StudioFixture& f, const BackupPlan&) {
             // The drive appears after the program's first look at the disks.
             const std::vector<PhysicalDiskInfo> drive = f.disks;
             ASSERT_TRUE(scanDisks(f, {}));
             f.disks = drive;
             f.vm->handleExternalDriveMounted();
         }},
        {"run all", [](StudioFixture&, BackupPlan&) {},
         [](StudioFixture& f, const BackupPlan&) { f.vm->runAllEnabledPlans(); }},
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
        // Stopped: said as what ran and what stopped it, in amber, neither a success nor a failure.
        EXPECT_EQ(f.vm->history().front().summaryMessage, "Backup of \"First\" stopped: you pressed Stop.");
        const std::optional<StudioToastState> toast = studioToastState(*f.vm);
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->message, "Backup of \"First\" stopped: you pressed Stop.");
        EXPECT_EQ(toast->symbolColor, VaelGlassTokens::warning);
        EXPECT_FALSE(f.vm->liveProgress().isActive());
    }
}

// Run-all and a drive's plans run one after another from the list as it was when they began; a
// plan the user switches off (or deletes) meanwhile is left out when its turn comes.
TEST(StudioRuns, ALoopOverPlansLeavesOutAPlanSwitchedOffOrDeletedMeanwhile) {
    struct Case {
        std::string trigger;
        std::function<void(StudioFixture&, BackupPlan&)> prepare;
        std::function<void(StudioFixture&)> fire;
    };
    const std::vector<Case> cases{
        {"run all", [](StudioFixture&, BackupPlan&) {}, [](StudioFixture& f) { f.vm->runAllEnabledPlans(); }},
        {"drive",
         [](StudioFixture& f, BackupPlan& plan) {
             putPlanOnDrive(f, plan);
             plan.autoBackupOnDriveMount = true;
         },
         [](StudioFixture& f) {
             const std::vector<PhysicalDiskInfo> drive = f.disks;
             ASSERT_TRUE(scanDisks(f, {}));
             f.disks = drive;
             f.vm->handleExternalDriveMounted();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        StudioFixture f;
        std::vector<BackupPlan> plans{f.makePlan("First"), f.makePlan("Second"), f.makePlan("Third")};
        for (BackupPlan& plan : plans) c.prepare(f, plan);
        plans[1].destination.volumeSubpath += "-2";
        plans[2].destination.volumeSubpath += "-3";
        f.store->savePlans(plans);
        f.start();
        f.gate->close();
        f.gate->onlyPlan = "First";

        c.fire(f);
        ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().isActive(); }));
        ASSERT_TRUE(f.gate->waitForArrivals(1));
        BackupPlan switchedOff = plans[1];
        switchedOff.isEnabled = false;
        f.vm->saveEditedPlan(switchedOff, "", "", "");
        f.vm->deletePlan(plans[2]);
        f.gate->open();
        ASSERT_TRUE(f.drainUntilIdle());

        ASSERT_EQ(f.vm->history().size(), 1u);
        EXPECT_EQ(f.vm->history().front().planName, "First");
        EXPECT_FALSE(f.storedPlan(plans[1].id)->lastRunAt);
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
    // The scheduler's timer fires inside the prompt's modal loop, which goes on serving events.
    f.dialogs->duringPrompt = [&] {
        f.vm->checkScheduledDuePlans();
        ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().isActive(); }));
    };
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
    const std::vector<PhysicalDiskInfo> drive = f.disks;
    const std::filesystem::path mount = f.dir / "drive";
    plan.schedule = BackupScheduleKind::onDriveConnect;
    f.store->savePlans({plan});
    f.start();
    ASSERT_TRUE(scanDisks(f, {}));

    const auto mountCheck = [&](std::vector<PhysicalDiskInfo> disks) {
        f.disks = std::move(disks);
        return f.drainCall([&](auto done) { f.vm->handleExternalDriveMounted(done); });
    };
    const auto plugIn = [&] { return mountCheck({}) && mountCheck(drive); };
    ASSERT_TRUE(mountCheck(drive));
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_TRUE(std::filesystem::exists(mount / "VaelBackup/Test Machine"));
    ASSERT_FALSE(f.notifications.empty());
    EXPECT_EQ(f.notifications.front().title, "VaelBackup · Travel");

    f.clock.advance(std::chrono::minutes(5));
    ASSERT_TRUE(plugIn());
    EXPECT_EQ(f.vm->history().size(), 1u);

    f.clock.advance(std::chrono::minutes(6));
    ASSERT_TRUE(plugIn());
    EXPECT_EQ(f.vm->history().size(), 2u);

    // Any other change of the mount table leaves a drive mounted all along alone, however long
    // after its last run: a loop device, a network share.
    f.clock.advance(std::chrono::minutes(11));
    PhysicalDiskInfo loop = removableDisk(f, "loop0", "Travel Photos", "5555-EEEE", "loop");
    loop.volumes.front().isDiskImage = true;
    std::vector<PhysicalDiskInfo> withLoop = drive;
    withLoop.push_back(loop);
    ASSERT_TRUE(mountCheck(withLoop));
    EXPECT_EQ(f.vm->history().size(), 2u);

    // On battery a plan that pauses on battery is skipped.
    f.onBattery = true;
    ASSERT_TRUE(plugIn());
    EXPECT_EQ(f.vm->history().size(), 2u);
}

TEST(StudioRuns, AutoEjectEjectsTheDriveTheRunWroteTo) {
    // Two drives named alike; the plan's UUID is stored in another letter case than the drive's.
    StudioFixture f;
    BackupPlan plan = f.makePlan("Travel Backup");
    bindPlanToDrive(plan, "2222-bbbb");
    plan.autoEjectAfterBackup = true;
    f.disks = {removableDisk(f, "sdb", "Travel", "1111-AAAA", "travel-a"),
               removableDisk(f, "sdc", "Travel", "2222-BBBB", "travel-b")};
    f.store->savePlans({plan});
    f.start();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->refreshDrivesOnly(done); }));

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    EXPECT_TRUE(std::filesystem::exists(f.dir / "travel-b" / "VaelBackup/Test Machine"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "travel-a" / "VaelBackup"));
    std::lock_guard lock(f.ejectedMutex);
    EXPECT_EQ(f.ejected, std::vector<std::string>{"sdc"});
    EXPECT_TRUE(f.sawToast("Backup done & \"Travel\" safely ejected.", false));
}

TEST(StudioRuns, ThePostRunHookAndTheWebhookHoldNothingUp) {
    StudioFixture f;
    const std::filesystem::path release = f.dir / "release";
    const std::filesystem::path hookDone = f.dir / "hook-done";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    WebhookReceiver receiver(hookDone);
    BackupPlan slow = f.makePlan("Slow Hook");
    // The hook ends only when the test writes to its pipe.
    slow.postBackupHookCommand = "cat '" + release.string() + "' >/dev/null; touch '" + hookDone.string() + "'";
    slow.webhookURL = receiver.url();
    const BackupPlan other = f.makePlan("Other");
    f.store->savePlans({slow, other});
    f.start();

    f.vm->runBackup(slow);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_TRUE(f.sawToast("Backup complete: Slow Hook · ", false));
    EXPECT_EQ(f.notifications.size(), 1u);
    // The hook still runs, and another run starts and ends meanwhile.
    f.vm->runBackup(other);
    EXPECT_TRUE(f.vm->liveProgress().isActive());
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 2u);
    EXPECT_EQ(f.vm->history().front().planName, "Other");
    EXPECT_FALSE(std::filesystem::exists(hookDone));
    EXPECT_TRUE(receiver.seen().empty());

    // Released, the hook ends, and only then the webhook goes out, logged without its address.
    ASSERT_TRUE(releaseHook(release));
    const auto received = receiver.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received.front().markerExisted);
    EXPECT_NE(received.front().body.find("\"status\":\"succeeded\""), std::string::npos);
    ASSERT_TRUE(eventually(
        [&] { return f.logged(VaelLogLevel::info, "webhook", "Webhook for \"Slow Hook\" answered HTTP 200"); }));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "hook", "Post-hook exit=0 ("));
    for (const VaelLogEntry& entry : f.logger->recentEntries(1000, VaelLogLevel::debug))
        EXPECT_EQ(entry.message.find(receiver.url()), std::string::npos) << entry.message;
}

TEST(StudioRuns, ACancelledRunSendsItsWebhookToo) {
    StudioFixture f;
    WebhookReceiver receiver;
    BackupPlan plan = f.makePlan("Docs");
    plan.webhookURL = receiver.url();
    f.store->savePlans({plan});
    f.start();
    f.gate->close();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(1));
    f.vm->cancelActiveOperation();
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::cancelled);

    const auto received = receiver.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received.front().body.find("\"status\":\"cancelled\""), std::string::npos);
    EXPECT_NE(received.front().body.find("CANCELLED"), std::string::npos);
}

TEST(StudioRuns, StopEndsAPreRunHookAndEverythingItStarted) {
    StudioFixture f;
    const std::filesystem::path pidFile = f.dir / "hook.pid";
    BackupPlan plan = f.makePlan("Docs");
    // A hook that would take a minute, with a child of its own.
    plan.preBackupHookCommand = "sleep 60 & echo $! > '" + pidFile.string() + "'; wait";
    f.store->savePlans({plan});
    f.start();

    f.vm->runBackup(plan);
    // The limit every plan waits out is said where the hook's time counts.
    ASSERT_TRUE(f.drain(
        [&] { return f.vm->liveProgress().currentFile() == "Running pre-backup command (stopped after 2 min)…"; }));
    // The shell makes the file before the number is in it.
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(pidFile) && test::readTextFile(pidFile).ends_with('\n'); }));
    const pid_t child = std::stoi(test::readTextFile(pidFile));
    const auto stoppedAt = std::chrono::steady_clock::now();
    f.vm->cancelActiveOperation();
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(10));
    EXPECT_FALSE(processAlive(child));
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::cancelled);
    EXPECT_EQ(f.vm->history().front().summaryMessage, "Backup of \"Docs\" stopped: you pressed Stop.");
    EXPECT_TRUE(f.logged(VaelLogLevel::warn, "hook", "Pre-hook stopped after "));
}

TEST(StudioRuns, AFailingPreRunHookThatDoesNotAbortIsLoggedAndTheHistorySaysWhatTheToastSays) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    plan.preBackupHookCommand = "echo 'mount failed' >&2; exit 3";
    plan.abortOnPreHookFailure = false;
    f.store->savePlans({plan});
    f.start();

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    const BackupRunHistoryRecord& record = f.vm->history().front();
    EXPECT_EQ(record.status, BackupRunStatus::succeeded);
    EXPECT_TRUE(f.logged(VaelLogLevel::warn, "hook", "Pre-hook exit=3 ("));
    EXPECT_TRUE(f.logged(VaelLogLevel::warn, "hook", "stderr: mount failed"));
    EXPECT_TRUE(record.summaryMessage.starts_with("20 files · +")) << record.summaryMessage;
    EXPECT_TRUE(f.sawToast("Backup complete: Docs · " + record.summaryMessage, false));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "backup", "Backup succeeded for \"Docs\": " + record.summaryMessage));
}

// A run that left something out names it: the first warnings in the toast (which waits to be
// read), the notification and the plan page, all of them in the history and the log.
TEST(StudioRuns, ARunNamesItsWarningsWhereverItIsReported) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    std::vector<std::string> named;
    for (int i = 0; i < 4; ++i) {
        const std::string gone = (f.dir / ("gone-" + std::to_string(i))).string();
        plan.sourcePaths.push_back(gone);
        named.push_back("Missing source path: " + gone);
    }
    f.store->savePlans({plan});
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());

    ASSERT_EQ(f.vm->history().size(), 1u);
    const BackupRunHistoryRecord& record = f.vm->history().front();
    EXPECT_EQ(record.status, BackupRunStatus::partialWarnings);
    EXPECT_EQ(record.warnings, named);
    const std::string excerpt = "4 warnings:\n• " + named[0] + "\n• " + named[1] + "\n• " + named[2] + "\n… and 1 more";
    const std::optional<StudioToastState> toast = studioToastState(*f.vm);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message, "Backup complete: Docs · " + record.summaryMessage + "\n" + excerpt);
    EXPECT_EQ(toast->symbolName, "exclamationmark.triangle.fill");
    EXPECT_TRUE(toast->dismissTitle);
    ASSERT_FALSE(f.notifications.empty());
    EXPECT_EQ(f.notifications.back().body, record.summaryMessage + "\n" + excerpt);
    EXPECT_TRUE(f.logged(VaelLogLevel::warn, "backup",
                         "Backup succeeded for \"Docs\": " + record.summaryMessage + " (4 warnings)"));
    for (const std::string& warning : named)
        EXPECT_TRUE(f.logged(VaelLogLevel::warn, "backup", "Warning of \"Docs\": " + warning)) << warning;

    const std::string all = named[0] + "\n" + named[1] + "\n" + named[2] + "\n" + named[3];
    EXPECT_EQ(planLastRunWarnings(*f.storedPlan(plan.id), f.vm->history(), VaelLanguage::en),
              (PlanLastRunWarnings{excerpt, all}));
    EXPECT_EQ(dashboardHistoryState(f.vm->history(), VaelLanguage::en).rows.front().warnings, all);
}

// What the presets leave out is in the summary the toast, the history and the log show, and the
// log names the items; sources named like build folders are backed up.
TEST(StudioRuns, ARunSaysWhatItsExclusionsLeftOut) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    const std::filesystem::path source = plan.sourcePaths.front();
    test::writeTextFile(source / "rust/target/debug/app", std::string(2000, 'b'));
    test::writeTextFile(source / "llvm/lib/Target/X86.cpp", "int x86;\n");
    test::writeTextFile(source / "data/target", "a file called target\n");
    f.store->savePlans({plan});
    f.start();

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    const BackupRunHistoryRecord& record = f.vm->history().front();
    EXPECT_EQ(record.totalFiles, 22);
    EXPECT_EQ(record.excludedItems, 1);
    EXPECT_EQ(record.excludedBytes, 2000);
    EXPECT_TRUE(record.summaryMessage.ends_with(" · 1 excluded (2.0 KB)")) << record.summaryMessage;
    EXPECT_TRUE(f.sawToast("Backup complete: Docs · " + record.summaryMessage, false));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "backup",
                         "Left out by exclusions for \"Docs\" (1 item, 2.0 KB): source-Docs/rust/target/"));
}

TEST(StudioRuns, TheScheduleAsksItsConditionsOffTheGuiThread) {
    StudioFixture f;
    std::mutex mutex;
    std::vector<std::thread::id> askedOn;
    f.adjustServices = [&](BackupStudioServices& s) {
        s.evaluateConditions = [&](const BackupPlan& plan) {
            std::lock_guard lock(mutex);
            askedOn.push_back(std::this_thread::get_id());
            // The first due plan is held back, as on an untrusted network.
            if (plan.name == "Blocked")
                return PreFlightConditionResult{false, "Cafe", std::nullopt, false, "untrusted"};
            return PreFlightConditionResult{};
        };
    };
    BackupPlan blocked = f.makePlan("Blocked");
    blocked.schedule = BackupScheduleKind::hourly;
    BackupPlan due = f.makePlan("Due");
    due.schedule = BackupScheduleKind::hourly;
    f.store->savePlans({blocked, due});
    f.start();

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().planName, "Due");
    std::lock_guard lock(mutex);
    ASSERT_EQ(askedOn.size(), 2u);
    for (const auto& thread : askedOn) EXPECT_NE(thread, std::this_thread::get_id());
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
        {-5, 0}, {0, 0}, {1, gib}, {10, 10 * gib}, {(std::int64_t{1} << 33) - 1, max - gib + 1}, {std::int64_t{1} << 33, max}, {max, max},
    };
    for (const auto& [gb, bytes] : cases) EXPECT_EQ(BackupStudioViewModel::minimumFreeSpaceBytes(gb), bytes) << gb;
}

// An operation that sends nothing for a while (its server frozen, say) shows no rate rather than
// the last one; on a remote destination the banner says whom it waits for, and for how long at
// most. The first record after it takes the operation up again.
TEST(StudioRuns, AnOperationThatSendsNothingForAWhileShowsNoRateAndSaysWhatItWaitsFor) {
    struct Case {
        const char* name;
        bool remote;
    };
    const Case cases[] = {{"local folder", false}, {"SFTP server", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        BackupPlan plan = f.makePlan("Docs");
        if (c.remote) {
            plan.destination = BackupDestinationConfig{};
            plan.destination.kind = BackupDestinationKind::sftp;
            plan.destination.remoteHost = "127.0.0.1";
            plan.destination.remotePort = 1;
            plan.destination.remoteUsername = "me";
        }
        f.store->savePlans({plan});
        f.start();
        f.gate->close();
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.gate->waitForArrivals(1));
        f.clock.advance(BackupStudioViewModel::stallAfter - std::chrono::seconds(1));
        f.executor->runPending();
        EXPECT_FALSE(f.vm->liveProgress().isStalled());

        f.clock.advance(std::chrono::seconds(2));
        f.executor->runPending();
        const LiveBackupProgressState& progress = f.vm->liveProgress();
        EXPECT_TRUE(progress.isStalled());
        EXPECT_EQ(progress.bytesPerSecond(), 0);
        const std::string seconds = std::to_string(remoteAnswerTimeout().count());
        EXPECT_EQ(progress.stallNote(), c.remote ? std::optional("Waiting for 127.0.0.1 to answer (up to " + seconds +
                                                                 " s)")
                                                 : std::nullopt);
        if (c.remote)
            EXPECT_EQ(studioProgressBannerState(progress, VaelLanguage::en, progress.statusSince())->currentFile,
                      *progress.stallNote() + " · 00:00");

        f.vm->cancelActiveOperation();
        f.gate->open();
        ASSERT_TRUE(f.drainUntilIdle());
    }
}
