/*
 * Checks what the studio's view model reports from a plan's snapshots: a file's revisions, line
 * diffs between two of them, vault analytics and the savings figures. The tests run real backups
 * into a local vault through StudioFixture, load the resulting snapshots, then request a result
 * and run the main queue by hand until its completion is called. Order matters: the view model
 * exists only after start(), and file histories and analytics draw on the snapshots loaded last.
 * One test also closes the fixture's gate to keep a backup unfinished while analytics are
 * computed.
 */
#include "StudioFixture.hpp"

#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/TimeTravelState.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <thread>

using namespace vael;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

// Paths inside a snapshot begin with the last component of the source folder, not its full path.
// For the plan "Docs" this gives "source-Docs", so a file is looked up as
// "source-Docs/docs/story.txt".
std::string rootOf(const BackupPlan& plan) { return std::filesystem::path(plan.sourcePaths.front()).filename(); }

// Backs the plan up once per content of docs/story.txt (and the binary file), oldest first,
// and loads the snapshots.
void backUpRevisions(StudioFixture& f, const BackupPlan& plan, const std::vector<std::string>& contents) {
    const std::filesystem::path source = plan.sourcePaths.front();
    for (const std::string& content : contents) {
        writeTextFile(source / "docs" / "story.txt", content);
        // The explicit length 3 keeps the leading NUL byte, at which a plain C string would end.
        // The revision's text follows it, so blob.dat changes exactly when story.txt does.
        writeTextFile(source / "docs" / "blob.dat", std::string("\0\1\2", 3) + content);
        // Snapshots are dated by the system clock to the second: one second apart keeps their order.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
    }
    // A failed ASSERT here or in the loop leaves only this helper, and the calling test goes on;
    // the callers' own checks on snapshots and payloads then catch it.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(plan, done); }));
}

struct DiffResult {
    std::vector<TextDiffLine> lines;
    std::optional<std::string> error;
};

// Turns the asynchronous diff into a plain call by running the main queue until the callback has
// stored its result. The check is EXPECT because ASSERT cannot be used in a function that returns
// a value. The callback copies `done`, since it may run after the lambda holding that parameter
// has returned.
DiffResult diff(StudioFixture& f, const BackupPlan& plan, const FileVersionEntry& older, const FileVersionEntry& newer) {
    DiffResult result;
    EXPECT_TRUE(f.drainCall([&](auto done) {
        f.vm->loadLineDiffBetweenVersions(plan, older, newer,
                                          [&, done](std::vector<TextDiffLine> lines, std::optional<std::string> error) {
                                              result = {std::move(lines), std::move(error)};
                                              done();
                                          });
    }));
    return result;
}

}  // namespace

TEST(StudioFileHistory, RevisionsAreContentChangesAndDiffLineByLine) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.vm->selectPlan(plan);
    backUpRevisions(f, plan, {"one\ntwo\n", "one\ntwo\n", "one\nthree\n", "one\ntwo\n"});
    ASSERT_EQ(f.vm->snapshots().size(), 4u);

    const std::string path = rootOf(plan) + "/docs/story.txt";
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->openFileVersionHistory(path, plan, done); }));
    ASSERT_TRUE(f.vm->versionHistoryPayload());
    // A copy, because opening the history of blob.dat below replaces the view model's payload
    // while these versions are still needed for the last diff.
    const VersionHistorySheetPayload payload = *f.vm->versionHistoryPayload();
    EXPECT_EQ(payload.id, plan.id.string() + ":" + path);
    EXPECT_EQ(payload.plan.id, plan.id);
    // Unchanged content is no revision; a change back is one.
    ASSERT_EQ(payload.versions.size(), 3u);
    // Snapshots and versions both run newest first. From newest to oldest the contents are two,
    // three, two, two; the last pair is one revision, shown by its oldest snapshot. The versions
    // therefore map to snapshots 0, 1 and 3, and snapshot 2 is skipped.
    EXPECT_EQ(payload.versions[0].snapshotID, f.vm->snapshots()[0].id);
    EXPECT_EQ(payload.versions[1].snapshotID, f.vm->snapshots()[1].id);
    EXPECT_EQ(payload.versions[2].snapshotID, f.vm->snapshots()[3].id);

    // The older version goes first: index 2 holds "two" and index 1 holds "three", so "two" counts
    // as removed and "three" as added. Swapping the arguments would reverse both kinds.
    const DiffResult lines = diff(f, plan, payload.versions[2], payload.versions[1]);
    ASSERT_FALSE(lines.error) << *lines.error;
    std::vector<std::pair<TextDiffLineKind, std::string>> kinds;
    for (const TextDiffLine& line : lines.lines) kinds.emplace_back(line.kind, line.text);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), std::make_pair(TextDiffLineKind::removed, std::string("two"))),
              kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), std::make_pair(TextDiffLineKind::added, std::string("three"))),
              kinds.end());

    // Binary content has no line diff.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->openFileVersionHistory(rootOf(plan) + "/docs/blob.dat", plan, done); }));
    const auto& blobs = f.vm->versionHistoryPayload()->versions;
    ASSERT_GE(blobs.size(), 2u);
    const DiffResult binary = diff(f, plan, blobs[1], blobs[0]);
    ASSERT_TRUE(binary.error);
    EXPECT_EQ(*binary.error, "Storage I/O error: Line-by-line diff is available for UTF-8 text and source code files.");

    // Without the passphrase the library's text comes back, and nothing else changes.
    const auto before = f.vm->versionHistoryPayload()->id;
    f.store->deleteAllSecrets(plan.id);
    const DiffResult locked = diff(f, plan, payload.versions[2], payload.versions[1]);
    ASSERT_TRUE(locked.error);
    EXPECT_TRUE(locked.lines.empty());
    EXPECT_EQ(f.vm->versionHistoryPayload()->id, before);
}

