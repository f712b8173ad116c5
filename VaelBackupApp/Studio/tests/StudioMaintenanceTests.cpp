/*
 * Drives the studio's view model through pinning, deleting, previewing, restoring and destination
 * tests, then checks the result both in what the user is shown and in the stored data. Most tests
 * make a plan, start the fixture and let one or more real backup runs fill the vault before they
 * act on it. An action is started on the view model and finishes only while the fixture drains, so
 * checks on its outcome come after a drain. Answers to dialogs are queued before the action that
 * may ask. Toasts, alerts and trashed files pile up in the fixture over a whole test, which is why
 * some steps clear the toasts or look at the last entry alone.
 */
#include "StudioFixture.hpp"

#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"

using namespace vael;
using vael::test::readTextFile;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

// Opens the vault anew on each call, with the secrets in the fixture's store and without going
// through the view model. A test can thus tell what was really stored from what the view model
// merely lists.
OpenedPlanVault openVault(StudioFixture& f, const BackupPlan& plan) {
    const StandardRepositoryOpener opener;
    return openPlanVault(plan, *f.store, opener);
}

// Runs the plan `runs` times and loads its snapshots into the view model.
void backUp(StudioFixture& f, const BackupPlan& plan, int runs = 1) {
    // Each run has to be idle before the next begins, since the view model refuses some work while
    // an operation is active.
    for (int i = 0; i < runs; ++i) {
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
    }
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(plan, done); }));
    // The list is held against this call's runs alone, so the helper fits a vault that has no
    // snapshots yet.
    ASSERT_EQ(f.vm->snapshots().size(), static_cast<std::size_t>(runs));
}

// Looks in the first snapshot listed and wants the whole path to match, source folder included. It
// opens the vault with the plan's secrets, so it has to be called before a test deletes them.
BackupFileRecord recordOf(StudioFixture& f, const BackupPlan& plan, const std::string& relativePath) {
    const OpenedPlanVault vault = openVault(f, plan);
    for (const BackupFileRecord& record : vault.openSnapshot(vault.snapshots.front().id).files)
        if (record.relativePath == relativePath) return record;
    // A fatal ASSERT needs a function returning void. This one returns a record, so the failure is
    // noted and an empty record handed back.
    ADD_FAILURE() << "no record " << relativePath;
    return {};
}

// Recorded paths begin with the last component of the source path: for a source /tmp/Docs, the
// file docs/note-1.txt is recorded as Docs/docs/note-1.txt. The source path must not end in a
// slash, or filename() gives an empty name.
std::string sourceRoot(const BackupPlan& plan) { return std::filesystem::path(plan.sourcePaths.front()).filename(); }

}  // namespace

// Goes through pin, refused delete and unpin on one snapshot. Each call is handed the entry as the
// list has it at that moment, so its pinned flag is the current one.
TEST(StudioMaintenance, PinningRewritesTheVaultAndTheListedEntry) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    const std::string id = f.vm->snapshots().front().id;

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->togglePinSnapshot(f.vm->snapshots().front(), plan, "milestone", done); }));
    EXPECT_TRUE(f.vm->snapshots().front().isPinned);
    EXPECT_EQ(f.vm->snapshots().front().note, "milestone");
    // Reopening the vault shows that the pin was written to it and not just set on the listed
    // entry.
    EXPECT_TRUE(openVault(f, plan).snapshots.front().isPinned);
    EXPECT_TRUE(f.sawToast("Snapshot pinned (protected from GFS pruning).", false));

    // A pinned snapshot is refused before any question is asked.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->deleteSingleSnapshot(f.vm->snapshots().front(), plan, done); }));
    EXPECT_TRUE(f.dialogs->alerts.empty());
    EXPECT_TRUE(f.sawToast("Unpin this milestone snapshot before deleting it.", true));

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->togglePinSnapshot(f.vm->snapshots().front(), plan, std::nullopt, done); }));
    EXPECT_FALSE(f.vm->snapshots().front().isPinned);
    EXPECT_FALSE(openVault(f, plan).snapshots.front().isPinned);
    EXPECT_TRUE(f.sawToast("Snapshot unpinned.", false));
    // Pinning and unpinning change the entry in place: after both it still goes by the id it had
    // at first.
    EXPECT_EQ(f.vm->snapshots().front().id, id);
}

