/*
 * Proves that a snapshot can be restored by restoring a small sample of its files into a private
 * scratch folder and checking each result. runFireDrill picks the sample with
 * selectRepresentativeSample, runs the restore, then compares every restored file with its
 * manifest record: digest, extended attributes and, for SQLite databases, an integrity check. A
 * file the restore reports as failed becomes a failed check, while a cancellation or an error
 * thrown by the restore ends the drill. The scratch folder must outlive the checks and is removed
 * when the drill returns or throws.
 */
#include "VaelBackupCore/Maintenance/RestoreDrillEngine.hpp"

#include "VaelBackupCore/BackupError.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelBackupCore/Vault/ThroughputWindow.hpp"
#include "Platform/FileIO.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace vael::RestoreDrillEngine {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> databaseExtensions{"sqlite", "sqlite3", "db"};
constexpr std::array<std::uint8_t, 16> sqliteHeader{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                    'o', 'r', 'm', 'a', 't', ' ', '3', 0};
constexpr std::size_t readBlockBytes = 65'536;
// How many databases the first pass of the sample may take; later passes can still add more.
constexpr int databasePassLimit = 2;


struct StreamedDigest {
    std::string hex;
    std::int64_t bytes = 0;
};

// A file that cannot be opened hashes as empty; a failed read ends the digest where it stands.
// `onRead` hears of each block's size as it is hashed.
StreamedDigest computeStreamingSHA256(platform::FileSystem& fileSystem, const fs::path& file,
                                      const std::function<void(std::int64_t)>& onRead) {
    std::unique_ptr<platform::ReadableFile> in;
    try {
        in = fileSystem.openForReading(file, {.noFollow = true});
    } catch (const std::system_error&) {
        // The empty digest cannot equal a recorded one, so the file fails its check instead of
        // ending the drill.
        return {};
    }
    Sha256Hasher hasher;
    StreamedDigest out;
    std::vector<std::uint8_t> block(readBlockBytes);
    try {
        for (;;) {
            const std::size_t got = in->read(block);
            hasher.update(ByteView(block.data(), got));
            out.bytes += std::int64_t(got);
            onRead(std::int64_t(got));
            // A block that is not filled is taken as the end of the file: 150,000 bytes come as
            // 65,536, 65,536 and 18,928. A file of exactly 65,536 bytes needs a second read, which
            // gives 0.
            if (got < block.size()) break;
        }
    } catch (const std::system_error&) {
    }
    out.hex = hasher.finalHex();
    return out;
}

// Goes by content, so a database under any name is recognised. The comparison covers both lengths,
// so a file shorter than the header does not match.
bool hasSQLiteMagicHeader(platform::FileSystem& fileSystem, const fs::path& file) {
    const auto head = platform::readFileHead(fileSystem, file, sqliteHeader.size(), {.noFollow = true});
    return head && std::equal(head->begin(), head->end(), sqliteHeader.begin(), sqliteHeader.end());
}

// Every recorded attribute is on the file with the same value; extra ones are allowed.
bool allKeysPresent(const MacOSMetadataHelper::AttributeMap& present, const MacOSMetadataHelper::AttributeMap& recorded) {
    return std::all_of(recorded.begin(), recorded.end(), [&](const auto& entry) {
        const auto found = present.find(entry.first);
        return found != present.end() && found->second == entry.second;
    });
}

// The caller's folder comes first, then TMPDIR, then /tmp; a TMPDIR that is set but empty counts
// as unset.
fs::path temporaryBase(const DrillOptions& options) {
    if (!options.temporaryFolder.empty()) return options.temporaryFolder;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
    return "/tmp";
}

