// Replication to a secondary vault and self-heal from it.

#include "MaintenanceTestVault.hpp"
#include "RepositorySites.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vael {
namespace {

using test::RepositorySiteKind;
using test::restorableSnapshots;
using test::utc;
using Ids = std::vector<std::string>;

// The plans and replications in these tests share this one ID, and the run at the end of the file
// also stores its vault passphrase under it. Dereferencing the parse result relies on the literal
// being a valid UUID.
const Uuid planID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

struct SitePair {
    RepositorySiteKind from;
    RepositorySiteKind to;
};

// Runs the same replication over different kinds of storage. The sites own whatever stands behind
// the backends, so they are declared before source_ and target_ and are destroyed after them.
class ReplicationBetweenSites : public ::testing::TestWithParam<SitePair> {
protected:
    // Opens the source site first, so sites_[0] is always the source and sites_[1] the target. A
    // site that cannot be made skips the test, unless servicesRequired() says that the services
    // must be there; then it fails, so that a missing service cannot pass unnoticed.
    void SetUp() override {
        for (auto kind : {GetParam().from, GetParam().to}) {
            auto site = test::makeRepositorySite(kind);
            if (!site) {
                if (test::servicesRequired()) FAIL() << test::siteName(kind) << " test service is not running";
                GTEST_SKIP() << test::siteName(kind) << " test service is not running";
            }
            sites_.push_back(std::move(site));
        }
        source_ = sites_[0]->backend();
        target_ = sites_[1]->backend();
    }

    test::TestHome home_;
    std::vector<std::unique_ptr<test::RepositorySite>> sites_;
    std::unique_ptr<BackupRepositoryBackend> source_;
    std::unique_ptr<BackupRepositoryBackend> target_;
};

// Three rounds over one growing vault: a full copy, a copy of only what is new, and a round with
// nothing to do. The distinct chunks on the primary number 3, then 4, and each round's transferred
// and already present counts must add up to that total.
TEST_P(ReplicationBetweenSites, TheSecondaryRestoresWithThePrimaryKey) {
    test::MaintenanceTestVault vault(*source_, true);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"shared", "one"});
    vault.putSnapshot("20260302-120000-bbbbbb", utc(2026, 3, 2), {"shared", "two"});

    std::vector<BackupProgressUpdate> progress;
    const auto first = VaultReplicator::replicate(planID, "Docs", *source_, *target_, 0, nullptr,
                                                  [&](const BackupProgressUpdate& u) { progress.push_back(u); });
    // The two snapshots name four chunks, but "shared" is one stored chunk: shared, one and two
    // make three.
    EXPECT_EQ(first.chunksTransferred, 3);
    EXPECT_EQ(first.chunksAlreadyPresent, 0);
    EXPECT_EQ(first.snapshotsTransferred, 2);
    EXPECT_EQ(first.sourceDescription, source_->displayDescription());
    EXPECT_EQ(first.targetDescription, target_->displayDescription());
    // The lower bound holds for the in-memory pair too, however quickly its copy ends.
    EXPECT_GE(first.durationSeconds, 0.01);
    ASSERT_FALSE(progress.empty());
    // During replication filesProcessed counts chunks, not source files, so it ends at the three
    // chunks copied.
    EXPECT_EQ(progress.back().filesProcessed, 3);
    EXPECT_EQ(progress.back().planName, "Docs \u2192 3-2-1 Sync");
    EXPECT_LE(progress.back().fractionCompleted, 0.95);

    EXPECT_EQ(target_->readConfig(), vault.config());
    // A second backend on the target site reads the result, so the check rests on what was stored
    // and not on anything target_ may remember.
    auto secondary = sites_[1]->backend();
    // The primary's key opens the secondary's manifests, because the configuration was copied
    // along with them. The IDs are expected newest first.
    EXPECT_EQ(restorableSnapshots(*secondary, vault.key()), (Ids{"20260302-120000-bbbbbb", "20260301-120000-aaaaaa"}));

    vault.putSnapshot("20260303-120000-cccccc", utc(2026, 3, 3), {"shared", "three"});
    const auto second = VaultReplicator::replicate(planID, "Docs", *source_, *target_, 0);
    // Only "three" is new. The three chunks of the first round, "shared" among them, are found on
    // the target and not sent again.
    EXPECT_EQ(second.chunksTransferred, 1);
    EXPECT_EQ(second.chunksAlreadyPresent, 3);
    EXPECT_EQ(second.snapshotsTransferred, 1);

    // The updates of the first round must go, or the check below that an idle round reports
    // nothing would fail.
    progress.clear();
    const auto third = VaultReplicator::replicate(planID, "Docs", *source_, *target_, 0, nullptr,
                                                  [&](const BackupProgressUpdate& u) { progress.push_back(u); });
    EXPECT_EQ(third.chunksTransferred + third.snapshotsTransferred + third.bytesTransferred, 0);
    EXPECT_EQ(third.chunksAlreadyPresent, 4);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(restorableSnapshots(*secondary, vault.key()).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Replicate, ReplicationBetweenSites,
                         ::testing::Values(SitePair{RepositorySiteKind::local, RepositorySiteKind::s3},
                                           SitePair{RepositorySiteKind::s3, RepositorySiteKind::sftp},
                                           SitePair{RepositorySiteKind::memory, RepositorySiteKind::memory}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the two site names are joined with a plain "To".
                             return test::siteName(info.param.from) + "To" + test::siteName(info.param.to);
                         });