// Fixes the order of two overlapping actions: the pin is held at the gate, the plan is deleted,
// and only then may the pin finish. Its late result must not put an entry back into the emptied
// list.
TEST(StudioMaintenance, APinOfASnapshotNoLongerListedLeavesTheListAlone) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    const SnapshotSummary snapshot = f.vm->snapshots().front();
    f.gate->close();
    // Counted after the gate closes and before the pin starts, so that the wait below can only be
    // met by a new arrival. With 3 arrivals so far, it waits for the 4th.
    const int arrived = f.gate->arrivals();
    f.vm->togglePinSnapshot(snapshot, plan, std::nullopt);
    ASSERT_TRUE(f.gate->waitForArrivals(arrived + 1));
    // The plan is deleted meanwhile, which empties the list.
    f.vm->deletePlan(plan);
    f.gate->open();
    // The pin itself still succeeds and says so; only the list is left as the deletion made it.
    ASSERT_TRUE(f.drain([&] { return f.sawToast("Snapshot pinned", false); }));
    EXPECT_TRUE(f.vm->snapshots().empty());
}

TEST(StudioMaintenance, DeletingAsksFirstAndReloadsTheList) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan, 2);
    // The list runs from newest to oldest, so with two runs front() is the second and back() the
    // first.
    const SnapshotSummary newest = f.vm->snapshots().front();
    const SnapshotSummary oldest = f.vm->snapshots().back();

    // Cancel, or the alert closed: nothing happens.
    for (const std::optional<std::size_t> answer : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
        // Answers are button indexes: 1 is Cancel in the button list checked below, and an empty
        // optional is an alert closed without choosing a button.
        f.dialogs->alertAnswers = {answer};
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->deleteSingleSnapshot(newest, plan, done); }));
        EXPECT_EQ(openVault(f, plan).snapshots.size(), 2u);
    }
    // Both refusals came from the dialog: each of the two calls did ask.
    ASSERT_EQ(f.dialogs->alerts.size(), 2u);
    EXPECT_EQ(f.dialogs->alerts.front().message, "Delete Snapshot " + newest.id + "?");
    EXPECT_EQ(f.dialogs->alerts.front().style, StudioAlert::Style::warning);
    EXPECT_EQ(f.dialogs->alerts.front().buttons, (std::vector<std::string>{"Delete Snapshot", "Cancel"}));

    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->deleteSingleSnapshot(newest, plan, done); }));
    EXPECT_TRUE(f.sawToast("Deleted snapshot & reclaimed ", false));
    ASSERT_EQ(f.vm->snapshots().size(), 1u);
    EXPECT_EQ(f.vm->snapshots().front().id, oldest.id);
    // With the newest snapshot gone, the selection has to rest on one that still exists.
    ASSERT_TRUE(f.vm->selectedSnapshot());
    EXPECT_EQ(f.vm->selectedSnapshot()->id, oldest.id);
    // The other snapshot still restores: no chunk it uses went.
    const BackupFileRecord record = recordOf(f, plan, sourceRoot(plan) + "/docs/note-3.txt");
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->previewFile(record, plan, done); }));
    ASSERT_TRUE(f.vm->previewPayload());
    EXPECT_TRUE(std::holds_alternative<SnapshotFilePreview::Text>(f.vm->previewPayload()->value));
}

