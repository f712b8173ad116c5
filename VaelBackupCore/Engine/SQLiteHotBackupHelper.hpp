#pragma once
// Live SQLite databases (a database file with a write-ahead log or rollback journal beside it):
// recognising them and their side files, and making a consistent copy through SQLite's online
// backup, so a backup stores a database as of one moment instead of a file caught mid-write.

#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/Engine/ScannedEntry.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vael {

namespace SQLiteHotBackupHelper {

// A file with the extension sqlite, sqlite3 or db (any case) that starts with the SQLite 3 header
// and has a "-wal" or "-journal" file beside it. Every failure answers false.
bool isLiveSQLiteDatabase(const std::filesystem::path& file,
                          platform::FileSystem& fileSystem = platform::FileSystem::real());

// A path ending in "-wal", "-shm" or "-journal" (case-sensitive) whose path without the suffix has
// a database extension and exists.
bool isRedundantSidecar(const std::filesystem::path& file);

// The database that `sidecar` belongs to, by the same rule; empty when it is none.
std::filesystem::path databaseOfSidecar(const std::filesystem::path& sidecar);

// Copies the database at `source` into a new, self-contained file at `destination` (replacing what
// is there, creating missing folders) in one backup step, with a 5 s busy time-out, and leaves the
// copy in rollback-journal (DELETE) mode with mode 0600. The source is only opened read-only.
// Throws BackupError::ioFailed for every SQLite failure, removing the copy after a failed step;
// a folder that cannot be created throws the file system's error.
void createConsistentSnapshot(const std::filesystem::path& source, const std::filesystem::path& destination);

// Where private temporary copies go: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::filesystem::path temporaryBase();

}  // namespace SQLiteHotBackupHelper

// A consistent copy of one live database in a private folder of its own (0700, made by mkdtemp
// under SQLiteHotBackupHelper::temporaryBase()), as a 0600 file. The folder and everything in it
// go when the object goes, and at once when the copy fails, so a copy of a user's database never
// lingers where others could read it.
class SQLiteHotCopy {
public:
    // Throws what createConsistentSnapshot throws, or std::system_error when no private folder
    // can be made; nothing is left behind then.
    explicit SQLiteHotCopy(const std::filesystem::path& database);
    ~SQLiteHotCopy();
    SQLiteHotCopy(SQLiteHotCopy&& other) noexcept;
    SQLiteHotCopy& operator=(SQLiteHotCopy&&) = delete;
    SQLiteHotCopy(const SQLiteHotCopy&) = delete;
    SQLiteHotCopy& operator=(const SQLiteHotCopy&) = delete;

    const std::filesystem::path& path() const { return file_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

// The side files that a scan holds back instead of dropping them. They are redundant only once
// their database has been stored from a consistent copy: when the copy failed, the run reads the
// live database, whose latest transactions may still sit in its "-wal" or "-journal" file, so
// those are stored too, as ordinary files. Sidecars whose database is never settled are dropped,
// as the scan always did ("-shm" files always are: SQLite rebuilds them).
class SQLiteSidecarHold {
public:
    enum class DatabaseOutcome { copied, copyFailed, notCopied };

    // For the scan: when `entry` is a sidecar of a database beside it, keeps it and answers true
    // (the scan then leaves it out of its entries and counts it as excluded, as before). Ask only
    // for entries the exclusion rules keep, so a side file the user excluded is never stored.
    bool holdIfSidecar(const ScannedEntry& entry);

    // For the run, once it has stored the database at `database` (the full path of its entry):
    // the held "-wal" and "-journal" entries to store now when the copy failed, else none. Either
    // way the database's held sidecars are forgotten.
    std::vector<ScannedEntry> settle(const std::filesystem::path& database, DatabaseOutcome outcome);

    bool isHolding(const std::filesystem::path& database) const { return held_.contains(database.native()); }
    bool empty() const { return held_.empty(); }

private:
    std::map<std::string, std::vector<ScannedEntry>, std::less<>> held_;  // database path -> its sidecars, scan order
};

}  // namespace vael
