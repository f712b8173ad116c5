/*
 * Exercises the repository lock in three layers, then the construction of remote backends. A lock
 * record is first checked as stored text, then put through the rule that decides whether it still
 * keeps others out, which weighs host, process and age. A recording backend next shows the order
 * in which withLock acquires, runs the body and releases, including when the body throws or the
 * lock is refused. The last tests turn backup plans into remote backends and check which settings
 * are rejected and how the path is normalised. Records noted as held are process-wide state, so
 * each noteHeld needs a matching noteLetGo.
 */
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelKit/Core/Json.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace vael {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result without checking it, so iso must be a valid timestamp in whole
// seconds, as the literals below are.
Date at(const char* iso) { return *IsoDate::parseSeconds(iso); }

TEST(RepositoryLockRecord, EncodesSortedAndDecodesStrictly) {
    // The quotes inside the owner make the expected text prove JSON escaping as well as key order:
    // each one is stored with a backslash, while holderText shows it bare.
    const RepositoryLockRecord record{"VaelBackup:Docs \"2\"", 4242, "studio", at("2026-03-01T10:00:00Z")};
    EXPECT_EQ(record.encode(),
              "{\n"
              "  \"acquiredAt\" : \"2026-03-01T10:00:00Z\",\n"
              "  \"host\" : \"studio\",\n"
              "  \"owner\" : \"VaelBackup:Docs \\\"2\\\"\",\n"
              "  \"pid\" : 4242\n"
              "}");
    EXPECT_EQ(RepositoryLockRecord::decode(record.encode()), record);
    EXPECT_EQ(record.holderText(), "VaelBackup:Docs \"2\" (PID 4242)");

    // Apart from the first three, each text spoils one thing in an otherwise good record: a key is
    // missing or a value has the wrong type or form. The pid 4294967296 is 2^32, which a careless
    // narrowing to 32 bits would turn into 0, so it has to be refused rather than truncated.
    // Fractional seconds are refused too, because records carry whole seconds only.
    const char* undecodable[] = {
        "",
        "not json",
        "[]",
        R"({"host":"h","owner":"o","pid":1})",
        R"({"acquiredAt":"2026-03-01T10:00:00Z","owner":"o","pid":1})",
        R"({"acquiredAt":"2026-03-01T10:00:00Z","host":"h","pid":1})",
        R"({"acquiredAt":"2026-03-01T10:00:00Z","host":"h","owner":"o"})",
        R"({"acquiredAt":"2026-03-01T10:00:00Z","host":"h","owner":"o","pid":"1"})",
        R"({"acquiredAt":"2026-03-01T10:00:00Z","host":"h","owner":"o","pid":4294967296})",
        R"({"acquiredAt":"2026-03-01T10:00:00.5Z","host":"h","owner":"o","pid":1})",
        R"({"acquiredAt":"2026-03-01T10:00:00Z","host":null,"owner":"o","pid":1})",
    };
    for (const char* text : undecodable) {
        EXPECT_THROW(RepositoryLockRecord::decode(text), JsonDecodeError) << text;
    }
}

TEST(RepositoryLockRecord, CurrentNamesThisProcessInWholeSeconds) {
    // The extra 750 ms must be dropped, not rounded up: 10:00:00.750 becomes 10:00:00. A record
    // that kept the fraction would no longer equal its own decoded copy.
    const ManualClock clock(at("2026-03-01T10:00:00Z") + 750ms);
    const auto record = RepositoryLockRecord::current("prune", clock);
    EXPECT_EQ(record.owner, "prune");
    EXPECT_EQ(record.pid, ::getpid());
    EXPECT_EQ(record.host, RepositoryLock::currentHostName());
    EXPECT_FALSE(record.host.empty());
    EXPECT_EQ(record.acquiredAt, at("2026-03-01T10:00:00Z"));
    // What is stored is exactly what is compared on release.
    EXPECT_EQ(RepositoryLockRecord::decode(record.encode()), record);
}

TEST(RepositoryLock, HonourRule) {
    const Date now = at("2026-03-01T12:00:00Z");
    const auto alive = [](std::int32_t) { return true; };
    const auto dead = [](std::int32_t) { return false; };
    // The rows sit on both sides of each limit. Age ends a lock at exactly 21600 s on either host,
    // so 21599 s is still honoured. A record from another host may be dated at most 600 s ahead,
    // so -600 s passes and -601 s does not, while a living local process is honoured however far
    // ahead its date lies. A local pid must also be above 1.
    const struct {
        const char* what;
        const char* host;
        std::int32_t pid;
        std::chrono::duration<double> age;
        // Answer the liveness stub gives. It matters only when the hosts match: rows for another
        // machine are honoured with false here and refused with true, since a pid means nothing on
        // a different host.
        bool processAlive;
        bool honoured;
    } cases[] = {
        {"living process here, fresh", "here", 100, 60s, true, true},
        {"living process here, just under six hours", "here", 100, 21599s, true, true},
        {"living process here, six hours", "here", 100, 21600s, true, false},
        {"living process here, dated in the future", "here", 100, -3600s, true, true},
        {"ended process here", "here", 100, 60s, false, false},
        {"pid 1 here", "here", 1, 60s, true, false},
        {"pid 0 here", "here", 0, 60s, true, false},
        {"negative pid here", "here", -7, 60s, true, false},
        {"another machine, fresh, its pid unknown here", "elsewhere", 100, 60s, false, true},
        {"another machine, just under six hours", "elsewhere", 1, 21599s, false, true},
        {"another machine, six hours", "elsewhere", 100, 21600s, true, false},
        {"host names differ only in case", "HERE", 100, 60s, false, true},
        {"another machine, its clock ten minutes ahead", "elsewhere", 100, -600s, false, true},
        {"another machine, dated just beyond the allowed skew", "elsewhere", 100, -601s, false, false},
        {"another machine, its clock days ahead", "elsewhere", 100, -3 * 86400s, false, false},
        {"living process here, dated days ahead", "here", 100, -3 * 86400s, true, true},
    };
    for (const auto& c : cases) {
        // A positive age puts acquiredAt before now and a negative one after it: 60 s gives
        // 11:59:00, and -600 s gives 12:10:00.
        const RepositoryLockRecord record{"o", c.pid, c.host,
                                          now - std::chrono::duration_cast<std::chrono::seconds>(c.age)};
        // The unary plus turns each captureless lambda into a plain function pointer, so both arms
        // of the conditional have the same type.
        EXPECT_EQ(RepositoryLock::isHonoured(record, now, "here", c.processAlive ? +alive : +dead), c.honoured)
            << c.what;
    }
}

// This process knows which of its records it holds: one no object of it holds any more was left
// behind (its vault was out of reach when the operation ended) and keeps nobody out.
TEST(RepositoryLock, ThisProcessHonoursOnlyTheRecordsItHolds) {
    const std::string here = RepositoryLock::currentHostName();
    // Floored to whole seconds to match the precision of stored records.
    const Date now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const RepositoryLockRecord mine{"VaelBackup:Docs", std::int32_t(::getpid()), here, now - 60s};
    // Differs from mine in the owner alone, so it shows that holding is decided by the whole
    // record and not by pid and time.
    const RepositoryLockRecord sameSecond{"prune", mine.pid, here, mine.acquiredAt};
    const auto honoured = [&](const RepositoryLockRecord& record) {
        return RepositoryLock::isHonoured(record, now, here);
    };
    // Host, pid and age would all pass here, since this process is running and the record is 60 s
    // old. It is refused purely because nothing has noted it as held.
    EXPECT_FALSE(honoured(mine));
    RepositoryLock::noteHeld(mine);
    RepositoryLock::noteHeld(mine);  // two objects, two vaults, the same record
    EXPECT_TRUE(honoured(mine));
    EXPECT_FALSE(honoured(sameSecond));
    // Holds are counted, not merely flagged: after two notes, the first release leaves one and the
    // record stays honoured; the second brings it to none.
    RepositoryLock::noteLetGo(mine);
    EXPECT_TRUE(honoured(mine));
    RepositoryLock::noteLetGo(mine);
    EXPECT_FALSE(honoured(mine));
    RepositoryLock::noteLetGo(mine);  // letting go of what is not held changes nothing
    EXPECT_FALSE(RepositoryLock::isHeldByThisProcess(mine));
}

TEST(RepositoryLock, LivenessTestUsesSignalZero) {
    EXPECT_TRUE(RepositoryLock::isProcessAlive(::getpid()));
    // An ordinary user who signals process 1 gets a permission error, which still proves that the
    // process exists and must not be read as ended.
    EXPECT_TRUE(RepositoryLock::isProcessAlive(1));  // exists, whoever owns it
    const pid_t child = ::fork();
    // _exit leaves at once, without running exit handlers or flushing buffers copied from the
    // parent, so the child cannot repeat test output.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // The child has to be reaped before the check. Until waitpid collects it, it remains a zombie
    // whose pid still accepts signal 0, and it would look alive.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(RepositoryLock::isProcessAlive(child));
    // To kill, 0 means the caller's process group and -1 means every process it may signal. Passed
    // on unfiltered, both could succeed without naming a single living process.
    EXPECT_FALSE(RepositoryLock::isProcessAlive(0));
    EXPECT_FALSE(RepositoryLock::isProcessAlive(-1));
}

// A backend that records the order of lock calls, for the guarantees of withLock itself.
class RecordingBackend final : public BackupRepositoryBackend {
public:
    // Written both by the lock overrides and by the test bodies, so one list shows how they
    // interleave.
    std::vector<std::string> calls;
    bool refuseLock = false;

    std::string displayDescription() const override { return "memory"; }
    bool isInitialized() override { return false; }
    RepositoryConfig readConfig() override { return {}; }
    bool writeConfig(const RepositoryConfig&) override { return true; }
    void replaceConfig(const RepositoryConfig&) override {}
    void writeConfigBackup(const RepositoryConfig&) override {}
    void removeConfigBackup() override {}
    bool hasChunk(const std::string&) override { return false; }
    void writeChunk(const std::string&, ByteView) override {}
    Bytes readChunk(const std::string&) override { return {}; }
    void deleteChunk(const std::string&) override {}
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override { return {}; }
    void writeSnapshot(const std::string&, ByteView) override {}
    Bytes readSnapshot(const std::string&) override { return {}; }
    void deleteSnapshot(const std::string&) override {}
    std::vector<std::string> listSnapshotIDs() override { return {}; }
    void checkAvailableSpace(std::int64_t) override {}
    void acquireLock(const std::string& owner) override {
        // Recorded before the possible throw, so a refused attempt still appears in the list.
        calls.push_back("acquire " + owner);
        if (refuseLock) throw BackupError::repositoryLocked("other (PID 9)");
    }
    // Must not throw, because it also runs while an error from the body is on its way out.
    void releaseLock() noexcept override { calls.push_back("release"); }
};

TEST(RepositoryWithLock, ReleasesAfterBodyAndPassesResultsThrough) {
    RecordingBackend backend;
    EXPECT_EQ(backend.withLock("run", [&] {
        backend.calls.push_back("body");
        return std::string("snapshot-1");
    }),
              "snapshot-1");
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"acquire run", "body", "release"}));

    backend.calls.clear();
    // Kept in a variable so that the caught error can be compared with the one thrown, which shows
    // that withLock neither wraps nor replaces it.
    const auto bodyError = BackupError::chunkCorrupted("chunk:abc");
    try {
        backend.withLock("prune", [&] {
            backend.calls.push_back("body");
            throw bodyError;
        });
        FAIL() << "the body's error must pass through";
    } catch (const BackupError& e) {
        EXPECT_EQ(e, bodyError);
    }
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"acquire prune", "body", "release"}));

    backend.calls.clear();
    backend.refuseLock = true;
    bool ran = false;
    EXPECT_THROW(backend.withLock("pin", [&] { ran = true; }), BackupError);
    EXPECT_FALSE(ran);
    // No release follows a refused acquire: this caller never obtained the lock, so it has nothing
    // to give back.
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"acquire pin"}));
}