// The storage objects are held apart from the backends, so a test can look at what was stored
// without going through a backend. They come first because the backends are initialised from them.
// The labels are how a backend names itself in errors.
class ReplicationOnMemory : public ::testing::Test {
protected:
    std::shared_ptr<MemoryVault> primaryStorage_ = std::make_shared<MemoryVault>("primary");
    std::shared_ptr<MemoryVault> secondaryStorage_ = std::make_shared<MemoryVault>("secondary");
    MemoryRepositoryBackend primary_{primaryStorage_};
    MemoryRepositoryBackend secondary_{secondaryStorage_};
};

// The source is checked before anything is written to the target, so a failed call does not leave
// a half-made vault behind.
TEST_F(ReplicationOnMemory, AnUninitialisedSourceLeavesTheTargetUntouched) {
    try {
        VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0);
        FAIL() << "replicated from nothing";
    } catch (const BackupError& e) {
        EXPECT_EQ(e, BackupError::repositoryNotInitialized("primary"));
    }
    EXPECT_TRUE(secondaryStorage_->names("").empty());
}

// Both sides are initialised separately and so carry different repository IDs. Replication
// compares these and refuses before it copies a chunk or a manifest, since mixing two vaults would
// put objects under a configuration they do not belong to.
TEST_F(ReplicationOnMemory, TheTargetMustBeTheSameVault) {
    test::MaintenanceTestVault vault(primary_, false);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"one"});
    test::MaintenanceTestVault other(secondary_, false);
    try {
        VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0);
        FAIL() << "replicated into another vault";
    } catch (const BackupError& e) {
        // The message names the vault found on the target, by the first eight characters of its
        // repository ID, not the one being copied.
        EXPECT_EQ(e.detail(), "Secondary destination already belongs to a different VaelBackup vault (" +
                                  other.config().repositoryID.string().substr(0, 8) + ").");
    }
    EXPECT_TRUE(secondary_.listAllChunkIDs().empty());
    EXPECT_TRUE(secondary_.listSnapshotIDs().empty());
    // The lock was released.
    EXPECT_NO_THROW(secondary_.withLock("test", [] {}));
}

// Changing the passphrase alters the configuration but not the vault's identity; otherwise the
// second call would be refused as in TheTargetMustBeTheSameVault. The first call gives the
// secondary the old configuration, so the second has to replace it and not merely fill a gap.
TEST_F(ReplicationOnMemory, ANewKeyEnvelopeReplacesTheTargetsConfiguration) {
    test::MaintenanceTestVault vault(primary_, true);
    VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0);
    const auto rotated = BackupVaultCrypto::rotatePassphrase(vault.config(), "pass", "new pass");
    primary_.replaceConfig(rotated.updatedConfig);
    VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0);
    EXPECT_EQ(secondary_.readConfig(), rotated.updatedConfig);
}

