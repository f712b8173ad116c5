/*
 * Decides which files are live SQLite databases and replaces reading them directly with a snapshot
 * taken through SQLite's backup API. A file passes by extension, header bytes and a log beside it;
 * the snapshot then goes into a fresh temporary folder whose lifetime is tied to one object. Side
 * files met by the scan are parked under their database's path until the outcome of that copy is
 * reported, which decides whether they are handed back or forgotten.
 */
#include "VaelBackupCore/Engine/SQLiteHotBackupHelper.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace vael {
namespace SQLiteHotBackupHelper {
namespace {

constexpr std::array<std::string_view, 3> candidateExtensions = {"sqlite", "sqlite3", "db"};
// The explicit length keeps the closing NUL, the 16th byte of the header; built from the pointer
// alone, the view would stop at 15.
constexpr std::string_view sqliteMagic{"SQLite format 3\0", 16};
constexpr std::array<std::string_view, 3> sidecarSuffixes = {"-wal", "-shm", "-journal"};
constexpr std::array<std::string_view, 2> liveSuffixes = {"-wal", "-journal"};
constexpr int busyTimeoutMs = 5000;

bool hasCandidateExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (ext.empty()) return false;
    // Drops the dot before comparing: "Notes.SQLite" gives ".SQLite", then "sqlite". A name ending
    // in a bare dot gives an empty string, which matches no candidate.
    ext = text::asciiLowercased(std::string_view(ext).substr(1));
    for (auto candidate : candidateExtensions)
        if (ext == candidate) return true;
    return false;
}

bool exists(platform::FileSystem& fileSystem, const std::string& path) {
    try {
        return fileSystem.exists(path);
    } catch (const std::system_error&) {
        return false;
    }
}

// Never waits on a FIFO, nor follows a link, that took the file's place.
bool startsWithMagic(platform::FileSystem& fileSystem, const std::filesystem::path& file) {
    const auto head =
        platform::readFileHead(fileSystem, file, sqliteMagic.size(), {.noFollow = true, .nonBlocking = true});
    // The comparison includes the length, so a file shorter than the header does not match.
    return head && std::string_view(reinterpret_cast<const char*>(head->data()), head->size()) == sqliteMagic;
}

// Closes both connections on every path out of the copy.
struct Connection {
    sqlite3* db = nullptr;
    // SQLite usually hands out a handle even when opening fails, so that one needs closing too;
    // closing null does nothing.
    ~Connection() { sqlite3_close_v2(db); }
};

}  // namespace

bool isLiveSQLiteDatabase(const std::filesystem::path& file, platform::FileSystem& fileSystem) {
    if (!hasCandidateExtension(file) || !startsWithMagic(fileSystem, file)) return false;
    for (auto suffix : liveSuffixes)
        if (exists(fileSystem, file.string() + std::string(suffix))) return true;
    return false;
}

std::filesystem::path databaseOfSidecar(const std::filesystem::path& sidecar) {
    const std::string path = sidecar.string();
    for (auto suffix : sidecarSuffixes) {
        if (!path.ends_with(suffix)) continue;
        // "/a/notes.db-wal" loses 4 characters and becomes "/a/notes.db". Only the name and
        // existence of that base are checked, not its header.
        const std::filesystem::path base = path.substr(0, path.size() - suffix.size());
        if (hasCandidateExtension(base) && exists(platform::FileSystem::real(), base.string())) return base;
    }
    return {};
}

bool isRedundantSidecar(const std::filesystem::path& file) { return !databaseOfSidecar(file).empty(); }