TEST(RepositoryRemoteFactory, ChecksTheDestination) {
    const test::TestHome home;  // the SFTP provider keeps its known-hosts file there
    // Applies edit last, so a row can override anything set before it. The config lambdas below
    // fill in a complete destination, and a row then blanks one field to isolate a single missing
    // setting.
    const auto plan = [](BackupDestinationKind kind, auto edit) {
        BackupPlan p;
        p.id = Uuid::random();
        p.name = "Docs";
        p.destination.kind = kind;
        edit(p.destination);
        return p;
    };
    const auto sftp = [](BackupDestinationConfig& d) {
        d.remoteHost = "nas.local";
        d.remoteUsername = "me";
        d.remotePath = "/backups/vault/";
    };
    const auto s3 = [](BackupDestinationConfig& d) {
        d.bucket = "b";
        d.accessKeyID = "AK";
        d.endpointURL = "http://127.0.0.1:1";
    };
    const auto noEdit = [](BackupDestinationConfig&) {};
    const std::string notRemote = "Destination is not a remote protocol";
    const std::string sftpMissing = "SFTP host and username are required.";
    const std::string s3Missing = "Bucket, Access Key ID, and Secret Access Key are required.";
    // Nothing to log in with is the user's to add, in the plan.
    const std::string noSecret = BackupError::remoteSecretMissing().what();
    const struct {
        const char* what;
        BackupPlan plan;
        // For the S3 kinds, nullopt and an empty string are refused alike. For SFTP, nullopt is
        // accepted, as the login may use a key.
        std::optional<std::string> secret;
        std::string error;  // empty: built
    } cases[] = {
        {"local folder", plan(BackupDestinationKind::localFolder, noEdit), "x", notRemote},
        {"external drive", plan(BackupDestinationKind::externalDrive, noEdit), "x", notRemote},
        {"sftp without host", plan(BackupDestinationKind::sftp, [&](auto& d) { sftp(d); d.remoteHost = ""; }), "x", sftpMissing},
        {"sftp without user", plan(BackupDestinationKind::sftp, [&](auto& d) { sftp(d); d.remoteUsername = ""; }), "x", sftpMissing},
        {"sftp without password (key login)", plan(BackupDestinationKind::sftp, sftp), std::nullopt, ""},
        {"s3 without bucket", plan(BackupDestinationKind::s3Compatible, [&](auto& d) { s3(d); d.bucket = ""; }), "s", s3Missing},
        {"s3 without key id", plan(BackupDestinationKind::awsS3, [&](auto& d) { s3(d); d.accessKeyID = ""; }), "s", s3Missing},
        {"s3 with empty secret", plan(BackupDestinationKind::cloudflareR2, s3), "", noSecret},
        {"s3 without secret", plan(BackupDestinationKind::s3Compatible, s3), std::nullopt, noSecret},
        {"s3 complete", plan(BackupDestinationKind::s3Compatible, s3), "s", ""},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            const auto backend = RemoteRepositoryBackend::make(c.plan, c.secret);
            // Asserted rather than expected, because the next line dereferences the pointer.
            ASSERT_NE(backend, nullptr) << c.what;
            EXPECT_EQ(backend->displayDescription(), "Docs (" + backend->basePath() + ")") << c.what;
            continue;
        }
        try {
            RemoteRepositoryBackend::make(c.plan, c.secret);
            ADD_FAILURE() << c.what << ": built";
        } catch (const BackupError& e) {
            // Compares whole errors, not just their texts, so the kind has to be right too: the
            // row's text selects which of the two factories builds the expected value.
            EXPECT_EQ(e, c.error == noSecret ? BackupError::remoteSecretMissing() : BackupError::remoteNotConfigured(c.error))
                << c.what;
        }
    }
}