TEST(StudioMaintenance, PreviewOpensTheSheetWithTextOrTheTooLargeCase) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Docs");
    // The limit is 4 MiB, 4 * 1024 * 1024 = 4,194,304 bytes, and it is inclusive: limit.log has
    // exactly that size and is previewed, big.log has one byte more and is not.
    writeTextFile(std::filesystem::path(plan.sourcePaths.front()) / "big.log", std::string(4'194'305, 'x'));
    writeTextFile(std::filesystem::path(plan.sourcePaths.front()) / "limit.log", std::string(4'194'304, 'y'));
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    f.start();
    backUp(f, plan);
    // Drops the toasts of the backup, so the check at the end covers the previews alone.
    f.toasts.clear();

    struct Case {
        std::string file;
        bool tooLarge;
    };
    for (const Case& c : {Case{"docs/note-1.txt", false}, Case{"limit.log", false}, Case{"big.log", true}}) {
        SCOPED_TRACE(c.file);
        const BackupFileRecord record = recordOf(f, plan, sourceRoot(plan) + "/" + c.file);
        f.vm->previewFile(record, plan);
        // The loading flag is up as soon as the call returns, before anything is drained, so the
        // wait below cannot end on a preview that has yet to start.
        EXPECT_TRUE(f.vm->isLoadingPreview());
        ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingPreview(); }));
        ASSERT_TRUE(f.vm->previewTargetRecord());
        EXPECT_EQ(f.vm->previewTargetRecord()->relativePath, record.relativePath);
        ASSERT_TRUE(f.vm->previewPayload());
        // get_if gives null when the payload holds another alternative, so the pointer itself
        // tells the two cases apart.
        const auto* large = std::get_if<SnapshotFilePreview::TooLarge>(&f.vm->previewPayload()->value);
        EXPECT_EQ(large != nullptr, c.tooLarge);
        if (large) {
            EXPECT_EQ(large->maxPreviewBytes, 4'194'304);
        }
    }
    // A file over the limit is an ordinary result with its own payload, not an error.
    for (const auto& [message, isError] : f.toasts) EXPECT_FALSE(isError) << message;
}

TEST(StudioMaintenance, AFailedPreviewKeepsTheFormerPreview) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    const BackupFileRecord first = recordOf(f, plan, sourceRoot(plan) + "/docs/note-1.txt");
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->previewFile(first, plan, done); }));
    // A copy taken now, to compare with what the view model holds after the failure.
    const auto payload = f.vm->previewPayload();

    // The passphrase has gone from the secret store.
    const BackupFileRecord second = recordOf(f, plan, sourceRoot(plan) + "/docs/note-2.txt");
    // Comes after the second record was read, because recordOf needs the same secrets to open the
    // vault.
    f.store->deleteAllSecrets(plan.id);
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->previewFile(second, plan, done); }));
    EXPECT_FALSE(f.vm->isLoadingPreview());
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
    // Record and payload stay a pair: had only the target moved on to note-2, the sheet would show
    // the text of note-1 under the wrong name.
    EXPECT_EQ(f.vm->previewTargetRecord()->relativePath, first.relativePath);
    EXPECT_EQ(f.vm->previewPayload(), payload);
}

