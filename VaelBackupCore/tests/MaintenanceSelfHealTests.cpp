// Self-heal of a damaged vault from its replica.

#include "MaintenanceTestVault.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vael {
namespace {

using test::restorableSnapshots;
using test::utc;
using Ids = std::vector<std::string>;

const Uuid planID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The audit a heal starts from: every listed manifest must open, every chunk it names must open
// and hash to its id.
IntegrityVerifyReport miniAudit(const Uuid& id, const std::string&, BackupRepositoryBackend& target,
                                const BackupVaultSessionKey* key, const BackupProgressHandler&) {
    IntegrityVerifyReport report;
    report.planID = id;
    report.isDeepCryptographic = true;
    std::set<std::string> chunks;
    for (const auto& snapshot : target.listSnapshotIDs()) {
        try {
            for (const auto& file : VaultAccess::openManifest(target, snapshot, key).files) {
                for (const auto& chunk : file.chunks) chunks.insert(chunk.sha256);
            }
        } catch (const std::exception&) {
            report.unreadableSnapshotIDs.push_back(snapshot);
        }
    }
    for (const auto& chunk : chunks) {
        Bytes sealed;
        try {
            sealed = target.readChunk(chunk);
        } catch (const std::exception&) {
            report.missingChunkIDs.push_back(chunk);
            continue;
        }
        try {
            if (Sha256Hasher::hex(BackupVaultCrypto::openObject(sealed, "chunk:" + chunk, key)) != chunk) throw 0;
        } catch (...) {
            report.corruptedChunkIDs.push_back(chunk);
        }
    }
    return report;
}

class SelfHealOnMemory : public ::testing::Test {
protected:
    std::shared_ptr<MemoryVault> primaryStorage_ = std::make_shared<MemoryVault>("primary");
    std::shared_ptr<MemoryVault> secondaryStorage_ = std::make_shared<MemoryVault>("secondary");
    MemoryRepositoryBackend primary_{primaryStorage_};
    MemoryRepositoryBackend secondary_{secondaryStorage_};

    void SetUp() override {
        vault_ = std::make_unique<test::MaintenanceTestVault>(primary_, true);
        vault_->putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"shared", "one"});
        vault_->putSnapshot("20260302-120000-bbbbbb", utc(2026, 3, 2), {"shared", "two"});
        VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0);
    }

    void flipByte(const std::string& chunkID) {
        const std::string path = RepositoryLayout::chunkPath(chunkID);
        Bytes bytes = *primaryStorage_->item(path);
        bytes.back() ^= 0x01;
        primaryStorage_->put(path, bytes);
    }

    std::unique_ptr<test::MaintenanceTestVault> vault_;
};

TEST_F(SelfHealOnMemory, AFlippedChunkAndADeletedManifestComeBackFromTheReplica) {
    const std::string shared = test::chunkIDOf("shared");
    const std::string one = test::chunkIDOf("one");
    flipByte(shared);
    primary_.deleteChunk(one);
    primary_.deleteSnapshot("20260302-120000-bbbbbb");

    IntegrityVerifyReport damage;
    damage.missingChunkIDs = {one};
    std::string upperShared = shared;
    std::transform(upperShared.begin(), upperShared.end(), upperShared.begin(), ::toupper);
    damage.corruptedChunkIDs = {upperShared, one};
    damage.unreadableSnapshotIDs = {"20260302-120000-bbbbbb"};
    std::vector<BackupProgressUpdate> progress;
    const auto report = VaultSelfHealer::heal(planID, "Docs", primary_, secondary_, vault_->key(), damage,
                                              [&](const BackupProgressUpdate& u) { progress.push_back(u); });
    EXPECT_TRUE(report.isFullyRepaired());
    EXPECT_EQ(report.chunksRepaired, 2);
    EXPECT_EQ(report.snapshotsRepaired, 1);
    EXPECT_EQ(report.totalRepairedObjects(), 3);
    EXPECT_GT(report.bytesRestored, 0);
    EXPECT_EQ(restorableSnapshots(primary_, vault_->key()).size(), 2u);

    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].currentFile, "Healing snapshot 20260302-120000-bbbbbb\u2026");
    EXPECT_EQ(progress[2].filesProcessed, 3);
    EXPECT_DOUBLE_EQ(progress[2].fractionCompleted, 1.0);
    EXPECT_EQ(progress[2].phase, BackupPhase::verifying);
}