// A folder only this user can enter, removed with its content when the drill ends, however.
class ScratchFolder {
public:
    explicit ScratchFolder(const fs::path& base) {
        std::string pattern = (base / (std::string(scratchFolderPrefix) + "XXXXXX")).string();
        // mkdtemp writes the chosen name over the X's, so the pattern must be a string of its own
        // that can be changed. If it fails, the constructor throws and there is no folder to
        // remove.
        if (!::mkdtemp(pattern.data())) throw platform::systemError(errno, "Cannot create " + pattern);
        path_ = pattern;
    }
    ~ScratchFolder() {
        // A failed removal is ignored, as a destructor may run while another error is already on
        // its way and must not throw a second one.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Two copies would each remove the same folder, the first of them while the other is still in
    // use.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The restore is the first half of a drill's progress and the checks of the restored files the
// second: each byte is handled once in each. The checks send a record once an interval has
// passed, also within a long file, and one when the last file is checked.
class CheckProgress {
public:
    CheckProgress(const BackupSnapshotManifest& snapshot, const std::vector<BackupFileRecord>& sample,
                  const BackupProgressHandler& onProgress, const Clock& clock)
        : snapshot_(snapshot), sample_(sample), onProgress_(progressStage(onProgress, 0.5, 1)), clock_(clock),
          last_(clock.steadyNow()), throughput_(last_) {
        // Counts a negative recorded size as zero, so that it cannot shrink the total the fraction
        // is divided by.
        for (const auto& record : sample) totalBytes_ += std::max<std::int64_t>(record.sizeBytes, 0);
    }

    // Called for each block. The file in hand is not finished, so while the third file (index 2)
    // is read, two files are reported as processed.
    void read(std::size_t file, std::int64_t bytes) {
        bytes_ += bytes;
        const auto now = clock_.steadyNow();
        if (now - last_ >= interval) send(now, file, std::int64_t(file));
    }

    // Called once a file is done, whether it was read or had failed to restore, and counts it as
    // processed. The last file sends its record even within the interval.
    void checked(std::size_t file) {
        const auto now = clock_.steadyNow();
        if (file + 1 == sample_.size() || now - last_ >= interval) send(now, file, std::int64_t(file + 1));
    }

private:
    static constexpr auto interval = std::chrono::milliseconds(120);

    void send(Clock::SteadyTime now, std::size_t file, std::int64_t filesChecked) {
        last_ = now;
        if (!onProgress_) return;
        const auto files = std::int64_t(sample_.size());
        // Goes by bytes when the sample has any. A sample of empty files goes by count instead:
        // with three of them the fraction is 1/3, 2/3 and 1, and nothing is divided by zero.
        const double fraction =
            totalBytes_ > 0 ? double(bytes_) / double(totalBytes_) : double(filesChecked) / double(files);
        onProgress_({.planID = snapshot_.planID,
                     .planName = snapshot_.planName,
                     .phase = BackupPhase::verifying,
                     .currentFile = sample_[file].relativePath,
                     .filesProcessed = filesChecked,
                     .totalFiles = files,
                     .bytesProcessed = bytes_,
                     .totalBytes = totalBytes_,
                     .bytesPerSecond = throughput_.bytesPerSecond(now, bytes_),
                     .fractionCompleted = BackupProgressUpdate::clampedFraction(fraction),
                     .countedUnit = BackupProgressUnit::files});
    }

    // The snapshot, the sample and the clock are held by reference and must outlive this object.
    const BackupSnapshotManifest& snapshot_;
    const std::vector<BackupFileRecord>& sample_;
    const BackupProgressHandler onProgress_;
    const Clock& clock_;
    // Declared after clock_ and before throughput_, because members are initialised in this order
    // and each one needs the one before it.
    Clock::SteadyTime last_;
    ThroughputWindow throughput_;
    std::int64_t totalBytes_ = 0;
    std::int64_t bytes_ = 0;
};

// Checks one file that the restore did not report as failed. The digest, the attributes and the
// database are each examined whatever the others gave, but only one message is kept. It also adds
// to bytesTested and sqliteDatabasesChecked in `totals`; the rest of the report is the caller's to
// fill.
RestoreDrillFileCheck checkRestoredFile(platform::FileSystem& fileSystem, const BackupFileRecord& record,
                                        const fs::path& scratch, const std::string& resolvedScratch,
                                        RestoreDrillReport& totals, const std::function<void(std::int64_t)>& onRead) {
    RestoreDrillFileCheck check;
    check.relativePath = record.relativePath;
    // Looked up exactly where the restore put it: the same pieces, blanks included.
    std::optional<fs::path> restored;
    // A path the restore would refuse leaves `restored` empty and is reported below like a file
    // that is not there.
    try {
        restored = RestoreEngine::safeDestinationURL(record.pathBytes(), scratch, resolvedScratch);
    } catch (const std::exception&) {
    }
    std::error_code error;
    // symlink_status looks at the entry itself, so a link counts as present even if its target is
    // gone. A lookup that fails counts as missing.
    if (!restored || !fs::exists(fs::symlink_status(*restored, error))) {
        // Nothing was read, so the recorded size stands in; a file that was hashed gives the size
        // actually read.
        check.sizeBytes = record.sizeBytes;
        check.errorMessage = "File missing after restore.";
        return check;
    }

    const StreamedDigest digest = computeStreamingSHA256(fileSystem, *restored, onRead);
    check.sizeBytes = digest.bytes;
    totals.bytesTested += digest.bytes;
    const bool digestRecorded = !record.sha256.empty();
    // Without a recorded digest this stays false, so content that cannot be compared is not shown
    // as verified. The recorded digest is lowered because the comparison is exact.
    check.sha256Verified = digestRecorded && digest.hex == text::asciiLowercased(record.sha256);

    if (!record.extendedAttributes || record.extendedAttributes->empty()) {
        check.xattrsVerified = true;
    } else {
        // Attributes that cannot be read count as none, which fails the check because at least one
        // was recorded.
        const auto present = MacOSMetadataHelper::captureExtendedAttributes(*restored).value_or(
            MacOSMetadataHelper::AttributeMap{});
        check.xattrsVerified = allKeysPresent(present, *record.extendedAttributes);
    }

    std::optional<std::string> sqliteFailure;
    // Decided by the restored file's first bytes, not by its extension, which only guides the
    // choice of the sample.
    if (hasSQLiteMagicHeader(fileSystem, *restored)) {
        ++totals.sqliteDatabasesChecked;
        check.sqliteIntegrityChecked = true;
        const auto [passed, message] = runSQLiteIntegrityCheck(*restored);
        check.sqliteIntegrityPassed = passed;
        // Held back for now, since a wrong digest or missing attributes are reported before it.
        if (!passed) sqliteFailure = "SQLite PRAGMA integrity_check failed: " + message;
    }

    // The first finding in this order gives the message: no digest, wrong digest, attributes,
    // database. A damaged database with a wrong digest therefore shows the digest message, while
    // sqliteIntegrityPassed still tells of the other.
    if (!digestRecorded) {
        check.errorMessage = "No SHA-256 recorded for this file; its content cannot be verified.";
    } else if (!check.sha256Verified) {
        check.errorMessage = "SHA-256 mismatch (expected " + record.sha256.substr(0, 12) + ", got " +
                             digest.hex.substr(0, 12) + ").";
    } else if (!check.xattrsVerified) {
        check.errorMessage = "Extended attributes verification failed.";
    } else {
        // Empty when the file is not a database or its check passed, so a file with no finding
        // carries no message.
        check.errorMessage = sqliteFailure;
    }
    return check;
}

}  // namespace

// Fills the sample in passes, from the most telling files to the most ordinary: databases, the
// newest file, one with extended attributes, the largest that fits, one for each extension not yet
// seen, then files spread evenly over the list. All passes share one count, one byte sum and one
// set of paths, so an early pass leaves less room for a later one.
std::vector<BackupFileRecord> selectRepresentativeSample(const std::vector<BackupFileRecord>& files,
                                                         std::int64_t maxFiles, std::int64_t maxBudgetBytes) {
    std::vector<BackupFileRecord> chosen;
    std::set<std::string> chosenPaths;
    std::int64_t sum = 0;
    // No file takes more than half the budget, so one large file never crowds out the rest of
    // the sample; a file that does not fit is passed over, not allowed to end the sample.
    const std::int64_t largestFile = maxBudgetBytes / 2;
    const auto full = [&] { return std::int64_t(chosen.size()) >= maxFiles; };
    // With a budget of 100, a file of 60 is refused because it exceeds half. After two files of
    // 40, one of 30 is refused because it would make 110, but a later one of 20 still fits.
    const auto admitted = [&](const BackupFileRecord& record) {
        return !full() && !chosenPaths.contains(record.relativePath) && record.sizeBytes <= largestFile &&
               sum + record.sizeBytes <= maxBudgetBytes;
    };
    const auto take = [&](const BackupFileRecord& record) {
        chosen.push_back(record);
        chosenPaths.insert(record.relativePath);
        sum += record.sizeBytes;
    };
    // Tells whether the file was taken, so a pass can count or mark only those that really are in
    // the sample.
    const auto choose = [&](const BackupFileRecord& record) {
        if (!admitted(record)) return false;
        take(record);
        return true;
    };

    int databases = 0;
    for (const auto& record : files) {
        const std::string extension = RestoreEngine::lowerCasedExtension(record.relativePath);
        if (std::find(databaseExtensions.begin(), databaseExtensions.end(), extension) == databaseExtensions.end())
            continue;
        if (databases == databasePassLimit) break;
        // A database that does not fit is not counted, so the search goes on to a later one that
        // may.
        if (choose(record)) ++databases;
    }

    if (!files.empty()) {
        auto newest = files.begin();
        // The strict comparison keeps the first of several files with the same newest date.
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it->modifiedAt > newest->modifiedAt) newest = it;
        // May take nothing, if the newest file is too large or already chosen; no second newest is
        // tried in its place.
        choose(*newest);
    }

