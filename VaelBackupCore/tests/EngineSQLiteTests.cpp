/*
 * Runs the SQLite helpers against real database files in temporary folders. One part tells live
 * databases and their side files from look-alikes, another copies a database while a writer holds
 * a transaction open, and the last keeps side files back until the copy's outcome is known. Db
 * opens the databases and reads the copies, and the HotCopy fixture points the runtime folder into
 * the test's own folder, so leftovers can be looked for there.
 */
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Engine/SQLiteHotBackupHelper.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

namespace vael {
namespace {

namespace fs = std::filesystem;
using Outcome = SQLiteSidecarHold::DatabaseOutcome;

// The length is given because the terminating NUL belongs to the 16-byte header; built from the
// literal alone, the string would stop at 15 bytes.
const std::string header("SQLite format 3\0", 16);

void touch(const fs::path& p, const std::string& content = "") { test::writeTextFile(p, content); }

// Keeps the permission bits and drops the file type. A failed stat gives 0, so a missing file
// fails a comparison with 0700 or 0600.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One connection, closed with the object.
struct Db {
    explicit Db(const fs::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Db() { sqlite3_close_v2(db); }
    // Runs one or more statements separated by semicolons. The message is copied before
    // sqlite3_free because the buffer belongs to SQLite, and it may be null.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    // Gives the first column of the first row, or an empty string when no row comes back. The text
    // is copied into out before sqlite3_finalize, which ends the life of SQLite's pointer.
    std::string text(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* db = nullptr;
};

// Three things must hold together: a database extension in either case, the whole 16-byte header,
// and a -wal or -journal beside the file. Each false row breaks one of them; short.db lacks only
// the last header byte, and a lone -shm does not count.
TEST(SQLiteHotBackupHelper, RecognisesLiveDatabases) {
    test::TempDir dir{"vael-sqlite"};
    struct Case {
        const char* name;
        std::string content;
        std::vector<const char*> sidecars;
        bool live;
    } cases[] = {
        {"Photos.DB", header + "rest", {"-wal"}, true},
        {"app.sqlite3", header, {"-journal"}, true},
        {"thumbs.db", "not a database at all", {"-wal"}, false},
        {"quiet.sqlite", header + "rest", {}, false},
        {"shared.db", header + "rest", {"-shm"}, false},
        {"short.db", header.substr(0, 15), {"-wal"}, false},
        {"notes.txt", header + "rest", {"-wal"}, false},
    };
    for (const auto& c : cases) {
        touch(dir / c.name, c.content);
        // The side files are created empty, so their presence alone decides, not their size.
        for (auto suffix : c.sidecars) touch(dir / (std::string(c.name) + suffix));
        EXPECT_EQ(SQLiteHotBackupHelper::isLiveSQLiteDatabase(dir / c.name), c.live) << c.name;
    }
    EXPECT_FALSE(SQLiteHotBackupHelper::isLiveSQLiteDatabase(dir / "missing.db"));
}

// The databases here are empty files, so the answer rests on names and on the database being
// there, not on its header. The extension may be in either case, but the suffix must be lower
// case: app.db-WAL is no side file.
TEST(SQLiteHotBackupHelper, RecognisesSideFilesOfADatabaseBesideThem) {
    test::TempDir dir{"vael-sqlite"};
    for (auto name : {"app.sqlite", "notes.txt", "app.db", "Data.SQLITE3"}) touch(dir / name);
    struct Case {
        const char* name;
        bool redundant;
    } cases[] = {
        {"app.sqlite-wal", true}, {"app.sqlite-shm", true},  {"app.db-journal", true}, {"Data.SQLITE3-wal", true},
        {"gone.sqlite-wal", false}, {"notes.txt-wal", false}, {"app.db-WAL", false},   {"app.db", false},
    };
    for (const auto& c : cases) {
        touch(dir / c.name);
        EXPECT_EQ(SQLiteHotBackupHelper::isRedundantSidecar(dir / c.name), c.redundant) << c.name;
    }
}

// The members depend on their order: runtime is built from dir, and runtimeEnv from runtime.
class HotCopy : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(runtime); }
    test::TempDir dir{"vael-hotcopy"};
    fs::path runtime = dir / "runtime";
    test::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.string()};
};

TEST_F(HotCopy, CopiesCommittedRowsOfADatabaseHeldOpenByAWriter) {
    const fs::path database = dir / "live.db";
    Db writer(database);
    // Without automatic checkpoints the committed rows stay in the -wal file, so copying the main
    // file alone would miss them.
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    writer.exec("CREATE TABLE t(x INTEGER);");
    writer.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) INSERT INTO t SELECT i FROM n;");
    // If this uncommitted row leaked into the copy, the check below would read 501:125249 instead
    // of 500:125250, the sum of 1 to 500.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(-1);");  // still open while the copy runs
    ASSERT_GT(fs::file_size(fs::path(database.string() + "-wal")), 0u);
    ASSERT_TRUE(SQLiteHotBackupHelper::isLiveSQLiteDatabase(database));

    fs::path folder;
    {
        // The inner block ends the copy's life before the folder is checked again. The read
        // connection is declared later, so it closes before the copy is removed.
        SQLiteHotCopy copy(database);
        folder = copy.folder();
        EXPECT_EQ(folder.parent_path(), runtime);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(copy.path()), 0600u);
        EXPECT_FALSE(fs::exists(copy.path().string() + "-wal"));
        EXPECT_FALSE(fs::exists(copy.path().string() + "-journal"));
        Db read(copy.path(), SQLITE_OPEN_READONLY);
        EXPECT_EQ(read.text("SELECT count(*) || ':' || sum(x) FROM t"), "500:125250");
        // In delete mode the copy is complete in one file and can be opened read-only without a
        // -wal or -shm.
        EXPECT_EQ(read.text("PRAGMA journal_mode"), "delete");
    }
    EXPECT_FALSE(fs::exists(folder));
    // The writer's transaction outlives the copy: its pending row still commits, giving 501.
    writer.exec("COMMIT;");
    EXPECT_EQ(writer.text("SELECT count(*) FROM t"), "501");
}

