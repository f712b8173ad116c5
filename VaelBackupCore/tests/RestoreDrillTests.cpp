/*
 * Runs restore drills against a memory vault and checks their reports, their progress and what
 * they leave on disk. A test fills the vault by backing up a folder or by storing single files,
 * and the drill then restores a sample into a scratch folder and checks the restored files. Each
 * fixture has its own temporary folder, so a scratch folder found there comes from that fixture's
 * drill. Where a failure is wanted, the damage is done either to a file before the backup or to a
 * chunk in the vault afterwards, and the two cases fail in different ways. The last tests call the
 * sample selection directly on invented records and need no vault.
 */
#include "BackupErrorCapture.hpp"
#include "RestoreVaultSupport.hpp"

#include "Platform/ExtendedAttributes.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillEngine.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>

namespace vael {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The temporary stream closes at the end of its statement, so the content is on disk before the
// caller backs the file up.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void execute(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    // A failed ASSERT leaves this helper alone, not the test that called it; the failure is
    // recorded and the caller goes on.
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // On success message is still null, which sqlite3_free accepts as a call with nothing to do.
    sqlite3_free(message);
    sqlite3_close(db);
}

// A database whose pages still open but whose index no longer matches its table.
void makeDamagedDatabase(const fs::path& database) {
    // Fills the table with 200 rows, row-00001 to row-00200, whose text is stored twice: once in
    // the table and once as a key of the index.
    execute(database,
            "CREATE TABLE t(a TEXT); CREATE INDEX ta ON t(a);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
            "INSERT INTO t SELECT printf('row-%05d', i) FROM n;");
    // The index lives on its own pages; rewriting one key there leaves the table untouched.
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const auto tableRow = bytes.find("row-00100");
    // The table was created before the index, so the first match is taken as its row and the
    // second as the index key. If the first search found nothing, npos + 1 wraps to 0 and this one
    // finds nothing either, which the check below catches.
    const auto indexRow = bytes.find("row-00100", tableRow + 1);
    ASSERT_NE(indexRow, std::string::npos);
    // Skips the four characters of "row-", so the key row-00100 becomes row-99999. The length
    // stays the same, so the page layout is unharmed, but the key no longer matches its row.
    file.seekp(std::streamoff(indexRow + 4));
    file.write("99999", 5);
}

// Filters by the drill's own prefix, so other entries of the temporary folder do not count. An
// empty result after a drill means that it cleaned up.
std::vector<std::string> scratchFolders(const fs::path& temporary) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temporary)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(RestoreDrillEngine::scratchFolderPrefix)) out.push_back(name);
    }
    return out;
}

// Joins a source folder, an empty memory vault and drill options that point at a temporary folder
// of the fixture's own. Tests may change the vault's backend or the options before they call
// drill.
struct DrillFixture {
    TempDir source{"vael-drill-source"};
    TempDir temporary{"vael-drill-tmp"};
    test::TestVault vault =
        test::createVault(std::make_unique<MemoryRepositoryBackend>(std::make_shared<MemoryVault>()));
    RestoreDrillEngine::DrillOptions options;

    DrillFixture() { options.temporaryFolder = temporary.path(); }

    // Defaults to twelve files within the studio's byte budget, with no progress handler and a
    // stop token that is never triggered.
    RestoreDrillReport drill(const BackupSnapshotManifest& manifest, std::int64_t files = 12,
                             const BackupProgressHandler& onProgress = {}) {
        return RestoreDrillEngine::runFireDrill(manifest, *vault.backend, vault.sessionKey(), files,
                                                RestoreDrillEngine::studioBudgetBytes, onProgress, {}, options);
    }
};

// Throws when the path has no check, so a file left out of the sample fails the test with its
// name. The result refers into the report, which must outlive it.
const RestoreDrillFileCheck& checkOf(const RestoreDrillReport& report, const std::string& path) {
    for (const auto& check : report.fileChecks)
        if (check.relativePath == path) return check;
    throw std::runtime_error("no check for " + path);
}