TEST(StudioMaintenance, RestoreToOriginalPutsTheFilesBackAfterConfirmation) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    const std::filesystem::path note = std::filesystem::path(plan.sourcePaths.front()) / "docs" / "note-4.txt";
    const std::string original = readTextFile(note);
    writeTextFile(note, "changed");
    // note-4 was changed after the backup and note-5 was not, which the overwrite question further
    // down has to tell apart.
    const std::vector<std::string> paths{sourceRoot(plan) + "/docs/note-4.txt", sourceRoot(plan) + "/docs/note-5.txt"};

    // An empty selection asks nothing; a cancelled dialog does nothing.
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->restoreToOriginalLocation(f.vm->snapshots().front(), plan, {}, RestoreConflictPolicy::overwrite, done);
    }));
    EXPECT_TRUE(f.sawToast("Select at least one file to restore to its original path.", true));
    EXPECT_TRUE(f.dialogs->alerts.empty());
    f.dialogs->alertAnswers = {1};
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->restoreToOriginalLocation(f.vm->snapshots().front(), plan, paths, RestoreConflictPolicy::skipExisting, done);
    }));
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    EXPECT_EQ(f.dialogs->alerts.front().message, "Restore 2 Items to Original Location?");
    EXPECT_EQ(f.dialogs->alerts.front().informativeText,
              "Conflict policy: Skip Existing. Files are SHA-256 verified before moving into place.");
    EXPECT_EQ(readTextFile(note), "changed");
    EXPECT_FALSE(f.vm->liveProgress().isActive());

    // Overwrite names the file changed since the backup, and puts what it replaces in the trash.
    std::filesystem::last_write_time(note, std::filesystem::file_time_type::clock::now() + std::chrono::minutes(5));
    f.dialogs->alertAnswers = {0};
    bool restoring = false;
    // The restoring phase is over by the time the call has drained, so an observer notes it while
    // it lasts. The |= keeps the flag set through the later changes.
    const StudioObservation watch = f.vm->liveProgress().observe(
        [&] { restoring |= f.vm->liveProgress().isActive() && f.vm->liveProgress().phase() == BackupPhase::restoring; });
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->restoreToOriginalLocation(f.vm->snapshots().front(), plan, paths, RestoreConflictPolicy::overwrite, done);
    }));
    EXPECT_TRUE(restoring);
    ASSERT_EQ(f.dialogs->alerts.size(), 2u);
    const StudioAlert& question = f.dialogs->alerts.back();
    EXPECT_NE(question.informativeText.find("Conflict policy: Overwrite."), std::string::npos);
    // Both files exist and count as replaced, though only note-4 is named as changed since the
    // backup.
    EXPECT_NE(question.informativeText.find("2 items already there will be replaced"), std::string::npos);
    EXPECT_NE(question.informativeText.find("Changed on disk since this version was backed up:\n  " + note.string()),
              std::string::npos)
        << question.informativeText;
    EXPECT_EQ(question.informativeText.find("note-5.txt"), std::string::npos) << question.informativeText;
    // The default is button 1, the one that cancelled above, so overwriting takes a deliberate
    // choice.
    EXPECT_EQ(question.defaultButton, 1u);
    EXPECT_EQ(readTextFile(note), original);
    ASSERT_TRUE(f.vm->lastRestoreReport());
    EXPECT_EQ(f.vm->lastRestoreReport()->filesRestored, 2);
    EXPECT_TRUE(f.sawToast("Restored 2 verified files to original location. 2 replaced items moved to the trash.",
                           false));
    ASSERT_EQ(f.trashed.size(), 2u);
    // What was replaced is found by its new name: note-4.txt becomes "note-4 (replaced 1).txt".
    const auto changed = std::find_if(f.trashed.begin(), f.trashed.end(),
                                      [&](const auto& item) { return item.second.filename() == "note-4 (replaced 1).txt"; });
    ASSERT_NE(changed, f.trashed.end());
    EXPECT_EQ(readTextFile(changed->second), "changed");
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "restore", "moved to the trash: " + note.string()));

    // Where the trash refuses, what was replaced stays beside the restored file.
    writeTextFile(note, "changed again");
    f.trashRefuses = true;
    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->restoreToOriginalLocation(f.vm->snapshots().front(), plan, {paths.front()},
                                        RestoreConflictPolicy::overwrite, done);
    }));
    EXPECT_EQ(readTextFile(note), original);
    // The number is 1 again because the file replaced earlier under this name has left the folder
    // for the trash.
    EXPECT_EQ(readTextFile(note.parent_path() / "note-4 (replaced 1).txt"), "changed again");
    EXPECT_TRUE(f.sawToast("1 replaced item kept beside the restored ones", false));
}

