// What every backend promises, run against a local folder, the test OpenSSH server, the test S3
// bucket, a memory vault and the fault-injecting wrapper around one.

#include "BackupErrorCapture.hpp"
#include "RepositorySites.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <fmt/format.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <tuple>

extern char** environ;

namespace vael {
namespace {

namespace fs = std::filesystem;
using test::RepositorySiteKind;

// A chunk id in fan-out folder `fan` (two hex digits), varied by `n`.
std::string chunkID(const char* fan, int n) { return fan + fmt::format("{:062x}", n); }

Bytes bytesOf(std::string_view text) { return toBytes(text); }

RepositoryConfig sampleConfig(std::string salt) {
    RepositoryConfig c;
    c.repositoryID = Uuid::random();
    c.createdAt = *IsoDate::parseSeconds("2026-03-01T10:00:00Z");
    c.encryptionEnabled = true;
    c.kdfSaltBase64 = std::move(salt);
    c.wrappedMasterKeyBase64 = "d3JhcHBlZA==";
    return c;
}

using test::backupErrorOf;

std::string lockText(std::string host, std::int32_t pid, std::chrono::seconds age, std::string owner = "other run") {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return RepositoryLockRecord{std::move(owner), pid, std::move(host), now - age}.encode();
}

// A process of this machine that lives until the object goes or end() is called.
class LivingProcess {
public:
    LivingProcess() {
        const char* argv[] = {"/bin/sleep", "300", nullptr};
        if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        running_ = pid_ > 0;
    }
    ~LivingProcess() { end(); }
    pid_t pid() const { return pid_; }
    void end() {
        if (!running_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        running_ = false;
    }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

class RepositoryContract : public test::SiteTest {};

TEST_P(RepositoryContract, ConfigurationRoundTrip) {
    auto vault = site_->backend();
    EXPECT_FALSE(vault->isInitialized());
    EXPECT_EQ(backupErrorOf([&] { vault->readConfig(); }),
              BackupError::repositoryNotInitialized(vault->displayDescription()));

    const RepositoryConfig first = sampleConfig("c2FsdA==");
    EXPECT_TRUE(vault->writeConfig(first));
    EXPECT_TRUE(vault->isInitialized());
    EXPECT_EQ(site_->backend()->readConfig(), first);
    EXPECT_EQ(site_->names(""), (std::vector<std::string>{"chunks", "config.json", "snapshots"}));

    // A second initialisation finds the vault initialised and changes nothing...
    RepositoryConfig second = first;
    second.kdfSaltBase64 = "bmV3IHNhbHQ=";
    second.recoveryWrappedKeyBase64 = "cmVjb3Zlcnk=";
    EXPECT_FALSE(site_->backend()->writeConfig(second));
    EXPECT_EQ(vault->readConfig(), first);

    // ...while a key change, asked for explicitly, rewrites it whole.
    site_->backend()->replaceConfig(second);
    EXPECT_EQ(vault->readConfig(), second);
    EXPECT_EQ(site_->names(""), (std::vector<std::string>{"chunks", "config.json", "snapshots"}));
    const std::string stored = *site_->fetch("config.json");
    EXPECT_TRUE(stored.starts_with("{\n  \"chunkerAverageBytes\" : 262144,")) << stored;
}

// The copy a key change keeps beside the configuration is no part of the vault's contents: it is
// never read as the configuration or listed as an object.
TEST_P(RepositoryContract, ConfigurationBackupCopy) {
    auto vault = site_->backend();
    const RepositoryConfig first = sampleConfig("c2FsdA==");
    ASSERT_TRUE(vault->writeConfig(first));
    vault->writeConfigBackup(first);
    ASSERT_TRUE(site_->fetch("config.json.bak"));
    EXPECT_EQ(RepositoryConfig::fromJson(json::parse(*site_->fetch("config.json.bak"))), first);

    RepositoryConfig second = first;
    second.kdfSaltBase64 = "bmV3IHNhbHQ=";
    site_->backend()->writeConfigBackup(second);
    EXPECT_EQ(RepositoryConfig::fromJson(json::parse(*site_->fetch("config.json.bak"))), second);
    EXPECT_EQ(site_->backend()->readConfig(), first);
    EXPECT_TRUE(site_->backend()->listSnapshotIDs().empty());
    EXPECT_EQ(site_->names(""), (std::vector<std::string>{"chunks", "config.json", "config.json.bak", "snapshots"}));

    site_->backend()->removeConfigBackup();
    EXPECT_FALSE(site_->fetch("config.json.bak"));
    EXPECT_NO_THROW(site_->backend()->removeConfigBackup());
    EXPECT_EQ(site_->names(""), (std::vector<std::string>{"chunks", "config.json", "snapshots"}));
    EXPECT_EQ(vault->readConfig(), first);
}

TEST_P(RepositoryContract, ChunkLifecycle) {
    auto vault = site_->backend();
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    const std::string a = chunkID("ab", 1), b = chunkID("ab", 2), c = chunkID("0f", 3);
    EXPECT_FALSE(vault->hasChunk(a));

    std::string upper = a;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    vault->writeChunk(upper, bytesOf("sealed A"));
    vault->writeChunk(b, bytesOf("sealed BB"));
    vault->writeChunk(c, Bytes{0, 1, 2, 255});
    EXPECT_TRUE(vault->hasChunk(a));
    EXPECT_TRUE(vault->hasChunk(upper));
    EXPECT_EQ(vault->readChunk(upper), bytesOf("sealed A"));
    EXPECT_EQ(vault->readChunk(c), (Bytes{0, 1, 2, 255}));

    // A manifest makes everything written before it visible to every other reader.
    vault->writeSnapshot("20260301-100000-aaaaaa", bytesOf("manifest"));
    auto other = site_->backend();
    EXPECT_TRUE(other->hasChunk(b));
    EXPECT_EQ(other->readChunk(b), bytesOf("sealed BB"));
    auto listed = other->listAllChunkIDs();
    std::sort(listed.begin(), listed.end(), [](auto& x, auto& y) { return x.sha256 < y.sha256; });
    for (auto& chunk : listed) chunk.modifiedAt.reset();  // storage-dependent; compared elsewhere
    EXPECT_EQ(listed, (std::vector<RepositoryChunkInfo>{{c, 4}, {a, 8}, {b, 9}}));
    EXPECT_EQ(site_->fetch("chunks/ab/" + a + ".vbc"), "sealed A");

    vault->deleteChunk(a);
    site_->backend()->deleteChunk(a);  // deleting what is not there succeeds everywhere
    EXPECT_FALSE(site_->backend()->hasChunk(a));
    EXPECT_EQ(backupErrorOf([&] { vault->readChunk(a); }), BackupError::chunkMissing(a));
    EXPECT_EQ(site_->backend()->listAllChunkIDs().size(), 2u);
}

// A damaged chunk is mended by storing it again under its id: the new object takes the old one's
// place, also for a store object that looked the chunk up before, and one found missing comes back.
TEST_P(RepositoryContract, ReplacingAChunkPutsTheNewObjectInItsPlace) {
    auto vault = site_->backend();
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    const std::string damaged = chunkID("ab", 1), lost = chunkID("ab", 2);
    vault->writeChunk(damaged, bytesOf("bit-rotted"));
    vault->writeSnapshot("20260301-100000-aaaaaa", bytesOf("manifest"));

    auto mender = site_->backend();
    ASSERT_TRUE(mender->hasChunk(damaged));
    ASSERT_FALSE(mender->hasChunk(lost));
    mender->replaceChunk(damaged, bytesOf("fresh copy"));
    mender->replaceChunk(lost, bytesOf("found again"));
    // Until the next manifest a reader finds the old object or the new one, never neither.
    const std::optional<std::string> meanwhile = site_->fetch("chunks/ab/" + damaged + ".vbc");
    ASSERT_TRUE(meanwhile);
    EXPECT_TRUE(*meanwhile == "bit-rotted" || *meanwhile == "fresh copy") << *meanwhile;
    EXPECT_TRUE(mender->hasChunk(lost));
    mender->writeSnapshot("20260301-110000-bbbbbb", bytesOf("manifest"));

    auto reader = site_->backend();
    EXPECT_EQ(reader->readChunk(damaged), bytesOf("fresh copy"));
    EXPECT_EQ(reader->readChunk(lost), bytesOf("found again"));
    EXPECT_EQ(site_->names("chunks/ab"), (std::vector<std::string>{damaged + ".vbc", lost + ".vbc"}));
}

TEST_P(RepositoryContract, SnapshotLifecycle) {
    auto vault = site_->backend();
    EXPECT_TRUE(vault->listSnapshotIDs().empty());  // not even a snapshot folder yet
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    EXPECT_TRUE(vault->listSnapshotIDs().empty());

    const std::vector<std::string> ids{"20260228-235959-ffffff", "20260301-090000-abc123", "20260301-090000-abd000"};
    for (const auto& id : ids) vault->writeSnapshot(id, bytesOf("manifest " + id));
    EXPECT_EQ(site_->backend()->listSnapshotIDs(),
              (std::vector<std::string>{"20260301-090000-abd000", "20260301-090000-abc123", "20260228-235959-ffffff"}));

    // Re-sealing (a pin change) replaces the manifest whole.
    vault->writeSnapshot(ids[1], bytesOf("re-sealed"));
    EXPECT_EQ(site_->backend()->readSnapshot(ids[1]), bytesOf("re-sealed"));

    vault->deleteSnapshot(ids[0]);
    site_->backend()->deleteSnapshot(ids[0]);
    EXPECT_EQ(vault->listSnapshotIDs().size(), 2u);
    EXPECT_EQ(backupErrorOf([&] { vault->readSnapshot(ids[0]); }), BackupError::snapshotNotFound(ids[0]));
    EXPECT_EQ(site_->names("snapshots"), (std::vector<std::string>{ids[1] + ".vbm", ids[2] + ".vbm"}));
}

TEST_P(RepositoryContract, ListingsReportOnlyVaultObjects) {
    auto vault = site_->backend();
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    const std::string good = chunkID("ab", 7);
    const std::string foreign[] = {
        "chunks/ab/" + good + ".vbc.part.1A2B3C4D",  // left by a crash mid-write
        "chunks/ab/" + chunkID("cd", 8) + ".vbc",    // outside its own fan-out folder
        "chunks/ab/notes.txt",
        "chunks/ab/" + std::string(64, 'A') + ".vbc",  // stored names are lower case
        "chunks/" + chunkID("ab", 9) + ".vbc",         // not in a fan-out folder
        "chunks/zz/" + std::string(64, 'z') + ".vbc",
        "snapshots/20260301-100000-aaaaaa.vbm.part.1A2B3C4D",
        "snapshots/notes.txt",
        "snapshots/bad id.vbm",
        "snapshots/.hidden.vbm",
        "snapshots/folder.vbm/inside",
    };
    for (const auto& name : foreign) site_->plant(name, "x");
    site_->plant("chunks/ab/" + good + ".vbc", "planted by another process");
    site_->plant("snapshots/20260301-100000-bbbbbb.vbm", "m");

    auto listed = vault->listAllChunkIDs();
    for (auto& chunk : listed) chunk.modifiedAt.reset();
    EXPECT_EQ(listed, (std::vector<RepositoryChunkInfo>{{good, 26}}));
    EXPECT_EQ(vault->listSnapshotIDs(), (std::vector<std::string>{"20260301-100000-bbbbbb"}));
    EXPECT_EQ(vault->readConfig().kdfSaltBase64, "c2FsdA==");
}

TEST_P(RepositoryContract, RefusesIdsThatCouldLeaveTheVault) {
    auto vault = site_->backend();
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    const std::string badChunks[] = {
        "", "../" + chunkID("ab", 1).substr(3), chunkID("ab", 1).substr(1), chunkID("ab", 1) + "0",
        "ab/" + chunkID("ab", 1).substr(3), "g" + chunkID("ab", 1).substr(1), chunkID("ab", 1).substr(0, 60) + "\n../x"};
    for (const auto& id : badChunks) {
        EXPECT_FALSE(vault->hasChunk(id)) << id;
        EXPECT_EQ(backupErrorOf([&] { vault->writeChunk(id, bytesOf("x")); }).errorCase(),
                  BackupError::Case::ioFailed)
            << id;
        EXPECT_EQ(backupErrorOf([&] { vault->readChunk(id); }).errorCase(), BackupError::Case::chunkMissing) << id;
        EXPECT_EQ(backupErrorOf([&] { vault->deleteChunk(id); }).errorCase(), BackupError::Case::ioFailed) << id;
    }
    const std::string badSnapshots[] = {"",         "..",           "../config",     "a/b", "a b",
                                        "snap.vbm", "id\nrm x",     "\xc3\xa9t\xc3\xa9", std::string(129, 'a')};
    for (const auto& id : badSnapshots) {
        EXPECT_EQ(backupErrorOf([&] { vault->writeSnapshot(id, bytesOf("x")); }).errorCase(),
                  BackupError::Case::ioFailed)
            << id;
        EXPECT_EQ(backupErrorOf([&] { vault->readSnapshot(id); }), BackupError::snapshotNotFound(id)) << id;
        EXPECT_EQ(backupErrorOf([&] { vault->deleteSnapshot(id); }).errorCase(), BackupError::Case::ioFailed) << id;
    }
    EXPECT_EQ(site_->names(""), (std::vector<std::string>{"chunks", "config.json", "snapshots"}));
    EXPECT_TRUE(site_->names("chunks").empty());
    EXPECT_TRUE(site_->names("snapshots").empty());
    vault->writeSnapshot(std::string(128, 'a'), bytesOf("longest id"));
}

TEST_P(RepositoryContract, NeverInitialisesOverExistingData) {
    const struct {
        const char* what;
        std::string item;
    } cases[] = {
        {"chunks without a configuration", "chunks/ab/" + chunkID("ab", 1) + ".vbc"},
        {"manifests without a configuration", "snapshots/20260301-100000-aaaaaa.vbm"},
    };
    for (const auto& c : cases) {
        auto site = test::makeRepositorySite(GetParam());
        site->plant(c.item, "old data");
        auto vault = site->backend();
        EXPECT_EQ(backupErrorOf([&] { (void)vault->writeConfig(sampleConfig("bmV3")); }).errorCase(),
                  BackupError::Case::ioFailed)
            << c.what;
        EXPECT_FALSE(vault->isInitialized()) << c.what;
        EXPECT_EQ(site->fetch(c.item), "old data") << c.what;
    }
}

TEST_P(RepositoryContract, LockExcludesOtherHolders) {
    auto first = site_->backend();
    auto second = site_->backend();
    first->acquireLock("VaelBackup:Docs");
    EXPECT_EQ(backupErrorOf([&] { second->acquireLock("prune"); }),
              BackupError::repositoryLocked(fmt::format("VaelBackup:Docs (PID {})", ::getpid())));
    // A holder that never took the lock removes nothing.
    second->releaseLock();
    ASSERT_TRUE(site_->fetch("lock.json"));

    first->releaseLock();
    EXPECT_FALSE(site_->fetch("lock.json"));
    second->acquireLock("prune");
    EXPECT_EQ(RepositoryLockRecord::decode(*site_->fetch("lock.json")).owner, "prune");

    // The first holder has let go; releasing again must not remove the second holder's record.
    first->releaseLock();
    EXPECT_EQ(RepositoryLockRecord::decode(*site_->fetch("lock.json")).owner, "prune");
    second->releaseLock();
    EXPECT_FALSE(site_->fetch("lock.json"));
    first->releaseLock();  // nothing there: silently nothing
}

TEST_P(RepositoryContract, ExistingLockRecordsHonouredOrTakenOver) {
    using namespace std::chrono_literals;
    const std::string here = RepositoryLock::currentHostName();
    LivingProcess living;
    ASSERT_GT(living.pid(), 0);
    // No case names an ended process: on a busy machine its pid can be reused by the time the
    // record is tested. The rule test covers it with an injected liveness answer.
    // The rule itself is covered case by case elsewhere; here every store shows that it applies it.
    const struct {
        const char* what;
        std::string record;
        bool honoured;
    } cases[] = {
        {"another machine, an hour ago", lockText("elsewhere.example", 4242, 3600s), true},
        {"another machine, its clock five minutes ahead", lockText("elsewhere.example", 4242, -300s), true},
        {"another machine, seven hours ago", lockText("elsewhere.example", 4242, 25200s), false},
        {"another machine, its clock a day ahead", lockText("elsewhere.example", 4242, -86400s), false},
        {"a living process here", lockText(here, living.pid(), 60s), true},
        {"a living process here, seven hours ago", lockText(here, living.pid(), 25200s), false},
        {"pid 1 here", lockText(here, 1, 60s), false},
        // Left behind when its vault could not be reached at the end of the operation.
        {"this process, held by none of its objects", lockText(here, ::getpid(), 60s), false},
        {"not JSON", "{\"owner\": ", false},
        {"a record without its time", R"({"host":"elsewhere","owner":"o","pid":7})", false},
    };
    bool releaseChecked = false;
    for (const auto& c : cases) {
        site_->plant("lock.json", c.record);
        auto vault = site_->backend();
        if (c.honoured) {
            const auto holder = RepositoryLockRecord::decode(c.record).holderText();
            EXPECT_EQ(backupErrorOf([&] { vault->acquireLock("mine"); }), BackupError::repositoryLocked(holder))
                << c.what;
            EXPECT_EQ(site_->fetch("lock.json"), c.record) << c.what;
            continue;
        }
        vault->acquireLock("mine");
        const auto now = RepositoryLockRecord::decode(*site_->fetch("lock.json"));
        EXPECT_EQ(now.owner, "mine") << c.what;
        EXPECT_EQ(now.pid, ::getpid()) << c.what;
        if (!releaseChecked) {
            // Released by its owner only: a record that replaced ours stays.
            const std::string successor = lockText("elsewhere.example", 77, 0s, "successor");
            site_->plant("lock.json", successor);
            vault->releaseLock();
            EXPECT_EQ(site_->fetch("lock.json"), successor) << c.what;
            releaseChecked = true;
        }
    }
}

// The notes of records left behind go to a folder of the test's own while it runs.
class ScopedLockNotes {
public:
    ScopedLockNotes() { RepositoryLock::setNotesFolder(dir_.path()); }
    ~ScopedLockNotes() { RepositoryLock::setNotesFolder(std::nullopt); }
    const fs::path& path() const { return dir_.path(); }

private:
    test::TempDir dir_{"vael-lock-notes"};
};

// A program of this machine that could not remove its record (its vault was out of reach) says
// so in a note: the record of its living process is then taken over at once, on that vault only.
TEST_P(RepositoryContract, ARecordItsLivingHolderLeftBehindIsTakenOver) {
    using namespace std::chrono_literals;
    const ScopedLockNotes notes;
    LivingProcess living;
    ASSERT_GT(living.pid(), 0);
    const std::string text = lockText(RepositoryLock::currentHostName(), living.pid(), 60s);
    const RepositoryLockRecord record = RepositoryLockRecord::decode(text);
    site_->plant("lock.json", text);
    auto vault = site_->backend();
    const BackupError refused = BackupError::repositoryLocked(record.holderText());
    EXPECT_EQ(backupErrorOf([&] { vault->acquireLock("mine"); }), refused);

    RepositoryLock::releaseLater("another vault", record, [] { return true; });
    EXPECT_EQ(backupErrorOf([&] { vault->acquireLock("mine"); }), refused);
    EXPECT_EQ(site_->fetch("lock.json"), text);

    RepositoryLock::releaseLater(vault->displayDescription(), record, [] { return true; });
    vault->acquireLock("mine");
    EXPECT_EQ(RepositoryLockRecord::decode(*site_->fetch("lock.json")).owner, "mine");
    vault->releaseLock();
    EXPECT_FALSE(site_->fetch("lock.json"));
    // Each removal done, its note goes.
    EXPECT_EQ(RepositoryLock::retryPendingReleases(), 0u);
    EXPECT_TRUE(fs::is_empty(notes.path()));
}

TEST_P(RepositoryContract, WithLockHoldsTheVaultForTheBody) {
    auto vault = site_->backend();
    auto rival = site_->backend();
    const int result = vault->withLock("VaelBackup:Docs", [&] {
        EXPECT_EQ(backupErrorOf([&] { rival->acquireLock("prune"); }).errorCase(),
                  BackupError::Case::repositoryLocked);
        EXPECT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(site_->fetch("lock.json"));

    EXPECT_THROW(vault->withLock("VaelBackup:Docs", [&] { throw BackupError::cancelled(); }), BackupError);
    EXPECT_FALSE(site_->fetch("lock.json"));

    rival->acquireLock("prune");
    bool ran = false;
    EXPECT_THROW(vault->withLock("VaelBackup:Docs", [&] { ran = true; }), BackupError);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(site_->fetch("lock.json"));
    rival->releaseLock();
}

TEST_P(RepositoryContract, SpaceCheckPassesOnAWorkingDestination) {
    auto vault = site_->backend();
    vault->checkAvailableSpace(1048576);
    vault->checkAvailableSpace(0);

    // The measured figure shows only in the refusal of a minimum no disk can meet.
    const std::int64_t huge = std::int64_t(1) << 62;
    const auto* local = dynamic_cast<const LocalRepositoryBackend*>(vault.get());
    if (!local) {
        EXPECT_NO_THROW(vault->checkAvailableSpace(huge)) << "only a local folder has a free-space figure";
        return;
    }
    const BackupError error = backupErrorOf([&] { vault->checkAvailableSpace(huge); });
    ASSERT_EQ(error.errorCase(), BackupError::Case::insufficientDiskSpace);
    const auto space = std::get<BackupError::DiskSpace>(error.payload());
    fs::path measured = local->rootURL();
    while (!fs::exists(measured)) measured = measured.parent_path();
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(measured.c_str(), &volume), 0);
    EXPECT_GT(space.availableBytes, 0);
    EXPECT_LE(space.availableBytes, std::int64_t(volume.f_blocks) * std::int64_t(volume.f_frsize));
    EXPECT_EQ(space.requiredBytes, huge);
}

TEST_P(RepositoryContract, FirstConfigurationIsCreatedOnce) {
    const RepositoryConfig first = sampleConfig("Zmlyc3Q="), second = sampleConfig("c2Vjb25k");
    auto a = site_->backend();
    auto b = site_->backend();
    EXPECT_TRUE(a->withLock("init", [&] { return a->writeConfig(first); }));
    // A second initialisation finds the vault initialised and leaves its configuration alone.
    EXPECT_FALSE(b->withLock("init", [&] { return b->writeConfig(second); }));
    EXPECT_EQ(site_->backend()->readConfig(), first);
    // A key change is the explicit replacing call.
    b->replaceConfig(second);
    EXPECT_EQ(site_->backend()->readConfig(), second);

    auto fresh = test::makeRepositorySite(GetParam());
    fresh->plant("snapshots/20260301-100000-aaaaaa.vbm", "old data");
    auto over = fresh->backend();
    EXPECT_EQ(backupErrorOf([&] { (void)over->writeConfig(first); }).errorCase(), BackupError::Case::ioFailed);
    EXPECT_FALSE(over->isInitialized());
}

TEST_P(RepositoryContract, RacingInitialisationsLeaveOneVault) {
    // Two programs opening one new vault at once: each takes the lock (retrying while the other
    // holds it) and creates the configuration unless it finds one.
    const int rounds = test::isSftpSite(GetParam()) ? 1 : 6;
    for (int round = 0; round < rounds; ++round) {
        auto site = test::makeRepositorySite(GetParam());
        const RepositoryConfig configs[] = {sampleConfig("b25l"), sampleConfig("dHdv")};
        bool created[2] = {false, false};
        std::string failures[2];
        const auto initialise = [&](int who) {
            auto vault = site->backend();
            for (;;) {
                try {
                    // Owners differ as two programs' process ids would.
                    created[who] = vault->withLock(fmt::format("init {}", who),
                                                   [&] { return vault->writeConfig(configs[who]); });
                    return;
                } catch (const BackupError& e) {
                    if (e.errorCase() == BackupError::Case::repositoryLocked) continue;
                    failures[who] = e.what();
                    return;
                }
            }
        };
        std::thread other([&] { initialise(1); });
        initialise(0);
        other.join();
        ASSERT_EQ(failures[0] + failures[1], "") << "round " << round;
        // One configuration, and never one that replaced another: a program told that it
        // created the vault finds its own. (On remote stores a program that lost the lock after
        // writing may leave its configuration to the other, which then finds it.)
        EXPECT_FALSE(created[0] && created[1]) << "round " << round;
        const RepositoryConfig stored = site->backend()->readConfig();
        if (created[0] || created[1]) {
            EXPECT_EQ(stored, configs[created[0] ? 0 : 1]) << "round " << round;
        } else {
            EXPECT_TRUE(stored == configs[0] || stored == configs[1]) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RepositoryOn, RepositoryContract,
                         ::testing::Values(RepositorySiteKind::local, RepositorySiteKind::sftp, RepositorySiteKind::s3,
                                           RepositorySiteKind::memory, RepositorySiteKind::faultInjecting,
                                           RepositorySiteKind::proftpd),
                         [](const auto& info) { return test::siteName(info.param); });

// What only the remote backend adds: uploads that cannot truncate, the chunk cache, failures
// that are never taken for absence, bounded reads, and no temporary files.
class RepositoryRemote : public RepositoryContract {
protected:
    std::unique_ptr<RemoteRepositoryBackend> backendOver(std::unique_ptr<BeamStorageProvider> provider) {
        const std::string base = site_->basePath();
        return std::make_unique<RemoteRepositoryBackend>(std::move(provider), (base.starts_with('/') ? base : "/" + base) + "/");
    }
};

TEST_P(RepositoryRemote, InterruptedUploadsLeaveTheOldVersion) {
    auto vault = site_->backend();
    const RepositoryConfig old = sampleConfig("b2xk");
    ASSERT_TRUE(vault->writeConfig(old));
    vault->writeSnapshot("20260301-100000-aaaaaa", bytesOf("old manifest"));

    // Half of the file arrives, then the connection drops.
    auto dropping = backendOver(std::make_unique<test::InterruptingProvider>(
        site_->provider(), [](const BeamStorageProvider& inner, const fs::path& local, const std::string& remote) {
            const std::string text = test::readTextFile(local);
            const fs::path half = fs::path(local).concat(".half");
            test::writeTextFile(half, text.substr(0, text.size() / 2));
            inner.uploadFile(half, remote);
            fs::remove(half);
            throw BeamError::connectionFailed("connection reset by peer");
        }));
    const auto dropped = BackupError::ioFailed("Failed writing config.json: connection reset by peer").errorCase();
    EXPECT_EQ(backupErrorOf([&] { dropping->replaceConfig(sampleConfig("bmV3")); }).errorCase(), dropped);
    EXPECT_EQ(backupErrorOf([&] { dropping->writeSnapshot("20260301-100000-aaaaaa", bytesOf("new manifest")); })
                  .errorCase(),
              dropped);

    EXPECT_EQ(site_->backend()->readConfig(), old);
    EXPECT_EQ(site_->backend()->readSnapshot("20260301-100000-aaaaaa"), bytesOf("old manifest"));
    EXPECT_EQ(site_->names(""), (std::vector<std::string>{"chunks", "config.json", "snapshots"}));
    EXPECT_EQ(site_->names("snapshots"), (std::vector<std::string>{"20260301-100000-aaaaaa.vbm"}));
}

// After each upload of lock.json the store keeps answering reads of it with what it held before
// (or with `shown`, when set) for a few reads, as a store that shows writes late may.
class LateLockStore final : public test::ForwardingProvider {
public:
    using ForwardingProvider::ForwardingProvider;

    int lateReads = 2;
    std::optional<Bytes> shown;

    void uploadBytes(ByteView data, const std::string& remotePath, std::stop_token stop) const override {
        if (remotePath.ends_with("/lock.json")) {
            late_ = shown ? shown : inner_->downloadBytes(remotePath, 1 << 20, stop);
            remaining_ = lateReads;
        }
        inner_->uploadBytes(data, remotePath, stop);
    }
    std::optional<Bytes> downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                       std::stop_token stop) const override {
        if (remotePath.ends_with("/lock.json") && remaining_ > 0) {
            --remaining_;
            return late_;
        }
        return inner_->downloadBytes(remotePath, maxBytes, stop);
    }

private:
    mutable std::optional<Bytes> late_;
    mutable int remaining_ = 0;
};

// The store goes away while the lock is held: the record stays in the vault but keeps nobody out,
// and it is removed once the store answers again, unless another holder's record replaced it.
TEST_P(RepositoryRemote, ALockLeftBehindWhileTheStoreIsGoneIsRemovedOnceItAnswers) {
    using namespace std::chrono_literals;
    const ScopedLockNotes notes;
    auto down = std::make_shared<std::atomic<bool>>(false);
    const auto refuse = [down] {
        if (*down) throw BeamError::connectionFailed("connection refused");
    };
    auto vault = backendOver(std::make_unique<test::InterruptingProvider>(
        site_->provider(), [refuse](const BeamStorageProvider&, const fs::path&, const std::string&) { refuse(); },
        [refuse](const std::string&) { refuse(); }, [refuse](const std::string&) { refuse(); }));
    const std::size_t pendingBefore = RepositoryLock::pendingReleaseCount();

    vault->acquireLock("VaelBackup:Docs");
    const std::string held = *site_->fetch("lock.json");
    *down = true;
    vault->releaseLock();
    EXPECT_EQ(site_->fetch("lock.json"), held);
    EXPECT_EQ(RepositoryLock::pendingReleaseCount(), pendingBefore + 1);
    EXPECT_TRUE(RepositoryLock::isLeftBehind(vault->displayDescription(), RepositoryLockRecord::decode(held)));
    // This process takes its own record over at once.
    auto next = site_->backend();
    next->acquireLock("prune");
    next->releaseLock();
    site_->plant("lock.json", held);

    EXPECT_EQ(RepositoryLock::retryPendingReleases(), pendingBefore + 1);  // the store is still away
    EXPECT_EQ(site_->fetch("lock.json"), held);
    *down = false;
    EXPECT_EQ(RepositoryLock::retryPendingReleases(), pendingBefore);
    EXPECT_FALSE(site_->fetch("lock.json"));
    EXPECT_FALSE(RepositoryLock::isLeftBehind(vault->displayDescription(), RepositoryLockRecord::decode(held)));

    vault->acquireLock("VaelBackup:Docs");
    *down = true;
    vault->releaseLock();
    *down = false;
    const std::string successor = lockText("elsewhere.example", 77, 0s, "successor");
    site_->plant("lock.json", successor);
    EXPECT_EQ(RepositoryLock::retryPendingReleases(), pendingBefore);
    EXPECT_EQ(site_->fetch("lock.json"), successor);
}

// The connection drops while the lock's time is renewed, after the store took the new record:
// the release still removes it, whichever of the two records the store kept.
TEST_P(RepositoryRemote, ARenewalCutOffAfterItsUploadIsStillRemovedOnRelease) {
    using namespace std::chrono_literals;
    ManualClock clock(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    bool cutAfterUpload = false;
    const std::string base = site_->basePath();
    auto vault = std::make_unique<RemoteRepositoryBackend>(
        std::make_unique<test::InterruptingProvider>(
            site_->provider(),
            [&](const BeamStorageProvider& inner, const fs::path& local, const std::string& remote) {
                if (!cutAfterUpload || remote.find("lock.json") == std::string::npos) return;
                inner.uploadFile(local, remote);
                throw BeamError::connectionFailed("connection reset by peer");
            }),
        (base.starts_with('/') ? base : "/" + base) + "/", clock);
    vault->acquireLock("VaelBackup:Docs");
    const std::string first = *site_->fetch("lock.json");
    clock.advance(2h);
    cutAfterUpload = true;
    EXPECT_EQ(backupErrorOf([&] { vault->refreshLock(); }).errorCase(), BackupError::Case::ioFailed);
    cutAfterUpload = false;
    vault->releaseLock();
    EXPECT_FALSE(site_->fetch("lock.json")) << "left: " << first;
}

TEST_P(RepositoryRemote, LockWaitsForTheStoreToShowItsRecord) {
    using namespace std::chrono_literals;
    const std::string stale = lockText("elsewhere.example", 4242, 25200s);
    site_->plant("lock.json", stale);
    auto store = std::make_unique<LateLockStore>(site_->provider());
    auto* late = store.get();
    auto vault = backendOver(std::move(store));
    vault->acquireLock("mine");
    EXPECT_EQ(RepositoryLockRecord::decode(*site_->fetch("lock.json")).owner, "mine");
    vault->releaseLock();
    EXPECT_FALSE(site_->fetch("lock.json"));

    // A record that is neither the one replaced nor this acquirer's is another acquirer's.
    const std::string rival = lockText("elsewhere.example", 77, 0s, "rival");
    late->shown = toBytes(rival);
    EXPECT_EQ(backupErrorOf([&] { vault->acquireLock("mine"); }),
              BackupError::repositoryLocked(RepositoryLockRecord::decode(rival).holderText()));
}

TEST_P(RepositoryRemote, FailuresAreNeverTakenForAbsence) {
    auto vault = site_->backend();
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    vault->writeSnapshot("20260301-100000-aaaaaa", bytesOf("m"));
    vault->writeChunk(chunkID("ab", 1), bytesOf("c"));

    const struct {
        const char* what;
        std::string failingFolder;
    } listings[] = {{"snapshot folder", "/snapshots"}, {"chunk folder", "/chunks"}, {"fan-out folder", "/chunks/ab"}};
    for (const auto& c : listings) {
        auto flaky = backendOver(std::make_unique<test::InterruptingProvider>(
            site_->provider(), nullptr, [&](const std::string& path) {
                if (path.ends_with(c.failingFolder)) throw BeamError::connectionFailed("timed out");
            }));
        const auto failure = c.failingFolder == "/snapshots" ? backupErrorOf([&] { flaky->listSnapshotIDs(); })
                                                             : backupErrorOf([&] { flaky->listAllChunkIDs(); });
        EXPECT_EQ(failure.errorCase(), BackupError::Case::ioFailed) << c.what;
        EXPECT_NE(std::string(failure.what()).find("timed out"), std::string::npos) << failure.what();
        if (c.failingFolder != "/snapshots") {
            EXPECT_EQ(backupErrorOf([&] { flaky->hasChunk(chunkID("ab", 1)); }).errorCase(), BackupError::Case::ioFailed)
                << c.what;
        }
    }

    // A download that times out on a stored item is an I/O failure, not a missing item.
    auto timingOut = backendOver(std::make_unique<test::InterruptingProvider>(
        site_->provider(), nullptr, nullptr,
        [](const std::string&) { throw BeamError::connectionFailed("Operation timed out after 60000 milliseconds"); }));
    for (const auto& failure : {backupErrorOf([&] { timingOut->readChunk(chunkID("ab", 1)); }),
                                backupErrorOf([&] { timingOut->readSnapshot("20260301-100000-aaaaaa"); }),
                                backupErrorOf([&] { timingOut->readConfig(); })}) {
        EXPECT_EQ(failure.errorCase(), BackupError::Case::ioFailed) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("timed out"), std::string::npos) << failure.what();
    }
    // Absence the store shows is still absence, whatever the download said.
    EXPECT_EQ(backupErrorOf([&] { timingOut->readChunk(chunkID("ab", 2)); }), BackupError::chunkMissing(chunkID("ab", 2)));
    EXPECT_EQ(backupErrorOf([&] { timingOut->readSnapshot("20260301-100000-bbbbbb"); }),
              BackupError::snapshotNotFound("20260301-100000-bbbbbb"));

    // A folder the login may not use is no absent folder either, and its sentence names the user,
    // the place and what to do rather than the chain of calls that met it.
    auto refused = backendOver(
        std::make_unique<test::InterruptingProvider>(site_->provider(), nullptr, [](const std::string& path) {
            if (path.ends_with("/snapshots"))
                throw BeamError::accessDenied("127.0.0.1", "backup", "/srv/vault/snapshots");
        }));
    const BackupError denied = backupErrorOf([&] { refused->listSnapshotIDs(); });
    EXPECT_EQ(denied.errorCase(), BackupError::Case::remoteUnavailable);
    EXPECT_STREQ(denied.what(),
                 "The user backup on 127.0.0.1 may not use /srv/vault/snapshots \u2014 give backup access "
                 "to it on the server, or choose a folder it may use.");

    // A store that cannot be reached shows nothing absent, and says so whatever was asked of it.
    auto unreachable = backendOver(site_->unreachableProvider());
    for (const auto& failure : {backupErrorOf([&] { unreachable->checkAvailableSpace(1); }),
                                backupErrorOf([&] { unreachable->isInitialized(); }),
                                backupErrorOf([&] { unreachable->readConfig(); }),
                                backupErrorOf([&] { unreachable->listSnapshotIDs(); }),
                                backupErrorOf([&] { unreachable->acquireLock("run"); }),
                                backupErrorOf([&] { unreachable->readChunk(chunkID("ab", 1)); }),
                                backupErrorOf([&] { unreachable->readSnapshot("20260301-100000-aaaaaa"); }),
                                backupErrorOf([&] { unreachable->deleteChunk(chunkID("ab", 1)); })}) {
        EXPECT_EQ(failure.errorCase(), BackupError::Case::remoteUnavailable) << failure.what();
        EXPECT_STREQ(failure.what(), "Cannot reach 127.0.0.1:1 \u2014 check the host and your network.");
    }
}

TEST_P(RepositoryRemote, AbsenceProbeCostsOneListing) {
    // A vault that does not exist yet, under a base path whose upper folders do.
    for (const bool reachable : {true, false}) {
        int listings = 0;
        auto counted = backendOver(std::make_unique<test::InterruptingProvider>(
            reachable ? site_->provider() : site_->unreachableProvider(), nullptr,
            [&](const std::string&) { ++listings; }));
        try {
            EXPECT_TRUE(counted->listSnapshotIDs().empty());
            EXPECT_TRUE(reachable);
        } catch (const BackupError& e) {
            EXPECT_FALSE(reachable) << e.what();
        }
        EXPECT_LE(listings, 2) << (reachable ? "reachable" : "unreachable");
    }
    // Deleting what is not there succeeds, as on a local vault.
    site_->backend()->deleteSnapshot("20260301-100000-aaaaaa");
    site_->backend()->deleteChunk(chunkID("ab", 1));
}

TEST_P(RepositoryRemote, OversizedObjectsAreCorruptWithoutBeingRead) {
    RepositoryConfig config = sampleConfig("c2FsdA==");
    config.chunkerMaxBytes = 4096;
    ASSERT_TRUE(site_->backend()->writeConfig(config));
    const std::int64_t bound = RepositoryLayout::maxSealedChunkBytes(config);
    const std::string fits = chunkID("ab", 1), oversized = chunkID("ab", 2);
    site_->plant("chunks/ab/" + fits + ".vbc", std::string(std::size_t(bound), 'f'));
    site_->plant("chunks/ab/" + oversized + ".vbc", std::string(std::size_t(bound) + 1, 'o'));

    auto vault = site_->backend();
    EXPECT_EQ(vault->readChunk(fits).size(), std::size_t(bound));
    EXPECT_EQ(backupErrorOf([&] { vault->readChunk(oversized); }),
              BackupError::chunkCorrupted(BackupVaultCrypto::chunkObjectID(oversized)));
}

TEST_P(RepositoryRemote, ChunkLookupsAnsweredFromOneListing) {
    auto vault = site_->backend();
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    const std::string planted = chunkID("12", 1), own = chunkID("34", 2);
    int listings = 0;
    auto counted = backendOver(std::make_unique<test::InterruptingProvider>(
        site_->provider(), nullptr, [&](const std::string&) { ++listings; }));
    EXPECT_FALSE(counted->hasChunk(planted));
    const int afterFirst = listings;
    EXPECT_FALSE(counted->hasChunk(own));
    EXPECT_EQ(listings, afterFirst);

    // Another process's upload stays unknown to this object; its own writes are known at once.
    site_->plant("chunks/12/" + planted + ".vbc", "x");
    EXPECT_FALSE(counted->hasChunk(planted));
    EXPECT_TRUE(site_->backend()->hasChunk(planted));
    counted->writeChunk(own, bytesOf("y"));
    EXPECT_TRUE(counted->hasChunk(own));
    counted->deleteChunk(own);
    EXPECT_FALSE(counted->hasChunk(own));
    EXPECT_EQ(listings, afterFirst);
}

TEST_P(RepositoryRemote, TransfersLeaveNoTemporaryFiles) {
    test::TempDir tmp("vael-repo-tmp");
    const test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    auto vault = backendOver(site_->provider());
    EXPECT_EQ(vault->remotePath("/config.json"), site_->basePath() + "/config.json");
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    vault->writeChunk(chunkID("ab", 1), bytesOf("c"));
    EXPECT_EQ(vault->readChunk(chunkID("ab", 1)), bytesOf("c"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Chunks handed over together are each stored. On the SFTP server, which writes them at once, one
// that cannot take its place fails the call under its own name and the others are stored all the
// same (an object store has no folder that could stand in a chunk's way).
TEST_P(RepositoryRemote, ChunksWrittenTogetherFailOnlyByTheOneInTheWay) {
    auto vault = site_->backend();
    ASSERT_TRUE(vault->writeConfig(sampleConfig("c2FsdA==")));
    const auto writeTogether = [&](int first, int count) {
        std::vector<std::string> ids;
        std::vector<Bytes> data;
        for (int i = first; i < first + count; ++i) {
            ids.push_back(chunkID(i % 2 ? "ab" : "0f", i));
            data.push_back(bytesOf(fmt::format("sealed {}", i)));
        }
        std::vector<BackupRepositoryBackend::ChunkToWrite> chunks;
        for (std::size_t i = 0; i < ids.size(); ++i) chunks.push_back({ids[i], data[i]});
        return std::tuple(ids, data, test::thrownBackupError([&] { vault->writeChunks(chunks); }));
    };
    const auto [ids, data, failure] = writeTogether(1, 4);
    EXPECT_FALSE(failure);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(site_->backend()->readChunk(ids[i]), data[i]);

    if (!test::isSftpSite(GetParam())) return;
    const std::string blocked = chunkID("ab", 7);
    site_->plant("chunks/ab/" + blocked + ".vbc/in-the-way", "x");
    const auto [laterIDs, laterData, error] = writeTogether(5, 5);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), BackupError::Case::ioFailed);
    EXPECT_TRUE(error->detail().starts_with("Failed writing " + blocked + ".vbc: ")) << error->detail();
    for (std::size_t i = 0; i < laterIDs.size(); ++i)
        if (laterIDs[i] != blocked) EXPECT_EQ(site_->backend()->readChunk(laterIDs[i]), laterData[i]) << i;
    EXPECT_EQ(site_->names("chunks/ab").size(), 5u) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(RepositoryOn, RepositoryRemote,
                         ::testing::Values(RepositorySiteKind::sftp, RepositorySiteKind::s3, RepositorySiteKind::proftpd),
                         [](const auto& info) { return test::siteName(info.param); });

}  // namespace
}  // namespace vael