// A pin and note set after a replication reach the copy with the next one, and a repair from a
// copy that still lacks them never takes them from the target.
TEST_F(SelfHealOnMemory, PinsAndNotesSurviveReplicationAndRepair) {
    const std::string milestone = "20260301-120000-aaaaaa";
    const Bytes unpinned = secondary_.readSnapshot(milestone);
    RetentionPruner::updateSnapshotPin(milestone, true, "Milestone", primary_, vault_->key());

    const auto replicated = VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0);
    EXPECT_EQ(replicated.snapshotsTransferred, 1);
    EXPECT_EQ(replicated.chunksTransferred, 0);
    const auto copy = VaultAccess::openManifest(secondary_, milestone, vault_->key());
    EXPECT_TRUE(copy.isPinned);
    EXPECT_EQ(copy.note, "Milestone");
    EXPECT_EQ(VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0).snapshotsTransferred, 0);

    // A copy from before the pin, and an audit that could not read the target's manifest at the
    // time: the repair keeps what the target shows.
    secondary_.writeSnapshot(milestone, unpinned);
    IntegrityVerifyReport damage;
    damage.unreadableSnapshotIDs = {milestone};
    const auto report = VaultSelfHealer::heal(planID, "Docs", primary_, secondary_, vault_->key(), damage);
    EXPECT_EQ(report.snapshotsRepaired, 1);
    const auto healed = VaultAccess::openManifest(primary_, milestone, vault_->key());
    EXPECT_TRUE(healed.isPinned);
    EXPECT_EQ(healed.note, "Milestone");
    EXPECT_EQ(healed.files, copy.files);
}

TEST_F(SelfHealOnMemory, OnlyObjectsProvenWithTheTargetKeyAreWritten) {
    const std::string one = test::chunkIDOf("one");
    const std::string two = test::chunkIDOf("two");
    primary_.deleteChunk(one);
    primary_.deleteChunk(two);
    // The donor's "one" is stored unencrypted (right content), its "two" holds other content.
    secondaryStorage_->put(RepositoryLayout::chunkPath(one),
                           BackupVaultCrypto::sealObject(toBytes("one"), "chunk:" + one, BackupCompressionKind::none, "",
                                                         nullptr, false));
    secondaryStorage_->put(RepositoryLayout::chunkPath(two), vault_->sealChunk("not two"));
    // A donor manifest that opens but is no manifest.
    secondaryStorage_->put(RepositoryLayout::snapshotPath("20260303-120000-cccccc"),
                           BackupVaultCrypto::sealObject(toBytes("[1, 2]"), "snapshot:20260303-120000-cccccc",
                                                         BackupCompressionKind::none, "", vault_->key(), true));

    IntegrityVerifyReport damage;
    damage.missingChunkIDs = {two, one};
    damage.unreadableSnapshotIDs = {"20260303-120000-cccccc"};
    const auto report = VaultSelfHealer::heal(planID, "Docs", primary_, secondary_, vault_->key(), damage);
    EXPECT_EQ(report.unrecoverableChunkIDs, (std::vector<std::string>{std::min(one, two), std::max(one, two)}));
    EXPECT_EQ(report.unrecoverableSnapshotIDs, Ids{"20260303-120000-cccccc"});
    EXPECT_EQ(report.totalRepairedObjects(), 0);
    EXPECT_FALSE(primary_.hasChunk(one));
    EXPECT_FALSE(primary_.hasChunk(two));

    // Without a key nothing enters the encrypted vault, not even the unencrypted "one".
    damage.missingChunkIDs = {one};
    damage.unreadableSnapshotIDs.clear();
    EXPECT_EQ(VaultSelfHealer::heal(planID, "Docs", primary_, secondary_, nullptr, damage).unrecoverableChunkIDs, Ids{one});
    EXPECT_FALSE(primary_.hasChunk(one));
}