// A folder of the source that is now a link is never restored through: the restore names what it
// left out in an error toast and its log, and the folder the link points to stays as it was.
TEST(StudioMaintenance, RestoreToOriginalSaysWhatItLeftOutBehindALink) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    const std::filesystem::path docs = std::filesystem::path(plan.sourcePaths.front()) / "docs";
    // Two levels above docs, so the folder lies beside the source and outside it.
    const std::filesystem::path elsewhere = docs.parent_path().parent_path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::remove_all(docs);
    std::filesystem::create_directory_symlink(elsewhere, docs);

    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->restoreToOriginalLocation(f.vm->snapshots().front(), plan, {sourceRoot(plan) + "/docs/note-4.txt"},
                                        RestoreConflictPolicy::overwrite, done);
    }));
    // A restore that followed the link would have left note-4.txt here.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    ASSERT_TRUE(f.vm->lastRestoreReport());
    // Leaving an item out does not abort the restore: a report is still made, and the item counts
    // as skipped.
    EXPECT_EQ(f.vm->lastRestoreReport()->filesRestored, 0);
    EXPECT_EQ(f.vm->lastRestoreReport()->filesSkipped, 1);
    EXPECT_TRUE(f.sawToast("Restored 0 verified files. 1 item was not restored. See the log.", true));
}

TEST(StudioMaintenance, RestoreToOriginalWaitsForNoOperationAndFailsCleanly) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    const SnapshotSummary snapshot = f.vm->snapshots().front();
    const std::vector<std::string> paths{sourceRoot(plan) + "/docs/note-4.txt"};

    // While a backup runs, nothing is asked and nothing restored.
    f.gate->close();
    // The gate keeps the backup unfinished, so the restore below is sure to meet a running
    // operation.
    const int arrived = f.gate->arrivals();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(arrived + 1));
    // This answer would confirm the restore, so an empty alert list shows that the refusal came
    // before the question. As nothing uses it up, it is still queued for the restore further down.
    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->restoreToOriginalLocation(snapshot, plan, paths, RestoreConflictPolicy::overwrite, done);
    }));
    EXPECT_TRUE(f.sawToast("Another operation is currently active.", true));
    EXPECT_TRUE(f.dialogs->alerts.empty());
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());

    // Without the passphrase: the library's error, the progress finished, no report.
    f.store->deleteAllSecrets(plan.id);
    // Leaves only toasts of the failing restore, so the last one is its own.
    f.toasts.clear();
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->restoreToOriginalLocation(snapshot, plan, paths, RestoreConflictPolicy::overwrite, done);
    }));
    EXPECT_FALSE(f.vm->liveProgress().isActive());
    EXPECT_FALSE(f.vm->lastRestoreReport());
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
}

TEST(StudioMaintenance, DestinationTestReportsTheVaultOrTheFailure) {
    StudioFixture f;
    BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    f.vm->testConnection(plan, std::nullopt);
    // The message is absent until the test's result has been drained, which makes its presence a
    // sound signal to wait for.
    EXPECT_FALSE(f.vm->lastConnectionTestMessage());
    ASSERT_TRUE(f.drain([&] { return f.vm->lastConnectionTestMessage().has_value(); }));
    ASSERT_FALSE(f.toasts.empty());
    // Success puts a check mark before the message in the toast; a failure, as below, shows the
    // bare message and is flagged as an error.
    EXPECT_EQ(f.toasts.back(), std::make_pair("✅ " + *f.vm->lastConnectionTestMessage(), false));

    // A drive that is not connected.
    plan.destination.kind = BackupDestinationKind::externalDrive;
    // With no path left, the volume's id and name are all there is to find the drive by.
    plan.destination.localPath.clear();
    plan.destination.volumeUUID = "DEAD-BEEF";
    plan.destination.volumeName = "Gone";
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->testConnection(plan, "", done); }));
    ASSERT_TRUE(f.vm->lastConnectionTestMessage());
    EXPECT_EQ(f.toasts.back(), std::make_pair(*f.vm->lastConnectionTestMessage(), true));
}