    const auto withAttributes = std::find_if(files.begin(), files.end(), [](const BackupFileRecord& record) {
        return record.extendedAttributes && !record.extendedAttributes->empty();
    });
    if (withAttributes != files.end()) choose(*withAttributes);

    // The largest file that fits, restored across many chunks where the others take one or two.
    const BackupFileRecord* largest = nullptr;
    // Only files that would be admitted compete, so the winner can be taken without asking again;
    // of equal sizes the first wins.
    for (const auto& record : files)
        if (admitted(record) && (!largest || record.sizeBytes > largest->sizeBytes)) largest = &record;
    if (largest) take(*largest);

    std::set<std::string> extensions;
    // Starts from the extensions the earlier passes already cover, so this pass spends its places
    // on new ones.
    for (const auto& record : chosen) extensions.insert(RestoreEngine::lowerCasedExtension(record.relativePath));
    for (const auto& record : files) {
        if (full()) break;
        const std::string extension = RestoreEngine::lowerCasedExtension(record.relativePath);
        if (extensions.contains(extension)) continue;
        // An extension is marked only once a file of it is taken, so when a large one is refused,
        // a smaller one further on can still stand for it.
        if (choose(record)) extensions.insert(extension);
    }

    const std::int64_t count = std::int64_t(files.size());
    // At least 1, so that the division below is never by zero.
    const std::int64_t perFile = std::max<std::int64_t>(maxFiles, 1);
    // With 100 files and a limit of 8 the step is 12, which tries files 0, 12, 24 and so on until
    // the sample is full. With 5 files it is 1, so each is tried; a step of 0 would never end the
    // loop.
    const std::int64_t stride = count < perFile ? 1 : count / perFile;
    for (std::int64_t index = 0; index < count && !full(); index += stride) choose(files[std::size_t(index)]);