TEST_F(SelfHealOnMemory, AuditAndHealRepairsWhatTheAuditFinds) {
    MemoryRepositoryBackend holder(primaryStorage_);
    holder.acquireLock("VaelBackup:Other");
    // Nothing to repair: no lock is needed, so a held lock does not matter.
    const auto healthy = VaultSelfHealer::auditAndHeal(planID, "Docs", primary_, secondary_, vault_->key(), miniAudit);
    EXPECT_TRUE(healthy.initialAudit.isHealthy());
    EXPECT_EQ(healthy.healReport.totalRepairedObjects(), 0);
    EXPECT_TRUE(healthy.healReport.isFullyRepaired());
    holder.releaseLock();

    flipByte(test::chunkIDOf("two"));
    primary_.writeSnapshot("20260301-120000-aaaaaa", toBytes("garbage"));
    const auto healed = VaultSelfHealer::auditAndHeal(planID, "Docs", primary_, secondary_, vault_->key(), miniAudit);
    EXPECT_EQ(healed.initialAudit.corruptedChunkIDs, Ids{test::chunkIDOf("two")});
    EXPECT_EQ(healed.initialAudit.unreadableSnapshotIDs, Ids{"20260301-120000-aaaaaa"});
    EXPECT_EQ(healed.healReport.totalRepairedObjects(), 2);
    EXPECT_TRUE(miniAudit(planID, "Docs", primary_, vault_->key(), {}).isHealthy());
}

// Replication over a damaged primary manifest on local vaults: the secondary keeps its good copy
// and the repair finds it there. A manifest changed only by its pin and note replaces the older
// copy. Each way of checking sees what it can: the key sees all damage, the sealed form of an
// encrypted manifest only what breaks its shape, an unencrypted manifest is opened outright.
TEST(ReplicationOverADamagedPrimary, TheSecondaryKeepsItsGoodCopyForTheRepair) {
    const std::string id = "20260301-120000-aaaaaa";
    enum class Check { key, sealedForm, plaintext };
    struct Change {
        const char* name;
        std::function<void(LocalRepositoryBackend& primary, const BackupVaultSessionKey* key)> apply;
        bool damages;
        std::set<Check> seenBy;
    };
    const auto rewrite = [id](const std::function<void(Bytes&)>& edit) {
        return [id, edit](LocalRepositoryBackend& primary, const BackupVaultSessionKey*) {
            Bytes sealed = primary.readSnapshot(id);
            edit(sealed);
            primary.writeSnapshot(id, sealed);
        };
    };
    const std::set<Check> everyCheck = {Check::key, Check::sealedForm, Check::plaintext};
    const std::vector<Change> changes = {
        {"a new pin and note",
         [id](LocalRepositoryBackend& primary, const BackupVaultSessionKey* key) {
             RetentionPruner::updateSnapshotPin(id, true, "Milestone", primary, key);
         },
         false,
         {}},
        {"cut short by half", rewrite([](Bytes& b) { b.resize(b.size() / 2); }), true, {Check::key, Check::plaintext}},
        {"its last bit flipped", rewrite([](Bytes& b) { b.back() ^= 0x01; }), true, {Check::key}},
        {"cut to its header", rewrite([](Bytes& b) { b.resize(16); }), true, everyCheck},
        {"emptied", rewrite([](Bytes& b) { b.clear(); }), true, everyCheck},
    };
    struct Mode {
        const char* name;
        bool encrypted;
        Check check;
    };
    const Mode modes[] = {
        {"encrypted, checked with the key", true, Check::key},
        {"encrypted, without the key", true, Check::sealedForm},
        {"unencrypted, without the key", false, Check::plaintext},
    };
    BackupPlan plan;
    plan.name = "Docs";
    plan.retention = BackupRetentionPolicy::make(10, 0, 0, 0, 0);

    for (const Mode& mode : modes) {
        for (const Change& change : changes) {
            if (change.damages && !change.seenBy.contains(mode.check)) continue;
            SCOPED_TRACE(std::string(mode.name) + ": " + change.name);
            test::TempDir dir("vael-replicate-damaged");
            LocalRepositoryBackend primary(dir.path() / "primary");
            LocalRepositoryBackend secondary(dir.path() / "secondary");
            test::MaintenanceTestVault vault(primary, mode.encrypted);
            vault.putSnapshot(id, utc(2026, 3, 1), {"shared", "one"});
            vault.putSnapshot("20260302-120000-bbbbbb", utc(2026, 3, 2), {"shared", "two"});
            const OpenedVault opened =
                VaultAccess::openVault(primary, mode.encrypted ? std::optional<std::string>("pass") : std::nullopt);
            const auto replicate = [&] {
                if (mode.check != Check::key) return VaultReplicator::replicate(planID, "Docs", primary, secondary, 0);
                return VaultReplicator::replicate(planID, "Docs", primary, secondary, 0,
                                                  VaultReplicator::manifestOpensWith(opened.sharedKey()));
            };
            replicate();
            const Bytes good = secondary.readSnapshot(id);

            change.apply(primary, vault.key());
            const VaultReplicationReport report = replicate();
            EXPECT_EQ(report.chunksTransferred, 0);
            if (!change.damages) {
                EXPECT_EQ(report.snapshotsTransferred, 1);
                EXPECT_EQ(report.snapshotsSkippedUnreadable, 0);
                EXPECT_EQ(secondary.readSnapshot(id), primary.readSnapshot(id));
                EXPECT_EQ(VaultAccess::openManifest(secondary, id, vault.key()).note, "Milestone");
                continue;
            }
            EXPECT_EQ(report.snapshotsTransferred, 0);
            EXPECT_EQ(report.snapshotsSkippedUnreadable, 1);
            EXPECT_EQ(report.bytesTransferred, 0);
            EXPECT_EQ(secondary.readSnapshot(id), good);

            BackupConfigStore store(dir.path() / "config");
            const auto healed =
                PlanOperations::auditAndHeal(plan, store, primary, secondary, vault.key(), Clock::system());
            EXPECT_EQ(healed.initialAudit.unreadableSnapshotIDs, Ids{id});
            EXPECT_TRUE(healed.healReport.isFullyRepaired());
            EXPECT_EQ(healed.healReport.snapshotsRepaired, 1);
            EXPECT_EQ(primary.readSnapshot(id), good);
            const VaultReplicationReport after = replicate();
            EXPECT_EQ(after.snapshotsTransferred + after.snapshotsSkippedUnreadable, 0);
        }
    }
}

