/*
 * Runs the studio's care actions on real vaults in temporary folders: healing from a replica,
 * restore drills, audits, prunes, the recovery kit and local snapshots. A test usually puts its
 * plans in the store, starts the studio, calls the view model and drains until the work is done.
 * It then compares the toasts, the log and the reports with what lies in the store and on disk.
 * Where a test has to act while a drill is still under way, it closes the fixture's gate first and
 * opens it again afterwards.
 */
#include "StudioFixture.hpp"

#include "VaelBackupApp/Studio/VaultSheetsState.hpp"

#include "Platform/Desktop.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"

#include <sys/stat.h>

#include <functional>

using namespace vael;
using vael::test::readTextFile;
using vael::test::StudioFixture;

namespace {

// Stores a plan that copies itself to the folder "offsite" after a run, so one backup fills both
// the vault and its replica. It has to be called before the studio starts, as it writes to the
// store and not to the view model.
BackupPlan addPlanWithReplica(StudioFixture& f) {
    BackupPlan plan = f.makePlan("Docs");
    BackupDestinationConfig secondary;
    secondary.kind = BackupDestinationKind::localFolder;
    secondary.localPath = (f.dir / "offsite").string();
    plan.secondaryDestination = secondary;
    plan.autoReplicateToSecondary = true;
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    return plan;
}

// Needs a vault that has had a run: the directory iterator throws if there is no "chunks" folder.
// The order of the files is unspecified, so callers may take one of them but not count on which.
std::vector<std::filesystem::path> chunkFiles(const BackupPlan& plan) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(plan.destination.localPath) / "chunks"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

}  // namespace

TEST(StudioCare, HealRepairsALostChunkFromTheReplicaAndAuditsAgain) {
    StudioFixture f;
    const BackupPlan plan = addPlanWithReplica(f);
    // Has no secondary destination and is never run; the heal has to turn it away for want of a
    // replica.
    const BackupPlan plain = f.addPlan("Plain");
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runAutoHealFromSecondary(plain, done); }));
    EXPECT_TRUE(f.sawToast("Configure a Secondary 3-2-1 Offsite Destination first", true));

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runAutoHealFromSecondary(plan, done); }));
    EXPECT_TRUE(f.sawToast("Vault is already 100% healthy — no bit-rot repair needed.", false));
    ASSERT_TRUE(f.vm->lastSelfHealReport());
    EXPECT_EQ(f.vm->lastSelfHealReport()->totalRepairedObjects(), 0);

    const auto chunks = chunkFiles(plan);
    ASSERT_FALSE(chunks.empty());
    // Removed from the vault only. The replica got its copy when the run above replicated, so the
    // chunk can be brought back.
    std::filesystem::remove(chunks.front());
    // Called without a completion, so that the live progress can be read while the heal is still
    // under way; the drain then waits for its end.
    f.vm->runAutoHealFromSecondary(plan);
    EXPECT_EQ(f.vm->liveProgress().activePlanName(), "Docs · Auto-Heal");
    EXPECT_EQ(f.vm->liveProgress().phase(), BackupPhase::verifying);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_TRUE(f.sawToast("Auto-Healed 1 chunk & 0 snapshots from 3-2-1 replica!", false));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "heal", "Auto-healed 1 chunks & 0 snapshots for \"Docs\""));
    // The test starts no audit of its own, so this report comes from the heal, which checks the
    // vault again after its repair.
    ASSERT_TRUE(f.vm->lastVerifyReport());
    EXPECT_TRUE(f.vm->lastVerifyReport()->isHealthy());
    EXPECT_TRUE(std::filesystem::exists(chunks.front()));

    // Lost in both copies: the repair cannot be called a success.
    std::filesystem::remove(chunks.front());
    // The replica keeps a chunk under the same relative path as the vault: "chunks/..." taken from
    // the destination is looked up again below "offsite".
    std::filesystem::remove(f.dir / "offsite" / std::filesystem::relative(chunks.front(), plan.destination.localPath));
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runAutoHealFromSecondary(plan, done); }));
    EXPECT_TRUE(f.sawToast("Healed 0 objects; 1 chunk could not be recovered from replica.", true));
    // With nothing left to copy from, the audit after the heal still finds the chunk missing.
    EXPECT_FALSE(f.vm->lastVerifyReport()->isHealthy());
}