    // Every file larger than the budget allows: the smallest of them still proves a restore.
    if (chosen.empty() && !files.empty() && maxFiles > 0)
        take(*std::min_element(files.begin(), files.end(), [](const BackupFileRecord& a, const BackupFileRecord& b) {
            return a.sizeBytes < b.sizeBytes;
        }));
    return chosen;
}

std::pair<bool, std::string> runSQLiteIntegrityCheck(const fs::path& database) {
    // An absolute path cannot be mistaken for one of SQLite's special names, such as ":memory:".
    const std::string path = fs::absolute(database).string();
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened != SQLITE_OK || !db) {
        // SQLite usually hands out a handle even when opening fails. It carries the message, which
        // must be copied before the handle is closed; without a handle or a message the result
        // code is given instead.
        std::string message = db ? sqlite3_errmsg(db) : "";
        if (db) sqlite3_close(db);
        if (message.empty()) message = "rc=" + std::to_string(opened);
        return {false, message};
    }
    // A restored database is outside data: nothing in it may change how it is read.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &statement, nullptr) != SQLITE_OK || !statement) {
        if (statement) sqlite3_finalize(statement);
        sqlite3_close(db);
        return {false, "Failed to prepare PRAGMA integrity_check"};
    }
    std::pair<bool, std::string> result{false, "No row returned from PRAGMA integrity_check"};
    // Only the first row is read: a sound database gives the single row "ok", and otherwise the
    // first row holds a problem and becomes the message.
    if (sqlite3_step(statement) == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(statement, 0)) {
            // Copied here because the text belongs to the statement and is gone once that is
            // finalized.
            result.second = reinterpret_cast<const char*>(text);
            result.first = text::asciiLowercased(result.second) == "ok";
        }
    }
    // The statement goes first, as sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