// A primary vault and its replica on local folders, for the snapshots the primary has lost.
// Plan U's snapshots are a day apart; the replica received all four, then retention (the newest
// two) pruned the oldest two from the primary, as a run's automatic prune does.
struct LostSnapshotsWorld {
    LostSnapshotsWorld() {
        clock.setNow(std::chrono::system_clock::now() + std::chrono::hours(24));
        for (int day = 1; day <= 4; ++day)
            putSnapshotOf(primary, planU, dayID(day), utc(2026, 3, day), {"day " + std::to_string(day), "shared"});
        VaultReplicator::replicate(planU, "U", primary, secondary, 0);
        prune();
    }

    static std::string dayID(int day) { return "2026030" + std::to_string(day) + "-120000-aaaaaa"; }

    // A snapshot of `plan` whose manifest only `backend` lists; its chunks are there and on the
    // primary.
    void putSnapshotOf(BackupRepositoryBackend& backend, const Uuid& plan, const std::string& id, Date createdAt,
                       const std::vector<std::string>& contents, bool pinned = false) {
        BackupSnapshotManifest m = vault.putSnapshot(id, createdAt, contents, pinned);
        m.planID = plan;
        primary.writeSnapshot(id, SnapshotManifestCodec::seal(m, id, vault.key()));
        if (&backend == &primary) return;
        backend.writeSnapshot(id, primary.readSnapshot(id));
        for (const auto& file : m.files)
            for (const auto& chunk : file.chunks)
                if (!backend.hasChunk(chunk.sha256)) backend.writeChunk(chunk.sha256, primary.readChunk(chunk.sha256));
        primary.deleteSnapshot(id);
    }

    // The plan's retention on the primary, with chunks old enough to be orphans.
    void prune() { RetentionPruner::executePrune(primary, vault.key(), policy, false, {}, {&clock, &calendar, planU}); }

    Ids missing() {
        return VaultSelfHealer::findMissingSnapshots(planU, primary, secondary, vault.key(), policy, calendar);
    }

    // The manifest moved out of the primary, as a user who tidies the wrong folder does.
    void moveAway(const std::string& id) {
        std::filesystem::rename(dir.path() / "primary" / RepositoryLayout::snapshotPath(id), dir.path() / id);
    }

    BackupPlan plan() const {
        BackupPlan p;
        p.id = planU;
        p.name = "U";
        p.retention = policy;
        return p;
    }