TEST(StudioCare, TheDrillIsRecordedOnThePlanWhateverItFinds) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    // Made but never stored; the drill refuses it by its mode, before it needs a vault or a stored
    // plan.
    BackupPlan mirror = f.makePlan("Mirror");
    mirror.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    f.start();

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runRestoreFireDrill(mirror, done); }));
    EXPECT_TRUE(f.sawToast("A mirror keeps its files as they are, in no vault", false));

    // No vault yet: the library's error, the plan untouched.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runRestoreFireDrill(plan, done); }));
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
    EXPECT_FALSE(f.vm->lastRestoreDrillReport());

    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    // Reading the vault sends no record: the banner says what the drill does meanwhile and counts
    // its time instead of standing at 0%.
    f.gate->close();
    // The count is a running total, so the wait below is for one more than it holds now. Read
    // after the drill had started, it could already include the drill's own arrival, and the wait
    // would be for a second one.
    const int opened = f.gate->arrivals();
    f.vm->runRestoreFireDrill(plan);
    EXPECT_EQ(f.vm->liveProgress().activePlanName(), "Docs · Fire-Drill");
    ASSERT_TRUE(f.gate->waitForArrivals(opened + 1));
    ASSERT_TRUE(f.drain([&] { return f.vm->liveProgress().currentFile() == "Reading the vault's snapshot list…"; }));
    EXPECT_TRUE(f.vm->liveProgress().statusSince());
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.vm->lastRestoreDrillReport());
    const RestoreDrillReport report = *f.vm->lastRestoreDrillReport();
    EXPECT_TRUE(report.passed);
    EXPECT_EQ(report.filesTested, 12);
    EXPECT_TRUE(f.sawToast("Fire-Drill PASSED: 12 files restored & SHA-256 verified (sandbox wiped).", false));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "drill", "Restore Fire-Drill PASSED for \"Docs\": 12 files verified"));
    const BackupPlan* stored = f.storedPlan(plan.id);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->lastRestoreDrillAt);
    // The plans file keeps times to its own precision.
    EXPECT_LT(std::chrono::abs(*stored->lastRestoreDrillAt - report.executedAt), std::chrono::seconds(1));
    EXPECT_EQ(stored->lastRestoreDrillPassed, true);
    // The result has to reach the plan the studio shows as well as the one in the store.
    EXPECT_EQ(f.vm->plans().front().lastRestoreDrillPassed, true);

    // A chunk gone: the drill fails, and the plan says so.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(plan.destination.localPath) / "chunks"))
        if (entry.is_regular_file()) std::filesystem::remove(entry.path());
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runRestoreFireDrill(plan, done); }));
    ASSERT_TRUE(f.toasts.back().second);
    // The pass recorded above has to be overwritten. An unset value would not equal false either,
    // so a failure that merely cleared the field would be caught here.
    EXPECT_EQ(f.storedPlan(plan.id)->lastRestoreDrillPassed, false);
    EXPECT_TRUE(f.logged(VaelLogLevel::error, "drill", "Restore Fire-Drill FAILED for \"Docs\": "));
}

// A mirror has no vault: every vault action says so instead of failing on it.
TEST(StudioCare, AMirrorIsNeverAuditedDrilledOrPruned) {
    using Action = std::function<void(BackupStudioViewModel&, const BackupPlan&, BackupStudioViewModel::Completion)>;
    // The lambdas bring calls of different shapes to one signature. The flag in the audit pair
    // picks the deep audit when true; in the prune pair true is the preview and false the real
    // prune.
    const std::vector<std::pair<std::string, Action>> actions{
        {"fast check", [](auto& vm, const auto& plan, auto done) { vm.runIntegrityVerification(plan, false, done); }},
        {"deep audit", [](auto& vm, const auto& plan, auto done) { vm.runIntegrityVerification(plan, true, done); }},
        {"auto-heal", [](auto& vm, const auto& plan, auto done) { vm.runAutoHealFromSecondary(plan, done); }},
        {"fire drill", [](auto& vm, const auto& plan, auto done) { vm.runRestoreFireDrill(plan, done); }},
        {"prune preview", [](auto& vm, const auto& plan, auto done) { vm.previewOrRunPrune(plan, true, done); }},
        {"prune", [](auto& vm, const auto& plan, auto done) { vm.previewOrRunPrune(plan, false, done); }},
    };
    StudioFixture f;
    BackupPlan mirror = f.makePlan("Mirror");
    mirror.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    // Gives the heal a secondary destination, so that it cannot stop at the message asking for one
    // and has to refuse because the plan is a mirror.
    mirror.secondaryDestination = mirror.destination;
    f.store->savePlans({mirror});
    f.start();
    for (const auto& entry : actions) {
        SCOPED_TRACE(entry.first);
        f.toasts.clear();
        const Action& action = entry.second;
        ASSERT_TRUE(f.drainCall([&](auto done) { action(*f.vm, mirror, done); }));
        ASSERT_EQ(f.toasts.size(), 1u);
        EXPECT_EQ(f.toasts.front(), std::make_pair(mirrorKeepsNoVaultText(VaelLanguage::en), false));
        // The prune has to refuse before it asks for confirmation, not after.
        EXPECT_TRUE(f.dialogs->alerts.empty());
    }
    EXPECT_FALSE(f.vm->lastVerifyReport());
    // No backup ran, so a destination folder could only have come from one of the refused actions.
    EXPECT_FALSE(std::filesystem::exists(mirror.destination.localPath));
}