// A run that stores a snapshot on the primary while replication is listing it: its manifest is
// copied only by a later replication, so the secondary never names chunks it lacks.
TEST_F(ReplicationOnMemory, ASnapshotArrivingMidwayWaitsForTheNextRound) {
    test::MaintenanceTestVault vault(primary_, false);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"one"});

    // Stands in for a backup run that overlaps the replication. It writes through the vault, which
    // works on primary_ directly, so storing the snapshot does not come back through this wrapper.
    class ArrivingRun final : public ForwardingRepositoryBackend {
    public:
        ArrivingRun(MemoryRepositoryBackend& inner, test::MaintenanceTestVault& vault)
            : ForwardingRepositoryBackend(inner), vault_(vault) {}
        std::vector<RepositoryChunkInfo> listAllChunkIDs() override {
            // The listing is taken before the snapshot is stored, so the caller gets a list
            // without the chunk "two" although the primary already holds it.
            auto listed = inner().listAllChunkIDs();
            // The run stores its chunk and manifest right after this listing.
            if (!arrived_) vault_.putSnapshot("20260302-120000-bbbbbb", utc(2026, 3, 2), {"two"});
            // The snapshot arrives once, however often the chunks are listed.
            arrived_ = true;
            return listed;
        }
        void checkAvailableSpace(std::int64_t) override {}

    private:
        test::MaintenanceTestVault& vault_;
        bool arrived_ = false;
    } source(primary_, vault);

    const auto report = VaultReplicator::replicate(planID, "Docs", source, secondary_, 0);
    // By now the primary holds two manifests, but only the one whose chunks could be in the
    // listing may be copied.
    EXPECT_EQ(report.snapshotsTransferred, 1);
    EXPECT_EQ(restorableSnapshots(secondary_, nullptr), Ids{"20260301-120000-aaaaaa"});
    // This round reads the primary without the wrapper and picks up the second snapshot together
    // with its chunk.
    VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0);
    EXPECT_EQ(restorableSnapshots(secondary_, nullptr).size(), 2u);
}

TEST_F(ReplicationOnMemory, ProgressIsThrottledAndCancellationKeepsWhatWasCopied) {
    test::MaintenanceTestVault vault(primary_, false);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"one", "two", "three"});
    ManualClock clock;
    std::vector<BackupProgressUpdate> progress;
    std::stop_source stop;
    // The clock stands still: the first chunk reports, the second is within 0.12 s of it and does
    // not, the last always does.
    auto countingProgress = [&](const BackupProgressUpdate& u) { progress.push_back(u); };
    // The empty braces leave this round without a stop request; the clock is passed so that
    // throttling does not depend on how fast the machine is.
    const auto report = VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0, nullptr, countingProgress,
                                                   {}, clock);
    EXPECT_EQ(report.chunksTransferred, 3);
    ASSERT_EQ(progress.size(), 2u);  // the first and the last
    EXPECT_EQ(progress[0].filesProcessed, 1);
    EXPECT_EQ(progress[1].filesProcessed, 3);
    // With all three chunks done the fraction is exactly 0.95, not 1.
    EXPECT_DOUBLE_EQ(progress[1].fractionCompleted, 0.95);

    vault.putSnapshot("20260302-120000-bbbbbb", utc(2026, 3, 2), {"four", "five"});
    // The first chunk copied always reports, so the stop is requested from inside the callback,
    // after one of the two new chunks has been stored and before the other.
    auto stopAfterFirst = [&](const BackupProgressUpdate&) { stop.request_stop(); };
    EXPECT_THROW(VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0, nullptr, stopAfterFirst,
                                            stop.get_token(), clock),
                 OperationCancelled);
    // Three chunks from the first round and one from the cancelled round. A cancelled copy is not
    // rolled back; the chunk stays for a later round to find.
    EXPECT_EQ(secondary_.listAllChunkIDs().size(), 4u);
    // Manifests follow their chunks, so the cancelled round has not written the second one and the
    // secondary names no chunk it lacks.
    EXPECT_EQ(secondary_.listSnapshotIDs().size(), 1u);
    // The target's lock must be free again even when replication leaves by an exception.
    EXPECT_NO_THROW(secondary_.withLock("test", [] {}));
}