TEST(StudioFileHistory, NoRevisionsLeavesTheSheetAsItWas) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    const BackupPlan other = f.addPlan("Other");
    f.start();
    f.vm->selectPlan(plan);
    backUpRevisions(f, plan, {"one\n"});
    const std::string path = rootOf(plan) + "/docs/story.txt";
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->openFileVersionHistory(path, plan, done); }));
    ASSERT_TRUE(f.vm->versionHistoryPayload());
    // The id joins plan id and path, and each case below differs from it in one or the other, so a
    // sheet wrongly opened for any of them would change it.
    const std::string shown = f.vm->versionHistoryPayload()->id;

    struct Case {
        std::string why;
        std::string path;
        BackupPlan plan;
    };
    for (const Case& c : {Case{"a missing file", rootOf(plan) + "/docs/none.txt", plan},
                          Case{"a folder", rootOf(plan) + "/docs", plan},
                          // The loaded snapshots are not this plan's.
                          Case{"another plan", path, other}}) {
        SCOPED_TRACE(c.why);
        // The cases expect the same message, so without clearing, the toast of an earlier case
        // would satisfy the check for a later one.
        f.toasts.clear();
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->openFileVersionHistory(c.path, c.plan, done); }));
        EXPECT_TRUE(f.sawToast("No historical revisions found for this file.", true));
        EXPECT_EQ(f.vm->versionHistoryPayload()->id, shown);
    }
}

TEST(StudioAnalytics, ReportsTheLoadedSnapshotsAndLeavesARunAlone) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->computeVaultAnalytics(done); }));
    ASSERT_TRUE(f.vm->vaultAnalytics());
    EXPECT_EQ(f.vm->vaultAnalytics()->totalSnapshots, 0);
    EXPECT_TRUE(f.vm->vaultAnalytics()->topFolders.empty());

    f.vm->selectPlan(plan);
    backUpRevisions(f, plan, {"one\n", "two\n"});
    // While a run is held, the analytics neither wait for it nor touch its progress.
    f.gate->onlyPlan = "Docs";
    f.gate->close();
    // The gate has already counted the openings of the earlier backups, so the wait is for one
    // more than this number and not for a fixed count.
    const int arrived = f.gate->arrivals();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.gate->waitForArrivals(arrived + 1));
    // The held run is past the gate's name check and waits for open(), so it stays held. Later
    // openings for "Docs" no longer match the name and go straight through. Changing the name
    // before the arrival would let the run through too.
    f.gate->onlyPlan = "nobody";
    // Two requests in flight: the newer one's report is kept.
    f.vm->computeVaultAnalytics();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->computeVaultAnalytics(done); }));
    EXPECT_TRUE(f.vm->liveProgress().isActive());
    EXPECT_EQ(f.vm->liveProgress().activePlanName(), "Docs");
    ASSERT_TRUE(f.vm->vaultAnalytics());
    // Two, not three: the held run has not produced its snapshot yet.
    EXPECT_EQ(f.vm->vaultAnalytics()->totalSnapshots, 2);
    EXPECT_FALSE(f.vm->vaultAnalytics()->topExtensions.empty());
    f.gate->open();
    ASSERT_TRUE(f.drainUntilIdle());
}