    test::TempDir dir{"vael-heal-lost"};
    LocalRepositoryBackend primary{dir.path() / "primary"};
    LocalRepositoryBackend secondary{dir.path() / "secondary"};
    BackupConfigStore store{dir.path() / "config"};
    test::MaintenanceTestVault vault{primary, true};
    const Uuid planU = Uuid::random();
    const BackupRetentionPolicy policy = BackupRetentionPolicy::make(2, 0, 0, 0, 0);
    ManualClock clock;
    RetentionCalendar calendar = RetentionCalendar::withWeekRules("UTC", 2, 4);
};

class LostSnapshotsOnLocalVaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(w_.primary.listSnapshotIDs(), (Ids{dayID(4), dayID(3)}));
        ASSERT_EQ(w_.secondary.listSnapshotIDs().size(), 4u);
    }
    static std::string dayID(int day) { return LostSnapshotsWorld::dayID(day); }

    LostSnapshotsWorld w_;
};

// The newest manifest is lost and the next prune takes its own chunk for an orphan: the audit
// names the snapshot, the repair brings back the manifest with that chunk, and the two snapshots
// retention pruned stay pruned.
TEST_F(LostSnapshotsOnLocalVaults, ALostManifestComesBackWithItsChunksAndPrunedOnesStayGone) {
    EXPECT_EQ(w_.missing(), Ids{});
    w_.moveAway(dayID(4));
    w_.prune();
    ASSERT_FALSE(w_.primary.hasChunk(test::chunkIDOf("day 4")));
    EXPECT_EQ(w_.missing(), Ids{dayID(4)});

    std::vector<BackupProgressUpdate> progress;
    const auto healed =
        PlanOperations::auditAndHeal(w_.plan(), w_.store, w_.primary, w_.secondary, w_.vault.key(), Clock::system(),
                                     [&](const BackupProgressUpdate& u) { progress.push_back(u); });
    EXPECT_FALSE(healed.initialAudit.isHealthy());
    EXPECT_EQ(healed.initialAudit.missingSnapshotIDs, Ids{dayID(4)});
    EXPECT_TRUE(healed.initialAudit.missingChunkIDs.empty());
    EXPECT_TRUE(healed.healReport.isFullyRepaired());
    EXPECT_EQ(healed.healReport.snapshotsRepaired, 1);
    EXPECT_EQ(healed.healReport.chunksRepaired, 1);
    EXPECT_EQ(healed.healReport.bytesRestored, std::int64_t(w_.secondary.readSnapshot(dayID(4)).size() +
                                                            w_.secondary.readChunk(test::chunkIDOf("day 4")).size()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().currentFile, "Healing snapshot " + dayID(4) + "\u2026");
    EXPECT_DOUBLE_EQ(progress.back().fractionCompleted, 1.0);

    EXPECT_EQ(test::restorableSnapshots(w_.primary, w_.vault.key()), (Ids{dayID(4), dayID(3)}));
    EXPECT_EQ(w_.primary.readSnapshot(dayID(4)), w_.secondary.readSnapshot(dayID(4)));
    const auto again =
        PlanOperations::auditAndHeal(w_.plan(), w_.store, w_.primary, w_.secondary, w_.vault.key(), Clock::system());
    EXPECT_TRUE(again.initialAudit.isHealthy());
    EXPECT_EQ(again.healReport.totalRepairedObjects(), 0);
}

// What the comparison takes for lost, by what the primary and the replica hold.
TEST(LostSnapshots, OnlySnapshotsRetentionWouldKeepCountAsLost) {
    using World = LostSnapshotsWorld;
    const std::string day4 = World::dayID(4), day5 = World::dayID(5);
    struct Case {
        const char* name;
        std::function<void(World&)> arrange;
        Ids lost;
    };
    const std::vector<Case> cases = {
        {"pruned snapshots are no loss", [](World&) {}, {}},
        {"a newer snapshot on the replica only",
         [](World& w) { w.putSnapshotOf(w.secondary, w.planU, World::dayID(5), utc(2026, 3, 5), {"day 5"}); },
         {day5}},
        // Retention keeps a pinned snapshot however old, so a lost one comes back.
        {"a lost pinned milestone",
         [](World& w) {
             w.putSnapshotOf(w.secondary, w.planU, "20260215-120000-pinned", utc(2026, 2, 15), {"milestone"}, true);
         },
         {"20260215-120000-pinned"}},
        // Another plan sharing the vault thins its snapshots by its own policy.
        {"another plan's snapshot",
         [](World& w) {
             w.putSnapshotOf(w.secondary, Uuid::random(), "20260305-120000-vvvvvv", utc(2026, 3, 5), {"v"});
         },
         {}},
        // The damaged manifest still counts, through the replica's copy; without it the newest
        // pruned snapshot would take its place among the two kept and come back.
        {"a damaged manifest beside the lost one",
         [](World& w) {
             w.moveAway(World::dayID(4));
             w.primary.writeSnapshot(World::dayID(3), toBytes("torn"));
         },
         {day4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        c.arrange(world);
        EXPECT_EQ(world.missing(), c.lost);
    }
}

TEST_F(LostSnapshotsOnLocalVaults, OnlyACopyOfThisVaultIsCompared) {
    w_.moveAway(dayID(4));
    // Another vault in the secondary folder, holding the same snapshot id and opening with the
    // same key, is no copy of this one.
    LocalRepositoryBackend other(w_.dir.path() / "other");
    RepositoryConfig foreign = w_.vault.config();
    foreign.repositoryID = Uuid::random();
    ASSERT_TRUE(other.writeConfig(foreign));
    other.writeSnapshot(dayID(4), w_.secondary.readSnapshot(dayID(4)));
    EXPECT_EQ(
        VaultSelfHealer::findMissingSnapshots(w_.planU, w_.primary, other, w_.vault.key(), w_.policy, w_.calendar),
        Ids{});
    LocalRepositoryBackend empty(w_.dir.path() / "empty");
    EXPECT_EQ(
        VaultSelfHealer::findMissingSnapshots(w_.planU, w_.primary, empty, w_.vault.key(), w_.policy, w_.calendar),
        Ids{});
    EXPECT_THROW(
        VaultSelfHealer::findMissingSnapshots(w_.planU, w_.primary, w_.secondary, nullptr, w_.policy, w_.calendar),
        BackupError);
}

// A lost snapshot comes back whole or not at all; a chunk it shares with the audit's own list is
// fetched once.
TEST_F(LostSnapshotsOnLocalVaults, ALostSnapshotWhoseChunkTheReplicaCannotGiveStaysOut) {
    w_.moveAway(dayID(4));
    const std::string day4 = test::chunkIDOf("day 4");
    const std::string shared = test::chunkIDOf("shared");
    w_.primary.deleteChunk(day4);
    w_.primary.deleteChunk(shared);
    // The replica's copy of "day 4" holds other content.
    w_.secondary.deleteChunk(day4);
    w_.secondary.writeChunk(day4, w_.vault.sealChunk("not day 4"));

    IntegrityVerifyReport damage;
    damage.missingChunkIDs = {shared};
    damage.missingSnapshotIDs = {dayID(4)};
    std::vector<BackupProgressUpdate> progress;
    const auto report = VaultSelfHealer::heal(w_.planU, "U", w_.primary, w_.secondary, w_.vault.key(), damage,
                                              [&](const BackupProgressUpdate& u) { progress.push_back(u); });
    EXPECT_EQ(report.unrecoverableSnapshotIDs, Ids{dayID(4)});
    EXPECT_EQ(report.unrecoverableChunkIDs, Ids{day4});
    EXPECT_EQ(report.chunksRepaired, 1);  // "shared", once
    EXPECT_EQ(report.snapshotsRepaired, 0);
    EXPECT_EQ(w_.primary.listSnapshotIDs(), Ids{dayID(3)});
    EXPECT_TRUE(w_.primary.hasChunk(shared));
    EXPECT_FALSE(w_.primary.hasChunk(day4));
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].filesProcessed, 2);
    EXPECT_DOUBLE_EQ(progress[1].fractionCompleted, 1.0);

    // A manifest that reappeared on the primary meanwhile is never written over.
    const Bytes marker = toBytes("left alone");
    w_.primary.writeSnapshot(dayID(4), marker);
    w_.secondary.deleteChunk(day4);
    w_.secondary.writeChunk(day4, w_.vault.sealChunk("day 4"));
    const auto later = VaultSelfHealer::heal(w_.planU, "U", w_.primary, w_.secondary, w_.vault.key(), damage);
    EXPECT_EQ(later.snapshotsRepaired, 0);
    EXPECT_TRUE(later.unrecoverableSnapshotIDs.empty());
    EXPECT_EQ(w_.primary.readSnapshot(dayID(4)), marker);
}

}  // namespace
}  // namespace vael