TEST(RestoreDrill, ChecksDigestsAttributesAndDatabasesInAPrivateScratchFolder) {
    DrillFixture f;
    const fs::path root = f.source / "Data";
    fs::create_directories(root);
    execute(root / "good.sqlite", "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2);");
    makeDamagedDatabase(root / "bad.db");
    // Blanks at both ends of the name must survive backup, restore and the lookup in the report.
    writeFile(root / " notes .txt", "blank-edged name");
    writeFile(root / "tagged.txt", "with an attribute");
    const std::string tag = "kept";
    ASSERT_TRUE(platform::ExtendedAttributes::system().setValue(
        root / "tagged.txt", "label", std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size())));
    const auto manifest = test::backUp(f.vault, {root});

    std::optional<unsigned> scratchMode;
    // The scratch folder exists only while the drill runs, so its mode is read from inside the
    // progress callback. The optional stays empty if no folder was ever seen, and the comparison
    // below then fails too.
    const auto report = f.drill(manifest, 12, [&](const BackupProgressUpdate&) {
        for (const auto& name : scratchFolders(f.temporary.path())) {
            struct stat st {};
            ::stat((f.temporary / name).c_str(), &st);
            scratchMode = st.st_mode & 0777;
        }
    });
    // 0700 lets the owner alone into the folder that holds restored private files.
    EXPECT_EQ(scratchMode, 0700u);
    EXPECT_TRUE(scratchFolders(f.temporary.path()).empty());

    EXPECT_EQ(report.totalFilesInSnapshot, 4);
    // The limit of twelve is above the four files present, so the sample takes them all.
    EXPECT_EQ(report.filesTested, 4);
    EXPECT_EQ(report.sqliteDatabasesChecked, 2);
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.snapshotID, manifest.id);
    EXPECT_EQ(report.planID, manifest.planID);

    const auto& good = checkOf(report, "Data/good.sqlite");
    EXPECT_TRUE(good.passed());
    EXPECT_EQ(good.sqliteIntegrityPassed, true);

    const auto& bad = checkOf(report, "Data/bad.db");
    // The index was damaged before the backup, so the vault gives back exactly the bytes it was
    // given: digest and attributes match, and only the integrity check can tell that the database
    // is broken.
    EXPECT_TRUE(bad.sha256Verified);
    EXPECT_TRUE(bad.xattrsVerified);
    EXPECT_TRUE(bad.sqliteIntegrityChecked);
    // The value is optional, so this demands a check that ran and failed; an unset result would
    // not equal false.
    EXPECT_EQ(bad.sqliteIntegrityPassed, false);
    ASSERT_TRUE(bad.errorMessage);
    EXPECT_TRUE(bad.errorMessage->starts_with("SQLite PRAGMA integrity_check failed: ")) << *bad.errorMessage;

    EXPECT_TRUE(checkOf(report, "Data/ notes .txt").passed());
    const auto& tagged = checkOf(report, "Data/tagged.txt");
    EXPECT_TRUE(tagged.passed());
    EXPECT_FALSE(tagged.sqliteIntegrityChecked);
    // "with an attribute" is 17 bytes long; the attribute's own value is not part of the size.
    EXPECT_EQ(tagged.sizeBytes, 17);
}