// A remote destination that cannot be used is one sentence naming the host and what to do, in
// the window's language: the real store is asked, on a port where nothing listens, and with no
// secret saved.
TEST(StudioMaintenance, ARemoteDestinationThatCannotBeUsedSaysWhatToDo) {
    StudioFixture f;
    BackupPlan sftp = f.addPlan("Docs");
    sftp.destination = BackupDestinationConfig{};
    sftp.destination.kind = BackupDestinationKind::sftp;
    sftp.destination.remoteHost = "127.0.0.1";
    sftp.destination.remotePort = 1;
    sftp.destination.remoteUsername = "me";
    sftp.destination.remotePrivateKeyPath = "/nonexistent/key";
    // Copied from the other plan, so only the destination differs, and that is reset first to keep
    // no SFTP field.
    BackupPlan s3 = sftp;
    s3.destination = BackupDestinationConfig{};
    s3.destination.kind = BackupDestinationKind::s3Compatible;
    s3.destination.endpointURL = "http://127.0.0.1:1";
    s3.destination.bucket = "b";
    s3.destination.accessKeyID = "AK";
    f.start();
    // The plans are held by reference, so both must outlive the table; each is tested in two
    // languages.
    const struct {
        const BackupPlan& plan;
        VaelLanguage language;
        std::string says;
    } cases[] = {
        {sftp, VaelLanguage::en, "Cannot reach 127.0.0.1:1 \u2014 check the host and your network."},
        {sftp, VaelLanguage::tr, "127.0.0.1:1 adresine ulaşılamıyor \u2014 sunucu adresini ve ağ bağlantınızı kontrol edin."},
        {s3, VaelLanguage::en, "No password or key saved for this plan \u2014 open the plan and add one."},
        {s3, VaelLanguage::tr, "Bu plan için kayıtlı parola veya anahtar yok \u2014 planı açıp ekleyin."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // Set before the test starts, since the message is expected in the language chosen at that
        // point.
        f.vm->setLanguage(c.language);
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->testConnection(c.plan, std::nullopt, done); }));
        EXPECT_EQ(f.vm->lastConnectionTestMessage(), c.says);
        ASSERT_FALSE(f.toasts.empty());
        // Nothing listens at the S3 endpoint either, yet the sentence is about the missing key:
        // the lack of a secret is reported ahead of the unreachable host.
        EXPECT_EQ(f.toasts.back(), std::make_pair(c.says, true));
    }
}

TEST(StudioMaintenance, AVaultLockedByAnotherProgramRefusesChangesAndKeepsTheList) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan, 2);
    // A copy, so the comparison at the end is with the list as it was before the refused changes.
    const auto before = f.vm->snapshots();
    // Another program (the command line's run) holds the vault.
    const StandardRepositoryOpener opener;
    // A separate repository handle plays the other program. The text given to acquireLock is what
    // the error must show as the holder.
    const auto holder = opener.open(plan, std::nullopt);
    holder->acquireLock("vaelbackup run");

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->togglePinSnapshot(before.front(), plan, std::nullopt, done); }));
    ASSERT_FALSE(f.toasts.empty());
    EXPECT_TRUE(f.toasts.back().second);
    // The library's lock error, naming the holder.
    EXPECT_NE(f.toasts.back().first.find("vaelbackup run"), std::string::npos) << f.toasts.back().first;
    // With the deletion confirmed in advance, a cancelled dialog cannot be what keeps the
    // snapshot.
    f.dialogs->alertAnswers = {0};
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->deleteSingleSnapshot(before.back(), plan, done); }));
    EXPECT_TRUE(f.toasts.back().second);
    EXPECT_EQ(f.vm->snapshots(), before);
    // Opening the vault to read works while the lock is still held; only the changes are refused.
    EXPECT_EQ(openVault(f, plan).snapshots.size(), 2u);
    EXPECT_FALSE(openVault(f, plan).snapshots.front().isPinned);
    holder->releaseLock();
}