TEST(StudioCare, TheRecoveryKitIsWrittenOwnerOnlyAndOpened) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.store->saveRecoveryKey("VAEL-TEST-KEY", plan.id);
    f.start();
    std::vector<platform::DesktopRequest> opened;
    // Takes the place of the desktop: the request is recorded and reported as handled, so nothing
    // really opens. It writes to a local vector and is therefore taken out again once the exports
    // are done.
    platform::setDesktopHandoffForTesting([&](const platform::DesktopRequest& request) {
        opened.push_back(request);
        return true;
    });

    // Cancelled: nothing.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->exportEmergencyRecoveryKit(plan, done); }));
    ASSERT_EQ(f.dialogs->panels.size(), 1u);
    EXPECT_EQ(f.dialogs->panels.front().proposedName, "vaelbackup-recovery-kit-docs.html");

    const std::filesystem::path kit = f.dir / "kit.html";
    f.dialogs->pathAnswers = {kit.string()};
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->exportEmergencyRecoveryKit(plan, done); }));
    platform::setDesktopHandoffForTesting(nullptr);
    ASSERT_TRUE(std::filesystem::exists(kit));
    struct stat info {};
    ASSERT_EQ(stat(kit.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 is read and write for the
    // owner alone, which matters because the file holds the recovery key in plain text.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(readTextFile(kit).find("VAEL-TEST-KEY"), std::string::npos);
    EXPECT_TRUE(f.sawToast("Saved Emergency Recovery Kit (QR HTML). Print and store offline!", false));
    // Counts both exports, so it also shows that the cancelled one opened nothing.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().kind, platform::DesktopRequest::Kind::open);
    EXPECT_EQ(opened.front().target, kit.string());
}

TEST(StudioCare, APlanWithoutARecoveryKeyIsOfferedNoKit) {
    for (const BackupPlanMode mode : {BackupPlanMode::encryptedVault, BackupPlanMode::mirrorCloneSafetyNet}) {
        StudioFixture f;
        BackupPlan plan = f.makePlan("Docs");
        plan.backupMode = mode;
        // Two ways to have no recovery key: a vault with encryption off, and a mirror with it on.
        // For the mirror the flag must not be enough to get a kit offered.
        plan.encryptionEnabled = mode == BackupPlanMode::mirrorCloneSafetyNet;
        f.store->savePlans({plan});
        f.start();
        // A path is ready to be given, so a missing file cannot be put down to a cancelled panel.
        f.dialogs->pathAnswers = {(f.dir / "kit.html").string()};
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->exportEmergencyRecoveryKit(plan, done); }));
        // Refused before a file is asked for or written.
        EXPECT_TRUE(f.dialogs->panels.empty());
        EXPECT_FALSE(std::filesystem::exists(f.dir / "kit.html"));
        EXPECT_TRUE(f.sawToast("\u201CDocs\u201D is not encrypted: it has no recovery key", true));
    }
}