TEST_F(ReplicationOnMemory, APausedGateHoldsTheCopy) {
    test::MaintenanceTestVault vault(primary_, false);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"one"});
    BackupPauseGate gate;
    gate.pause();
    std::optional<VaultReplicationReport> report;
    // Replication blocks at the gate, so it needs its own thread. The main thread reads the report
    // only after join(), which makes the worker's write visible to it.
    std::thread worker([&] { report = VaultReplicator::replicate(planID, "Docs", primary_, secondary_, 0, &gate); });
    while (gate.waiterCount() == 0) std::this_thread::yield();
    // The loop above ends once the worker waits at the gate, so an empty target here means that it
    // was held before its first chunk. This is an EXPECT because an ASSERT would return with the
    // thread still joinable, and destroying it would end the process.
    EXPECT_TRUE(secondary_.listAllChunkIDs().empty());
    gate.resume();
    worker.join();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->chunksTransferred, 1);
}

// The replication a run chains after itself holds the vault key: a primary manifest whose damage
// only the key shows, its sealed form intact, is not copied over the secondary's good one.
TEST(ReplicationAfterARun, ManifestsAreCheckedWithTheVaultKey) {
    test::TempDir dir("vael-run-replicate");
    test::writeTextFile(dir.path() / "src/a.txt", "alpha\n");
    // The in-memory secrets backend keeps the test's passphrase out of the user's keychain.
    BackupConfigStore store(dir.path() / "config", {.secrets = VaelKeychainStore::makeInMemoryBackend()});
    BackupPlan plan;
    plan.id = planID;
    plan.name = "Docs";
    plan.sourcePaths = {(dir.path() / "src").string()};
    plan.destination.kind = BackupDestinationKind::localFolder;
    plan.destination.localPath = (dir.path() / "primary").string();
    // The secondary starts as a copy of the primary destination, and only its path is then
    // changed.
    plan.secondaryDestination = plan.destination;
    plan.secondaryDestination->localPath = (dir.path() / "secondary").string();
    plan.encryptionEnabled = true;
    plan.autoReplicateToSecondary = true;
    store.savePlans({plan});
    // Stored under the same ID as the plan, so that the runner can find the passphrase for this
    // plan.
    store.saveVaultPassphrase("correct horse", planID);
    const StandardRepositoryOpener opener;
    const PlanRunner runner(store, opener);
    std::vector<VaultReplicationReport> replications;
    const auto runPlan = [&] {
        runner.run(plan, {.minimumFreeSpaceBytes = 0}, [&](const PlanRunEvent& event) {
            // A run sends several kinds of event; only the one carrying a replication report is
            // kept, so replications grows by one for each run that replicates.
            if (const auto* replicated = std::get_if<PlanRunReplicated>(&event))
                replications.push_back(replicated->report);
        });
    };

    runPlan();
    ASSERT_EQ(replications.size(), 1u);
    std::string first;
    Bytes good;
    {
        LocalRepositoryBackend primary(dir.path() / "primary");
        LocalRepositoryBackend secondary(dir.path() / "secondary");
        first = primary.listSnapshotIDs().at(0);
        // The good bytes are taken from the secondary, since that is the copy which must survive
        // the next run unchanged.
        good = secondary.readSnapshot(first);
        Bytes flipped = good;
        // One flipped bit in the last byte leaves the length and the outer form as they were. The
        // assertion below makes sure of that; if the form were broken, the damage would show
        // without the key and the test would prove nothing about it.
        flipped.back() ^= 0x01;
        ASSERT_TRUE(BackupVaultCrypto::hasSealedForm(flipped, true));
        primary.writeSnapshot(first, flipped);
    }
    // The second run adds its own snapshot and then replicates. Its report must show one manifest
    // copied, the new one, and one skipped, the damaged one.
    runPlan();
    ASSERT_EQ(replications.size(), 2u);
    EXPECT_EQ(replications[1].snapshotsTransferred, 1);  // the second run's own
    EXPECT_EQ(replications[1].snapshotsSkippedUnreadable, 1);
    EXPECT_EQ(LocalRepositoryBackend(dir.path() / "secondary").readSnapshot(first), good);
}

}  // namespace
}  // namespace vael