TEST(RepositoryRemoteFactory, SftpPathsKeepTheirLeadingSlashKeysLoseIt) {
    const test::TestHome home;
    // A trailing slash is dropped for both protocols, but the leading one only for S3 kinds, where
    // the path becomes a key prefix. On SFTP it separates an absolute path from a relative one, so
    // a lone "/" stays as it is instead of shrinking to an empty string; for S3 it becomes empty.
    const struct {
        BackupDestinationKind kind;
        const char* written;
        const char* base;
    } cases[] = {
        {BackupDestinationKind::sftp, "/srv/backups/vault/", "/srv/backups/vault"},
        {BackupDestinationKind::sftp, "backups/vault", "backups/vault"},
        {BackupDestinationKind::sftp, "/", "/"},
        {BackupDestinationKind::sftp, "", ""},
        {BackupDestinationKind::s3Compatible, "/srv/backups/vault/", "srv/backups/vault"},
        {BackupDestinationKind::awsS3, "/", ""},
    };
    for (const auto& c : cases) {
        BackupPlan plan;
        plan.name = "Docs";
        // The fields of both protocols are filled in for every row, so kind alone decides which
        // are used and no row fails for a missing setting.
        plan.destination.kind = c.kind;
        plan.destination.remoteHost = "nas.local";
        plan.destination.remoteUsername = "me";
        plan.destination.bucket = "b";
        plan.destination.accessKeyID = "AK";
        plan.destination.endpointURL = "http://127.0.0.1:1";
        plan.destination.remotePath = c.written;
        const auto backend = RemoteRepositoryBackend::make(plan, "secret");
        EXPECT_EQ(backend->basePath(), c.base) << c.written;
        EXPECT_EQ(backend->displayDescription(), "Docs (" + std::string(c.base) + ")") << c.written;
    }
}

}  // namespace
}  // namespace vael
