// Self-heal of a damaged vault from its replica.

#include "MaintenanceTestVault.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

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

}  // namespace
}  // namespace vael