// The restore reports into the first half of the progress and the checks into the second. One
// file's failure is recorded and the drill goes on, so a single report can name several bad files.
RestoreDrillReport runFireDrill(const BackupSnapshotManifest& snapshot, BackupRepositoryBackend& backend,
                                const BackupVaultSessionKey* sessionKey, std::int64_t maxSampleFiles,
                                std::int64_t maxBudgetBytes, const BackupProgressHandler& onProgress,
                                std::stop_token stop, const DrillOptions& options) {
    const Clock& clock = *options.restoreEnvironment.clock;
    const auto start = clock.steadyNow();
    const auto finish = [&](RestoreDrillReport& report) {
        report.executedAt = clock.now();
        // Never less than 0.01 s, so a drill that ends at once does not show a duration of zero.
        report.durationSeconds = std::max(std::chrono::duration<double>(clock.steadyNow() - start).count(), 0.01);
    };

    std::vector<BackupFileRecord> eligible;
    // Folders, links and other entries have no content to hash, so they are neither sampled nor
    // counted in totalFilesInSnapshot.
    for (const auto& record : snapshot.files)
        if (record.kind == BackupEntryKind::file) eligible.push_back(record);

    RestoreDrillReport report;
    report.planID = snapshot.planID;
    report.snapshotID = snapshot.id;
    report.totalFilesInSnapshot = std::int64_t(eligible.size());
    // With no file to test the drill passes at once, before a scratch folder is made or the vault
    // is read.
    if (eligible.empty()) {
        report.passed = true;
        finish(report);
        return report;
    }

    // The limits are raised to one file and to minimumBudgetBytes, so the sample is never empty
    // here, whatever the caller passed.
    const auto sample = selectRepresentativeSample(eligible, std::max<std::int64_t>(maxSampleFiles, 1),
                                                   std::max(maxBudgetBytes, minimumBudgetBytes));
    const ScratchFolder scratch(temporaryBase(options));
    std::vector<std::string> paths;
    for (const auto& record : sample) paths.push_back(record.relativePath);
    // A sampled file the vault cannot give back is the finding a drill exists to make: it fails
    // that file's check, and the report says which file and why, instead of ending the drill.
    std::map<std::string, std::string> unrestorable;
    // A copy, so that the handler set below does not change the caller's options.
    RestoreEnvironment environment = options.restoreEnvironment;
    environment.onFileFailed = [&unrestorable, &options](const std::string& path, const BackupError& error) {
        // Keeps the first error for a path; a later one for the same path does not replace it.
        unrestorable.try_emplace(path, error.englishText());
        // The caller's own handler, replaced in the copy, still hears of each failure.
        if (options.restoreEnvironment.onFileFailed) options.restoreEnvironment.onFileFailed(path, error);
    };
    RestoreEngine::restore(snapshot, paths, scratch.path(), backend, sessionKey, RestoreConflictPolicy::overwrite,
                           progressStage(onProgress, 0, 0.5), stop, environment);

    // canonical needs a folder that exists. The temporary path may lead through a link, so the
    // resolved form is passed along beside the plain one.
    const std::string resolvedScratch = fs::canonical(scratch.path()).string();
    // Made only after the restore, so that its interval and throughput are measured from the start
    // of the checks.
    CheckProgress progress(snapshot, sample, onProgress, clock);
    for (std::size_t index = 0; index < sample.size(); ++index) {
        const BackupFileRecord& record = sample[index];
        // A stop is noticed between files, not within one; the exception leaves no report, and the
        // scratch folder is removed on the way out.
        if (stop.stop_requested()) throw OperationCancelled();
        if (const auto failed = unrestorable.find(record.relativePath); failed != unrestorable.end()) {
            // The file is not looked for in the scratch folder, and its recorded size is shown
            // without being added to bytesTested.
            report.fileChecks.push_back(RestoreDrillFileCheck{.relativePath = record.relativePath,
                                                              .sizeBytes = record.sizeBytes,
                                                              .sqliteIntegrityPassed = std::nullopt,
                                                              .errorMessage = failed->second});
        } else {
            report.fileChecks.push_back(checkRestoredFile(*options.restoreEnvironment.fileSystem, record,
                                                          scratch.path(), resolvedScratch, report,
                                                          [&](std::int64_t bytes) { progress.read(index, bytes); }));
        }
        progress.checked(index);
    }
    report.filesTested = std::int64_t(report.fileChecks.size());
    // std::all_of holds for an empty list, so the first test keeps a drill that checked nothing
    // from passing here.
    report.passed = !report.fileChecks.empty() &&
                    std::all_of(report.fileChecks.begin(), report.fileChecks.end(),
                                [](const RestoreDrillFileCheck& check) { return check.passed(); });
    finish(report);
    return report;
}

}  // namespace vael::RestoreDrillEngine