// One savings figure: the dashboard and the snapshot's line give the same percent for the plan's
// latest snapshot, and the analytics, over every snapshot, say so in their title.
TEST(StudioAnalytics, TheSavingsFiguresShareOneDefinitionAndSayWhatTheyAreTakenOver) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.vm->selectPlan(plan);
    backUpRevisions(f, plan, {"same\n", "same\n"});
    ASSERT_EQ(f.vm->snapshots().size(), 2u);
    const SnapshotSummary& newest = f.vm->snapshots().front();
    const std::string perSnapshot = savingsPercentText(newest.dedupSavingsPercent, VaelLanguage::en);
    const auto tiles = dashboardTiles(f.vm->healthSummary(), f.vm->plans(), 0, 0, VaelLanguage::en);
    // With a single plan, the dashboard's figure over latest snapshots covers just this one
    // snapshot, so both texts must match exactly.
    EXPECT_EQ(tiles[2].subtitle, perSnapshot + " saved in the latest snapshots");
    EXPECT_EQ(snapshotSizeLine(newest.totalLogicalBytes, newest.dedupSavingsPercent, VaelLanguage::en),
              "Logical: " + VaelByteFormatter::format(newest.totalLogicalBytes) + " · Saved in this snapshot: " +
                  perSnapshot);

    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->computeVaultAnalytics(done); }));
    ASSERT_TRUE(f.vm->vaultAnalytics());
    const auto overall = analyticsTiles(*f.vm->vaultAnalytics(), VaelLanguage::en)[2];
    EXPECT_EQ(overall.title, "Saved Across All Snaps");
    // The same content twice: about half of it was not stored again.
    EXPECT_EQ(overall.value, savingsPercentText(f.vm->vaultAnalytics()->overallDedupRatio(), VaelLanguage::en));
    // The ratio is on a percent scale. Two backups of unchanged files count their bytes twice but
    // store them about once, which gives nearly 50; the bound of 45 leaves some room below that.
    EXPECT_GE(f.vm->vaultAnalytics()->overallDedupRatio(), 45.0);
}

// Only UTF-8 text of at most 4 MiB is compared line by line; an image, by its extension, or a
// larger file gets the library's refusal as the sheet's error text.
TEST(StudioFileHistory, OnlySmallTextHasALineDiff) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    f.vm->selectPlan(plan);
    struct Case {
        std::string name;
        std::size_t bytes;
        bool compared;
    };
    // The limit is 4 * 1024 * 1024 = 4194304 bytes, tested exactly and one byte above. The png
    // holds plain ASCII letters, so only its extension can cause the refusal.
    const Case cases[] = {
        {"at-limit.txt", 4194304, true}, {"over-limit.txt", 4194305, false}, {"photo.png", 64, false}};
    const std::filesystem::path source = plan.sourcePaths.front();
    for (const char last : {'x', 'y'}) {
        for (const Case& c : cases) {
            std::string text(c.bytes, 'a');
            // Lines are 79 letters and a newline. Replacing the last byte keeps the size, so
            // at-limit.txt stays on the limit, and makes the two backups differ in the final line
            // only: 4194304 leaves 64 bytes after the last full line.
            for (std::size_t i = 79; i < text.size(); i += 80) text[i] = '\n';
            text.back() = last;
            writeTextFile(source / "docs" / c.name, text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
    }
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(plan, done); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = rootOf(plan) + "/docs/" + c.name;
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->openFileVersionHistory(path, plan, done); }));
        const std::vector<FileVersionEntry> versions = f.vm->versionHistoryPayload()->versions;
        ASSERT_EQ(versions.size(), 2u);
        const DiffResult result = diff(f, plan, versions[1], versions[0]);
        if (c.compared) {
            // The streamed text is evaluated only when the expectation fails, so the empty error
            // is not dereferenced on success.
            EXPECT_FALSE(result.error) << *result.error;
            EXPECT_FALSE(result.lines.empty());
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(*result.error,
                      "Storage I/O error: Line-by-line diff is available for UTF-8 text and source code files.");
        }
    }
}