TEST(StudioCare, RecoveryKitFileNames) {
    // Letters become lower case outside ASCII too, a space becomes a hyphen and punctuation is
    // dropped: "a/b..c" gives "abc". A name with nothing left falls back to "vault", so the file
    // name never ends in a bare hyphen.
    const std::pair<std::string, std::string> cases[] = {
        {"My Vault", "my-vault"}, {"Ünlü Kasa!", "ünlü-kasa"}, {"a/b..c", "abc"}, {"!!!", "vault"}, {"", "vault"},
        {"Ω 2", "ω-2"}};
    for (const auto& [name, slug] : cases) EXPECT_EQ(BackupStudioViewModel::recoveryKitSlug(name), slug) << name;
}

TEST(StudioCare, ALocalSnapshotRefreshesTheListEitherWay) {
    StudioFixture f;
    f.start();
    f.localSnapshots = {"vaelbackup-20261214-220000"};
    // A failure names what stood in the way.
    const struct {
        // The rows differ in the file system and in whether the btrfs tool is there. In the first
        // both are fine and the attempt itself fails, so the toast carries the tool's error. In
        // the third both are lacking, and the file system is named, since installing the tool
        // would not help.
        APFSSnapshotHelper::LocalSnapshotSupport support;
        const char* toast;
    } failures[] = {
        {{true, "btrfs", true},
         "Could not create a btrfs snapshot. No local btrfs snapshot of /: ERROR: cannot snapshot '/': Operation not "
         "permitted. A snapshot of a subvolume your user does not own needs administrator rights."},
        {{false, "ext4", true}, "Local snapshots need btrfs: / is on ext4."},
        {{false, "", false}, "Local snapshots need btrfs, and / is not on btrfs."},
        {{true, "btrfs", false}, "Local snapshots need the btrfs tool: install btrfs-progs."},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.toast);
        f.localSnapshotSupport = failure.support;
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->createLocalAPFSSnapshotNow(done); }));
        EXPECT_EQ(f.vm->toastMessage(), std::optional<std::string>(failure.toast));
        EXPECT_TRUE(f.vm->toastIsError());
        // The list is read again after a failure as well, and so is the support, which changes
        // from row to row.
        EXPECT_EQ(f.vm->apfsLocalSnapshots(), f.localSnapshots);
        EXPECT_EQ(f.vm->localSnapshotSupport(), failure.support);
    }

    f.localSnapshotSupport = {};

    f.createdLocalSnapshot = "vaelbackup-20261214-230000";
    // The list grows along with the new snapshot, so a view model still holding the earlier list
    // would fail the last check.
    f.localSnapshots.push_back(*f.createdLocalSnapshot);
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->createLocalAPFSSnapshotNow(done); }));
    EXPECT_TRUE(f.sawToast("Created instant local btrfs snapshot: vaelbackup-20261214-230000", false));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "apfs",
                         "Created local btrfs snapshot: /srv/.vaelbackup-snapshots/vaelbackup-20261214-230000"));
    EXPECT_EQ(f.vm->apfsLocalSnapshots(), f.localSnapshots);
}

// The snapshot action and a run that asks for a snapshot use the same service: the action for
// every plan's sources, the run for its own, whose manifest then names the snapshot.
TEST(StudioCare, TheSnapshotActionAndARunTakeTheSameLocalSnapshots) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    plan.createAPFSLocalSnapshot = true;
    // "Mail" does not ask for a snapshot with its runs, yet the action has to cover its folder
    // too.
    f.store->savePlans({plan, f.makePlan("Mail")});
    f.start();
    f.createdLocalSnapshot = "com.zantheron.vaelbackup.2026-12-14-230000";

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->createLocalAPFSSnapshotNow(done); }));
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    const std::vector<std::string> docs = plan.sourcePaths;
    const std::vector<std::string> both = {docs.front(), (f.dir / "source-Mail").string()};
    // One entry for each request, in order: first the action with the folders of both plans, then
    // the run with those of "Docs" alone.
    EXPECT_EQ(f.snapshotFolders, (std::vector<std::vector<std::string>>{both, docs}));
    ASSERT_EQ(f.vm->history().size(), 1u);
    LocalRepositoryBackend vault(plan.destination.localPath);
    // Reads the vault on disk with the stored passphrase, so the snapshot name is checked in the
    // saved manifest and not in the studio's memory.
    const LoadedVault loaded = BackupEngine().loadSnapshots(vault, f.store->loadVaultPassphrase(plan.id));
    ASSERT_EQ(loaded.snapshots.size(), 1u);
    EXPECT_EQ(loaded.snapshots.front().apfsSnapshotName, f.createdLocalSnapshot);
}