TEST_F(HotCopy, ReplacesAnExistingDestinationAndCreatesMissingFolders) {
    const fs::path database = dir / "plain.sqlite";
    {
        Db db(database);
        db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(42);");
    }
    const fs::path existing = dir / "out.db";
    // These bytes are no database, so the snapshot succeeds only if the old file is replaced
    // rather than opened and written into.
    touch(existing, "old bytes");
    const fs::path nested = dir / "a/b/c/out.db";
    for (const auto& destination : {existing, nested}) {
        SQLiteHotBackupHelper::createConsistentSnapshot(database, destination);
        Db read(destination, SQLITE_OPEN_READONLY);
        EXPECT_EQ(read.text("SELECT x FROM t"), "42") << destination;
    }
}

// Turns the outcome into text so that one comparison covers both the error case and its detail.
// Exceptions other than BackupError pass through and fail the test.
std::string ioDetail(const std::function<void()>& body) {
    try {
        body();
    } catch (const BackupError& e) {
        return e.errorCase() == BackupError::Case::ioFailed ? e.detail() : "other case";
    }
    return "no error";
}

TEST_F(HotCopy, FailuresAreIoErrorsAndLeaveNothingBehind) {
    EXPECT_EQ(ioDetail([&] { SQLiteHotCopy copy(dir / "missing.db"); }), "SQLite open source failed (14) for missing.db");

    const fs::path garbage = dir / "garbage.db";
    // SQLite opens such a file without complaint and reads its header later, so the error (26, not
    // a database) comes from the backup step and not from the open (14, cannot open).
    touch(garbage, std::string(4096, 'g'));
    EXPECT_EQ(ioDetail([&] { SQLiteHotCopy copy(garbage); }), "SQLite hot-backup failed (step=26, finish=26)");
    // A constructor that throws never gets its destructor run, so the failed copy has to remove
    // its folder by another way.
    EXPECT_TRUE(fs::is_empty(runtime));

    const fs::path failedCopy = dir / "failed-copy.db";
    EXPECT_EQ(ioDetail([&] { SQLiteHotBackupHelper::createConsistentSnapshot(garbage, failedCopy); }),
              "SQLite hot-backup failed (step=26, finish=26)");
    EXPECT_FALSE(fs::exists(failedCopy));

    const fs::path database = dir / "ok.db";
    { Db(database).exec("CREATE TABLE t(x);"); }
    const fs::path busyFolder = dir / "occupied";
    // The file inside makes the folder non-empty, so it cannot simply be deleted to make room for
    // the snapshot.
    touch(busyFolder / "inside");
    EXPECT_EQ(ioDetail([&] { SQLiteHotBackupHelper::createConsistentSnapshot(database, busyFolder); }),
              "SQLite open snapshot failed (14)");
}

TEST_F(HotCopy, FallsBackToTheSystemTemporaryFolder) {
    test::ScopedEnv noRuntime{"XDG_RUNTIME_DIR", std::nullopt};
    test::ScopedEnv tmp{"TMPDIR", dir.path().string()};
    EXPECT_EQ(SQLiteHotBackupHelper::temporaryBase(), dir.path());
    // Set on top of the earlier TMPDIR override. The base is looked up anew at each call, which is
    // why the second answer can differ from the first.
    test::ScopedEnv noTmp{"TMPDIR", std::nullopt};
    EXPECT_EQ(SQLiteHotBackupHelper::temporaryBase(), fs::path("/tmp"));
}

TEST(SQLiteSidecarHold, StoresTheLogsOfADatabaseWhoseCopyFailed) {
    test::TempDir dir{"vael-sidecars"};
    for (auto name : {"a.db", "a.db-wal", "a.db-shm", "a.db-journal", "b.sqlite", "b.sqlite-wal", "c.txt-wal"})
        touch(dir / name);
    SQLiteSidecarHold hold;
    std::vector<std::string> kept;
    for (auto name : {"a.db", "a.db-wal", "a.db-shm", "a.db-journal", "b.sqlite", "b.sqlite-wal", "c.txt-wal"}) {
        auto entry = BackupEngine::buildScannedEntry(dir / name, std::string("R/") + name, 0);
        ASSERT_TRUE(entry);
        // Entries the hold takes are kept out of the list; c.txt-wal stays in it because .txt is
        // no database extension.
        if (!hold.holdIfSidecar(*entry)) kept.push_back(name);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"a.db", "b.sqlite", "c.txt-wal"}));
    EXPECT_TRUE(hold.isHolding(dir / "a.db"));

    std::vector<std::string> released;
    // After a failed copy the -wal and -journal come back, as the plain database file may be
    // incomplete without them. The -shm is dropped even then.
    for (const auto& e : hold.settle(dir / "a.db", Outcome::copyFailed)) released.push_back(e.relativePath);
    EXPECT_EQ(released, (std::vector<std::string>{"R/a.db-wal", "R/a.db-journal"}));
    EXPECT_TRUE(hold.settle(dir / "a.db", Outcome::copyFailed).empty());  // settled once
    // After a successful copy b.sqlite-wal is not handed back, since the copy already holds its
    // content.
    EXPECT_TRUE(hold.settle(dir / "b.sqlite", Outcome::copied).empty());
    EXPECT_TRUE(hold.empty());
}

}  // namespace
}  // namespace vael