void createConsistentSnapshot(const std::filesystem::path& source, const std::filesystem::path& destination) {
    Connection from;
    // A link put in the database's place is not followed to another database.
    int rc = sqlite3_open_v2(source.c_str(), &from.db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK || !from.db)
        throw BackupError::ioFailed("SQLite open source failed (" + std::to_string(rc) + ") for " +
                                    source.filename().string());
    sqlite3_busy_timeout(from.db, busyTimeoutMs);

    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());

    Connection to;
    rc = sqlite3_open_v2(destination.c_str(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                         nullptr);
    if (rc != SQLITE_OK || !to.db) throw BackupError::ioFailed("SQLite open snapshot failed (" + std::to_string(rc) + ")");
    // SQLite creates files with its default mode; the copy of a user's database is private.
    ::chmod(destination.c_str(), 0600);

    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup) throw BackupError::ioFailed(std::string("sqlite3_backup_init failed: ") + sqlite3_errmsg(to.db));
    // -1 copies all remaining pages in one call, so no other writer gets in between steps. Success
    // is SQLITE_DONE; a busy result after the time-out counts as failure.
    const int step = sqlite3_backup_step(backup, -1);
    // Called whatever the step returned, since it frees the backup object and reports errors of
    // its own.
    const int finish = sqlite3_backup_finish(backup);
    if (step == SQLITE_DONE && finish == SQLITE_OK) {
        // The copied pages carry the source's journal mode, so a WAL source would otherwise yield
        // a WAL copy.
        sqlite3_exec(to.db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
        return;
    }
    sqlite3_close_v2(to.db);
    // Keeps the destructor from closing the same handle again.
    to.db = nullptr;
    std::filesystem::remove(destination, ignored);
    throw BackupError::ioFailed("SQLite hot-backup failed (step=" + std::to_string(step) +
                                ", finish=" + std::to_string(finish) + ")");
}

std::filesystem::path temporaryBase() {
    if (auto runtime = platform::runtimeFolder()) return *runtime;
    return platform::temporaryFolder();
}

}  // namespace SQLiteHotBackupHelper

SQLiteHotCopy::SQLiteHotCopy(const std::filesystem::path& database) {
    std::string templ = (SQLiteHotBackupHelper::temporaryBase() / "vaelbackup-sqlite-XXXXXX").string();
    // mkdtemp writes the final name over the X's in this buffer, so the folder is known only
    // afterwards.
    if (!::mkdtemp(templ.data())) throw platform::systemError(errno, "mkdtemp " + templ);
    folder_ = templ;
    file_ = folder_ / ("vaelbackup-sqlite-" + Uuid::random().string() + ".db");
    // A constructor that throws gets no destructor call, so the folder is removed here.
    try {
        SQLiteHotBackupHelper::createConsistentSnapshot(database, file_);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

SQLiteHotCopy::SQLiteHotCopy(SQLiteHotCopy&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
    // A moved-from path has unspecified content; clearing it stops the old object's destructor
    // from deleting the new owner's folder.
    other.folder_.clear();
    other.file_.clear();
}

SQLiteHotCopy::~SQLiteHotCopy() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool SQLiteSidecarHold::holdIfSidecar(const ScannedEntry& entry) {
    if (entry.kind == BackupEntryKind::directory) return false;
    const auto database = SQLiteHotBackupHelper::databaseOfSidecar(entry.fullURL);
    if (database.empty()) return false;
    held_[database.string()].push_back(entry);
    return true;
}

std::vector<ScannedEntry> SQLiteSidecarHold::settle(const std::filesystem::path& database, DatabaseOutcome outcome) {
    // Matches the path text exactly as the scan spelled it, without normalising: "/a/./notes.db"
    // does not find "/a/notes.db".
    const auto found = held_.find(database.string());
    if (found == held_.end()) return {};
    std::vector<ScannedEntry> sidecars = std::move(found->second);
    // Erased before the outcome is looked at, so settling the same database again returns nothing.
    held_.erase(found);
    if (outcome != DatabaseOutcome::copyFailed) return {};
    std::erase_if(sidecars, [](const ScannedEntry& e) { return e.fullURL.string().ends_with("-shm"); });
    return sidecars;
}

}  // namespace vael