// A report of a plan's vault is shown under that plan only. Each way the selection moves away from
// the drilled and verified plan leaves no "Fire-Drill PASSED" under a plan that was never drilled,
// and a report that arrives after the selection moved is not shown under the new plan either.
TEST(StudioCare, ReportsAreShownOnlyUnderThePlanTheyBelongTo) {
    StudioFixture f;
    const BackupPlan docs = f.addPlan("Docs");
    const BackupPlan mail = f.addPlan("Mail");
    f.start();
    f.vm->runBackup(docs);
    ASSERT_TRUE(f.drainUntilIdle());
    // Counts how many of the five reports are set, from 0 to 5, so one number can show that all
    // are there or none.
    const auto reportsShown = [&] {
        return int(bool(f.vm->lastRestoreDrillReport())) + int(bool(f.vm->lastVerifyReport())) +
               int(bool(f.vm->lastPrunePlan())) + int(bool(f.vm->lastPruneResult())) +
               int(bool(f.vm->lastDryRunEstimate()));
    };
    const auto docsWithReports = [&] {
        f.vm->selectPlan(docs);
        ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runRestoreFireDrill(docs, done); }));
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runIntegrityVerification(docs, false, done); }));
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->previewOrRunPrune(docs, true, done); }));
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runDryRunEstimate(docs, done); }));
        // Four actions fill five reports: the drill, the audit and the estimate give one each, and
        // the prune preview sets both the prune plan and the prune result.
        ASSERT_EQ(reportsShown(), 5);
        ASSERT_TRUE(f.vm->lastRestoreDrillReport()->passed);
    };
    // A drill that ends after another plan was chosen.
    f.gate->close();
    const int openings = f.gate->arrivals();
    f.vm->runRestoreFireDrill(docs);
    // Kept and asserted only after the gate is open again; a failed assertion here would leave the
    // test with the drill still held.
    const bool drillWaits = f.gate->waitForArrivals(openings + 1);
    f.vm->selectPlan(mail);
    f.gate->open();
    ASSERT_TRUE(drillWaits);
    ASSERT_TRUE(f.drainUntilIdle());
    // Moving the selection hides the report but does not lose the result, which is still recorded
    // on "Docs".
    EXPECT_EQ(f.storedPlan(docs.id)->lastRestoreDrillPassed, true);
    EXPECT_FALSE(f.vm->lastRestoreDrillReport());

    struct Case {
        const char* what;
        std::function<void()> moveAway;
    };
    // Each case selects "Docs" again and fills its reports first, so the deletion has to come
    // last: the cases before it still need the plan and its vault.
    const Case cases[] = {
        {"saving a new plan",
         [&] {
             f.vm->beginCreatingNewPlan(std::nullopt, std::nullopt);
             f.vm->saveEditedPlan(*f.vm->editingPlan(), "", "", "");
         }},
        {"adopting a vault",
         [&] {
             // A copy of the vault: the vault of "Docs" itself is only offered to "Docs".
             BackupDestinationConfig copy = docs.destination;
             copy.localPath = (f.dir / "adopted-copy").string();
             std::filesystem::copy(docs.destination.localPath, copy.localPath,
                                   std::filesystem::copy_options::recursive);
             ASSERT_TRUE(f.drainCall([&](auto done) {
                 // This completion is handed an exception, which the wrapper drops to fit the
                 // drain. The checks after the move still require that another plan is selected.
                 f.vm->adoptExistingVault("Adopted", copy, "correct horse battery", "", "", "",
                                          [done](std::exception_ptr) { done(); });
             }));
         }},
        {"making the demo vault",
         [&] {
             // Takes no completion here, so the test waits for the studio to fall idle instead.
             f.vm->createDemoVault();
             ASSERT_TRUE(f.drainUntilIdle());
         }},
        {"deleting the selected plan", [&] { f.vm->deletePlan(docs); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        docsWithReports();
        c.moveAway();
        ASSERT_TRUE(f.vm->selectedPlan());
        // Without this, an action that cleared the reports but stayed on "Docs" would pass as a
        // move.
        EXPECT_NE(f.vm->selectedPlan()->id, docs.id);
        EXPECT_EQ(reportsShown(), 0);
    }
}