// A sampled file the vault cannot give back fails its own check with the vault's error; the
// other files are still checked and the drill returns its failed report.
TEST(RestoreDrill, AFlippedByteFailsThatFilesCheckAndLeavesNoScratchFolder) {
    DrillFixture f;
    writeFile(f.source / "Data/a.bin", std::string(30'000, 'a') + "end");
    writeFile(f.source / "Data/b.txt", "still fine");
    const auto manifest = test::backUp(f.vault, {f.source / "Data"});
    const auto damaged = std::find_if(manifest.files.begin(), manifest.files.end(),
                                      [](const BackupFileRecord& r) { return r.relativePath == "Data/a.bin"; });
    // Damages the last chunk of a.bin in the vault, after the backup. The manifest still holds the
    // right digest and size, so the fault can show only when the chunk is read.
    test::flipByteInChunk(f.vault, damaged->chunks.back().sha256);
    const RestoreDrillReport report = f.drill(manifest);
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.filesTested, 2);
    const auto& bad = checkOf(report, "Data/a.bin");
    EXPECT_FALSE(bad.sha256Verified);
    // 30,000 letters and "end" make 30,003 bytes. The size is reported although the file could not
    // be restored.
    EXPECT_EQ(bad.sizeBytes, 30'003);
    ASSERT_TRUE(bad.errorMessage);
    // Opens the same chunk directly to learn which error the vault raises, then expects the report
    // to carry that text. The wording of the error is thus not fixed in this test.
    const BackupError error = test::backupErrorOf([&] {
        VaultAccess::openChunk(*f.vault.backend, damaged->chunks.back().sha256, f.vault.sessionKey());
    });
    EXPECT_EQ(*bad.errorMessage, error.englishText());
    EXPECT_TRUE(checkOf(report, "Data/b.txt").passed());
    EXPECT_TRUE(scratchFolders(f.temporary.path()).empty());
}

TEST(RestoreDrill, ASnapshotWithoutFilesPassesWithoutAScratchFolder) {
    DrillFixture f;
    // The source holds just an empty folder and a symbolic link to it. Neither counts as a file,
    // so there is nothing to sample.
    fs::create_directories(f.source / "Data/empty");
    fs::create_symlink("empty", f.source / "Data/link");
    const auto manifest = test::backUp(f.vault, {f.source / "Data"});
    const auto report = f.drill(manifest, 0);
    EXPECT_TRUE(report.passed);
    EXPECT_EQ(report.totalFilesInSnapshot, 0);
    EXPECT_EQ(report.filesTested, 0);
    EXPECT_TRUE(report.fileChecks.empty());
    // Even a drill with nothing to do reports a duration of at least 0.01 seconds, not zero.
    EXPECT_GE(report.durationSeconds, 0.01);
}

TEST(RestoreDrill, AFileWithoutARecordedDigestIsNotCountedVerified) {
    DrillFixture f;
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {test::storeFile(f.vault, "D/plain.txt", "no digest kept")};
    // storeFile leaves a restorable record; clearing its digest removes the one value the restored
    // bytes could be compared with. The check must then fail with a message instead of passing
    // unverified.
    manifest.files[0].sha256.clear();
    const auto report = f.drill(manifest);
    ASSERT_EQ(report.fileChecks.size(), 1u);
    EXPECT_FALSE(report.fileChecks[0].sha256Verified);
    EXPECT_FALSE(report.passed);
    EXPECT_TRUE(report.fileChecks[0].errorMessage);
}

// The restore is the first half of a drill's progress, with its own counts and the large file's
// bytes moving while it is written; the checks of the restored sample are the second, counting
// its files and bytes up to the whole.
TEST(RestoreDrill, ProgressCoversTheRestoreAndThenTheChecks) {
    DrillFixture f;
    // The fixed seed gives the same bytes on each run, so the large file has the same content
    // every time.
    std::mt19937 random(3);
    std::string large(400'000, '\0');
    for (char& c : large) c = char(random() & 0xff);
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.planName = "Plan";
    manifest.files = {test::storeFile(f.vault, "D/large.bin", large), test::storeFile(f.vault, "D/small.txt", "small")};
    // The 5 is the length of "small", making 400,005 bytes in all.
    const auto total = std::int64_t(large.size()) + 5;
    ManualClock clock;
    // Wraps the vault's backend so that reads take time on the manual clock. The old backend is
    // moved into the wrapper before the new pointer is assigned, so it stays alive inside it.
    f.vault.backend = std::make_unique<test::SlowReads>(std::move(f.vault.backend), clock, std::chrono::milliseconds(50));
    // The restore measures time on the same clock as the slowed reads, so its progress reports do
    // not depend on the speed of the machine.
    f.options.restoreEnvironment.clock = &clock;
    std::vector<BackupProgressUpdate> updates;
    const auto report = f.drill(manifest, 12, [&](const BackupProgressUpdate& u) { updates.push_back(u); });
    ASSERT_TRUE(report.passed);

    // The first verifying update splits the list in two: what comes before it belongs to the
    // restore, the rest to the checks.
    const auto checks = std::find_if(updates.begin(), updates.end(),
                                     [](const BackupProgressUpdate& u) { return u.phase == BackupPhase::verifying; });
    ASSERT_NE(checks, updates.end());
    // Three or more updates for two files mean the restore reports more often than once a file. It
    // also makes the step back to checks - 1 below valid.
    ASSERT_GE(checks - updates.begin(), 3);
    double fraction = 0;
    for (auto u = updates.begin(); u != checks; ++u) {
        EXPECT_EQ(u->phase, BackupPhase::restoring);
        EXPECT_EQ(u->planName, "Plan");
        EXPECT_EQ(u->totalFiles, 2);
        EXPECT_EQ(u->totalBytes, total);
        // Progress may stand still but not go back, and it stays within the first half until the
        // checks begin.
        EXPECT_GE(u->fractionCompleted, fraction);
        EXPECT_LE(u->fractionCompleted, 0.5);
        fraction = u->fractionCompleted;
    }
    EXPECT_EQ((checks - 1)->filesProcessed, 2);
    // The exact comparison works because 0.5 has an exact binary form.
    EXPECT_EQ((checks - 1)->fractionCompleted, 0.5);
    const BackupProgressUpdate& last = updates.back();
    EXPECT_EQ(last.phase, BackupPhase::verifying);
    EXPECT_EQ(last.currentFile, report.fileChecks.back().relativePath);
    // The checks count from the start again: the last update shows 2 files and 400,005 bytes, not
    // the sum of both halves.
    EXPECT_EQ(last.filesProcessed, 2);
    EXPECT_EQ(last.totalFiles, 2);
    EXPECT_EQ(last.bytesProcessed, total);
    EXPECT_EQ(last.totalBytes, total);
    EXPECT_EQ(last.fractionCompleted, 1.0);
}

TEST(RestoreDrill, ACancelledDrillRemovesItsScratchFolder) {
    DrillFixture f;
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {test::storeFile(f.vault, "D/a.txt", "a"), test::storeFile(f.vault, "D/b.txt", "b")};
    std::stop_source stop;
    // The first progress update asks for the stop, which places it inside the running drill
    // without a second thread or any timing. The drill has to leave by exception and still remove
    // its scratch folder.
    EXPECT_THROW(RestoreDrillEngine::runFireDrill(
                     manifest, *f.vault.backend, f.vault.sessionKey(), 12, 0,
                     [&](const BackupProgressUpdate&) { stop.request_stop(); }, stop.get_token(), f.options),
                 OperationCancelled);
    EXPECT_TRUE(scratchFolders(f.temporary.path()).empty());
}

// Sets only what the sample tests vary: path, size, age and whether there are attributes. The
// records have no chunks, as nothing is restored from them.
BackupFileRecord sampleRecord(const std::string& path, std::int64_t size, std::int64_t modified,
                              bool attributes = false) {
    BackupFileRecord record;
    record.relativePath = path;
    record.sizeBytes = size;
    record.modifiedAt = Date(std::chrono::seconds(modified));
    if (attributes) record.extendedAttributes = std::map<std::string, std::string>{{"k", "dg=="}};
    return record;
}

// Reduces records to their paths in the order chosen, so the comparisons below test the order of
// the sample and not just its members.
std::vector<std::string> pathsOf(const std::vector<BackupFileRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.relativePath);
    return out;
}

TEST(RestoreDrill, TheSampleTakesItsPassesInOrderWithinTheBudget) {
    const std::vector<BackupFileRecord> files{
        sampleRecord("R/a.db", 10, 100),          sampleRecord("R/b.sqlite", 10, 100),
        sampleRecord("R/c.sqlite3", 10, 100),     sampleRecord("R/new1.txt", 10, 500),
        sampleRecord("R/new2.txt", 10, 500),      sampleRecord("R/attr.bin", 10, 100, true),
        sampleRecord("R/huge.iso", 1'000'000, 100), sampleRecord("R/x.md", 10, 100),
    };
    struct Case {
        std::int64_t maxFiles;
        std::int64_t budget;
        std::vector<std::string> expected;
    };
    // With room for eight files the sample ends at seven: huge.iso alone is over the 65,536 bytes,
    // while the others take 70 together. new2.txt comes last because new1.txt already covers its
    // extension. Limits of 2 and 1 cut the same order off within the databases.
    const std::vector<Case> cases{
        // Two databases, the newest (the earlier of a tie), the attribute file, one per new
        // extension (huge.iso does not fit), then the spread.
        {8, 65'536, {"R/a.db", "R/b.sqlite", "R/new1.txt", "R/attr.bin", "R/c.sqlite3", "R/x.md", "R/new2.txt"}},
        {2, 65'536, {"R/a.db", "R/b.sqlite"}},
        {1, 65'536, {"R/a.db"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathsOf(RestoreDrillEngine::selectRepresentativeSample(files, c.maxFiles, c.budget)), c.expected);

    // A file larger than the budget allows is passed over, not taken first to end the sample;
    // when every file is, the smallest alone is restored.
    const std::vector<BackupFileRecord> big{sampleRecord("R/huge.iso", 1'000'000, 900), sampleRecord("R/s.txt", 10, 1)};
    EXPECT_EQ(pathsOf(RestoreDrillEngine::selectRepresentativeSample(big, 5, 65'536)),
              std::vector<std::string>{"R/s.txt"});
    // Both files are over the budget. The smaller b.iso is expected although a.iso is newer, so a
    // drill still has something to restore.
    const std::vector<BackupFileRecord> allBig{sampleRecord("R/a.iso", 3'000'000, 900),
                                               sampleRecord("R/b.iso", 2'000'000, 1)};
    EXPECT_EQ(pathsOf(RestoreDrillEngine::selectRepresentativeSample(allBig, 5, 65'536)),
              std::vector<std::string>{"R/b.iso"});
}

// A snapshot of 322 files whose newest is a 40 MiB video: the studio's drill restores its twelve
// files, small and large, within its budget, not the video alone.
TEST(RestoreDrill, TheSampleSpansSmallAndLargeFilesUpToItsLimits) {
    constexpr std::int64_t MiB = 1 << 20;
    std::vector<BackupFileRecord> files;
    // Each fortieth file is large: i = 0 gives 3 MiB, i = 40 gives 4 MiB, and so on to 10 MiB at i
    // = 280, eight files in all. The others run from 1 KiB to 97 KiB.
    for (int i = 0; i < 320; ++i) {
        // Sizes from 1 KiB to about 10 MiB, a few large files among many small ones.
        const std::int64_t size = i % 40 == 0 ? (i / 40 + 3) * MiB : 1024 * (1 + i % 97);
        // Later files are newer, from 100 to 419, yet all are older than the video added below at
        // 10,000.
        files.push_back(sampleRecord("Docs/f" + std::to_string(i) + ".txt", size, 100 + i));
    }
    files.push_back(sampleRecord("Movies/holiday.mov", 40 * MiB, 10'000));
    files.push_back(sampleRecord("Docs/tiny.md", 12, 50));

    const auto sample = RestoreDrillEngine::selectRepresentativeSample(files, RestoreDrillEngine::studioSampleFiles,
                                                                       RestoreDrillEngine::studioBudgetBytes);
    // The sample must use its full count of files, so passing over the video may not cost a place.
    EXPECT_EQ(std::int64_t(sample.size()), RestoreDrillEngine::studioSampleFiles);
    std::int64_t total = 0;
    std::int64_t largest = 0;
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (const auto& record : sample) {
        EXPECT_NE(record.relativePath, "Movies/holiday.mov");
        total += record.sizeBytes;
        largest = std::max(largest, record.sizeBytes);
        smallest = std::min(smallest, record.sizeBytes);
    }
    EXPECT_LE(total, RestoreDrillEngine::studioBudgetBytes);
    // Apart from the video, which is ruled out above, only the eight large files reach 3 MiB, so
    // one of them must be in the sample.
    EXPECT_GE(largest, 3 * MiB);
    // The small files end at 97 KiB and the large ones start at 3 MiB, so a size under 100 KiB
    // proves that a small file was taken as well.
    EXPECT_LT(smallest, 100 * 1024);
}

}  // namespace
}  // namespace vael
