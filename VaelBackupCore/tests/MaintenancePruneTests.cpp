// Prune execution, pins and single deletion on every kind of vault, and the guards that keep a
// failed or racing listing from costing chunks.

#include "MaintenanceTestVault.hpp"
#include "RepositorySites.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace vael {
namespace {

using test::RepositorySiteKind;
using test::utc;
using Ids = std::vector<std::string>;

const BackupRetentionPolicy keepNewestOnly = BackupRetentionPolicy::make(1, 0, 0, 0, 0);

// Passes every call on, letting a test step in before the two listings a prune depends on.
class HookedBackend final : public ForwardingRepositoryBackend {
public:
    using ForwardingRepositoryBackend::ForwardingRepositoryBackend;

    // Returning a value replaces the inner listing.
    std::function<std::optional<Ids>()> onListSnapshots;
    std::function<void()> beforeListChunks;

    std::vector<RepositoryChunkInfo> listAllChunkIDs() override {
        if (beforeListChunks) beforeListChunks();
        return inner().listAllChunkIDs();
    }
    std::vector<std::string> listSnapshotIDs() override {
        if (onListSnapshots) {
            if (auto replaced = onListSnapshots()) return *replaced;
        }
        return inner().listSnapshotIDs();
    }
};

Ids sortedChunkIDs(BackupRepositoryBackend& backend) {
    Ids ids;
    for (const auto& c : backend.listAllChunkIDs()) ids.push_back(c.sha256);
    std::sort(ids.begin(), ids.end());
    return ids;
}

Ids sortedIDs(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Three daily snapshots sharing one chunk, each with one of its own, and one stray chunk.
struct ThreeDays {
    explicit ThreeDays(test::MaintenanceTestVault& vault) {
        vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"shared", "day one"});
        vault.putSnapshot("20260302-120000-bbbbbb", utc(2026, 3, 2), {"shared", "day two"});
        vault.putSnapshot("20260303-120000-cccccc", utc(2026, 3, 3), {"shared", "day three"});
        stray = vault.putChunk("stray");
    }
    std::string stray;
};

class PruneOnSite : public test::SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        if (!siteOpen()) return;
        backend_ = site_->backend();
        // A day after everything was written: no chunk counts as part of a run in progress.
        clock_.setNow(std::chrono::system_clock::now() + std::chrono::hours(24));
    }

    std::unique_ptr<BackupRepositoryBackend> backend_;
    ManualClock clock_;
    RetentionCalendar calendar_ = RetentionCalendar::withWeekRules("UTC", 2, 4);
    RetentionPruner::PruneContext context_{&clock_, &calendar_};
};

TEST_P(PruneOnSite, DryRunReportsAndPruneDeletesManifestsThenOrphans) {
    test::MaintenanceTestVault vault(*backend_, true);
    ThreeDays days(vault);
    const Ids before = sortedChunkIDs(*backend_);

    const auto preview = RetentionPruner::executePrune(*backend_, vault.key(), keepNewestOnly, true, {}, context_);
    EXPECT_EQ(preview.removedSnapshots, 2);
    EXPECT_EQ(preview.removedOrphanChunks, 3);
    EXPECT_GT(preview.reclaimedBytes, 0);
    EXPECT_TRUE(preview.wasDryRun);
    EXPECT_EQ(sortedChunkIDs(*backend_), before);
    EXPECT_EQ(backend_->listSnapshotIDs().size(), 3u);

    const auto result = RetentionPruner::executePrune(*backend_, vault.key(), keepNewestOnly, false, {}, context_);
    EXPECT_EQ(result, (RetentionPruneResult{2, 3, preview.reclaimedBytes, false}));
    EXPECT_EQ(backend_->listSnapshotIDs(), Ids{"20260303-120000-cccccc"});
    EXPECT_EQ(sortedChunkIDs(*backend_), sortedIDs({test::chunkIDOf("shared"), test::chunkIDOf("day three")}));
    // What is left restores: every chunk of the kept snapshot opens.
    const auto kept = VaultAccess::openManifest(*backend_, "20260303-120000-cccccc", vault.key());
    for (const auto& file : kept.files) EXPECT_NO_THROW(backend_->readChunk(file.chunks.at(0).sha256));

    EXPECT_EQ(RetentionPruner::executePrune(*backend_, vault.key(), keepNewestOnly, false, {}, context_),
              (RetentionPruneResult{0, 0, 0, false}));
}

TEST_P(PruneOnSite, SingleDeletionSweepsOnlyUnreferencedChunks) {
    test::MaintenanceTestVault vault(*backend_, false);
    ThreeDays days(vault);
    vault.putSnapshot("20260304-120000-dddddd", utc(2026, 3, 4), {"shared", "day three"}, true);

    // Every chunk of day three is shared with the pinned snapshot; the stray goes with it.
    const auto shared = RetentionPruner::deleteSingleSnapshot("20260303-120000-cccccc", *backend_, vault.key(), context_);
    EXPECT_EQ(shared.removedSnapshots, 1);
    EXPECT_EQ(shared.removedOrphanChunks, 1);
    EXPECT_FALSE(shared.wasDryRun);
    EXPECT_FALSE(backend_->hasChunk(days.stray));

    const auto one = RetentionPruner::deleteSingleSnapshot("20260301-120000-aaaaaa", *backend_, vault.key(), context_);
    EXPECT_EQ(one.removedOrphanChunks, 1);
    EXPECT_FALSE(backend_->hasChunk(test::chunkIDOf("day one")));
    EXPECT_TRUE(backend_->hasChunk(test::chunkIDOf("shared")));

    const Ids chunksBefore = sortedChunkIDs(*backend_);
    try {
        RetentionPruner::deleteSingleSnapshot("20260304-120000-dddddd", *backend_, vault.key(), context_);
        FAIL() << "deleted a pinned snapshot";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::ioFailed);
        EXPECT_EQ(e.detail(), "Snapshot 20260304-120000-dddddd is pinned. Unpin it before deleting.");
    }
    EXPECT_EQ(backend_->listSnapshotIDs().size(), 2u);
    EXPECT_EQ(sortedChunkIDs(*backend_), chunksBefore);
}

TEST_P(PruneOnSite, DeletingTheOnlySnapshotEmptiesTheVault) {
    test::MaintenanceTestVault vault(*backend_, true);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"a", "b"});
    vault.putChunk("stray");
    const auto result = RetentionPruner::deleteSingleSnapshot("20260301-120000-aaaaaa", *backend_, vault.key(), context_);
    EXPECT_EQ(result.removedOrphanChunks, 3);
    EXPECT_TRUE(backend_->listAllChunkIDs().empty());
}

TEST_P(PruneOnSite, PinAndNoteAreResealedInPlace) {
    test::MaintenanceTestVault vault(*backend_, true);
    const auto original = vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"a"}, false, "first note");

    const auto pinned = RetentionPruner::updateSnapshotPin("20260301-120000-aaaaaa", true, std::string("  kept for audit \n"),
                                                           *backend_, vault.key());
    EXPECT_TRUE(pinned.isPinned);
    EXPECT_EQ(pinned.note, "kept for audit");
    // The object stays encrypted under its own id: without the key it does not open.
    const Bytes sealed = backend_->readSnapshot("20260301-120000-aaaaaa");
    EXPECT_THROW(SnapshotManifestCodec::open(sealed, "20260301-120000-aaaaaa", nullptr), BackupError);
    EXPECT_EQ(SnapshotManifestCodec::open(sealed, "20260301-120000-aaaaaa", vault.key()), pinned);

    const auto unpinned =
        RetentionPruner::updateSnapshotPin("20260301-120000-aaaaaa", false, std::nullopt, *backend_, vault.key());
    EXPECT_FALSE(unpinned.isPinned);
    EXPECT_EQ(unpinned.note, "kept for audit");
    auto expected = original;
    expected.note = "kept for audit";
    EXPECT_EQ(unpinned, expected);
    EXPECT_EQ(RetentionPruner::updateSnapshotPin("20260301-120000-aaaaaa", false, std::string(" \n "), *backend_, vault.key()).note,
              "");
    EXPECT_THROW(RetentionPruner::updateSnapshotPin("20990101-000000-zzzzzz", true, std::nullopt, *backend_, vault.key()),
                 BackupError);
}

// The storage dates every chunk (a memory vault dates none, so its chunks count as old). Without
// the lock nothing shows that no run is writing, so a fresh stray waits. Under it, a local vault
// whose lock was taken from nobody (or from a holder that had ended) knows that what was written
// before belongs to no run still going, and the stray goes; elsewhere it still waits.
TEST_P(PruneOnSite, AFreshChunkIsNoOrphanUntilALockLifetimeHasPassed) {
    test::MaintenanceTestVault vault(*backend_, false);
    vault.putSnapshot("20260301-120000-aaaaaa", utc(2026, 3, 1), {"kept"});
    const std::string stray = vault.putChunk("fresh stray");
    ManualClock rightNow(std::chrono::system_clock::now());
    const RetentionPruner::PruneContext atOnce{&rightNow, &calendar_};
    const bool dated = GetParam() != RepositorySiteKind::memory;
    EXPECT_EQ(RetentionPruner::planPrune(*backend_, vault.key(), keepNewestOnly, atOnce).orphanChunkIDs,
              dated ? Ids{} : Ids{stray});
    EXPECT_EQ(RetentionPruner::executePrune(*backend_, vault.key(), keepNewestOnly, true, {}, atOnce).heldBackChunks,
              dated ? 1 : 0);
    EXPECT_EQ(RetentionPruner::planPrune(*backend_, vault.key(), keepNewestOnly, context_).orphanChunkIDs, Ids{stray});

    const bool lockProvesNoRun = GetParam() == RepositorySiteKind::local;
    // The stray was left a minute before the lock is taken: file times may trail the clock that
    // dates the lock by a few seconds, so one written at the same moment still waits.
    if (const auto root = backend_->localRootFolder()) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(*root / "chunks"))
            if (entry.is_regular_file())
                std::filesystem::last_write_time(entry.path(),
                                                 std::filesystem::last_write_time(entry.path()) - std::chrono::minutes(1));
    }
    const auto applied = RetentionPruner::executePrune(*backend_, vault.key(), keepNewestOnly, false, {}, atOnce);
    EXPECT_EQ(applied.heldBackChunks, dated && !lockProvesNoRun ? 1 : 0);
    EXPECT_EQ(applied.removedOrphanChunks, dated && !lockProvesNoRun ? 0 : 1);
    EXPECT_EQ(sortedChunkIDs(*backend_).size(), dated && !lockProvesNoRun ? 2u : 1u);
}

TEST_P(PruneOnSite, AFailedSnapshotListingDeletesNothing) {
    test::MaintenanceTestVault vault(*backend_, false);
    ThreeDays days(vault);
    const Ids before = sortedChunkIDs(*backend_);

    std::unique_ptr<BackupRepositoryBackend> failing;
    if (auto provider = site_->provider()) {
        // The storage itself fails to list the manifests, as a dropped connection would.
        auto interrupting = std::make_unique<test::InterruptingProvider>(
            std::move(provider), nullptr, [](const std::string& path) {
                if (path.find("snapshots") != std::string::npos) throw std::runtime_error("connection reset");
            });
        failing = std::make_unique<RemoteRepositoryBackend>(std::move(interrupting), site_->basePath());
    } else {
        auto faulty = std::make_unique<FaultInjectingRepositoryBackend>(site_->backend());
        faulty->failCall(FaultInjectingRepositoryBackend::Call::listSnapshotIDs, 1);
        failing = std::move(faulty);
    }
    EXPECT_THROW(RetentionPruner::executePrune(*failing, vault.key(), keepNewestOnly, false, {}, context_), BackupError);
    EXPECT_EQ(sortedChunkIDs(*backend_), before);
    EXPECT_EQ(backend_->listSnapshotIDs().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(PruneOn, PruneOnSite,
                         ::testing::Values(RepositorySiteKind::local, RepositorySiteKind::sftp, RepositorySiteKind::s3,
                                           RepositorySiteKind::memory),
                         [](const auto& info) { return test::siteName(info.param); });

class PruneGuards : public ::testing::Test {
protected:
    std::shared_ptr<MemoryVault> storage_ = std::make_shared<MemoryVault>();
    MemoryRepositoryBackend backend_{storage_};
    RetentionCalendar calendar_ = RetentionCalendar::withWeekRules("UTC", 2, 4);
    RetentionPruner::PruneContext context_{nullptr, &calendar_};
};

TEST_F(PruneGuards, AnEmptyListingBesideChunksNeedsASecondOpinion) {
    test::MaintenanceTestVault vault(backend_, false);
    ThreeDays days(vault);
    const Ids before = sortedChunkIDs(backend_);
    HookedBackend blinking(backend_);
    int listings = 0;
    blinking.onListSnapshots = [&]() -> std::optional<Ids> {
        if (++listings == 1) return Ids{};
        return std::nullopt;
    };
    EXPECT_THROW(RetentionPruner::executePrune(blinking, vault.key(), keepNewestOnly, false, {}, context_), BackupError);
    EXPECT_EQ(sortedChunkIDs(backend_), before);

    // Two empty listings agree: the vault really has no snapshot.
    for (const auto& id : backend_.listSnapshotIDs()) backend_.deleteSnapshot(id);
    const auto result = RetentionPruner::executePrune(backend_, vault.key(), keepNewestOnly, false, {}, context_);
    EXPECT_EQ(result.removedOrphanChunks, std::int64_t(before.size()));
    EXPECT_TRUE(backend_.listAllChunkIDs().empty());
}

TEST_F(PruneGuards, ADryRunNeedsNoLockAndAPruneWaitsForIt) {
    test::MaintenanceTestVault vault(backend_, false);
    ThreeDays days(vault);
    MemoryRepositoryBackend holder(storage_);
    holder.acquireLock("VaelBackup:Other plan");
    EXPECT_EQ(RetentionPruner::executePrune(backend_, vault.key(), keepNewestOnly, true, {}, context_).removedSnapshots, 2);
    try {
        RetentionPruner::executePrune(backend_, vault.key(), keepNewestOnly, false, {}, context_);
        FAIL() << "pruned a locked vault";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::repositoryLocked);
    }
    EXPECT_EQ(backend_.listSnapshotIDs().size(), 3u);
    holder.releaseLock();
}

TEST_F(PruneGuards, APlanIsRecomputedUnderTheLockAndCancellationStopsBetweenDeletions) {
    test::MaintenanceTestVault vault(backend_, false);
    ThreeDays days(vault);
    const auto preview = RetentionPruner::planPrune(backend_, vault.key(), keepNewestOnly, context_);
    // A newer snapshot arrives between preview and execution: the old newest goes too.
    vault.putSnapshot("20260304-120000-dddddd", utc(2026, 3, 4), {"shared"});
    const auto result = RetentionPruner::executePrune(backend_, vault.key(), keepNewestOnly, false, {}, context_);
    EXPECT_EQ(result.removedSnapshots, std::int64_t(preview.removeSnapshotIDs.size()) + 1);
    EXPECT_EQ(backend_.listSnapshotIDs(), Ids{"20260304-120000-dddddd"});

    std::stop_source stop;
    stop.request_stop();
    vault.putSnapshot("20260305-120000-eeeeee", utc(2026, 3, 5), {"new"});
    EXPECT_THROW(RetentionPruner::executePrune(backend_, vault.key(), keepNewestOnly, false, stop.get_token(), context_),
                 OperationCancelled);
    EXPECT_EQ(backend_.listSnapshotIDs().size(), 2u);
}

// Reading the manifests and deleting are each counted to their end: a dry run's reading is all
// of it, a prune's the first half, with the deletions and the bytes they free the second.
TEST_F(PruneGuards, ProgressCountsTheManifestsReadAndTheObjectsDeleted) {
    struct Expected {
        std::int64_t done, total;
        bool chunkShown;
        double fraction;
    };
    struct Case {
        bool dryRun;
        std::vector<Expected> records;
    };
    const Case cases[] = {{true, {{3, 3, false, 1.0}}}, {false, {{3, 3, false, 0.5}, {5, 5, true, 1.0}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dryRun ? "dry run" : "prune");
        MemoryRepositoryBackend backend(std::make_shared<MemoryVault>());
        test::MaintenanceTestVault vault(backend, false);
        ThreeDays days(vault);
        ManualClock clock;
        clock.setNow(std::chrono::system_clock::now() + std::chrono::hours(24));
        const RetentionPruner::PruneContext context{&clock, &calendar_, std::nullopt, "Docs"};
        std::vector<BackupProgressUpdate> updates;
        const auto result = RetentionPruner::executePrune(backend, vault.key(), keepNewestOnly, c.dryRun, {}, context,
                                                          [&](const BackupProgressUpdate& u) { updates.push_back(u); });
        ASSERT_EQ(updates.size(), c.records.size());
        for (std::size_t i = 0; i < updates.size(); ++i) {
            const BackupProgressUpdate& u = updates[i];
            const Expected& e = c.records[i];
            EXPECT_EQ(u.phase, BackupPhase::pruning);
            EXPECT_EQ(u.planName, "Docs");
            EXPECT_EQ(u.filesProcessed, e.done);
            EXPECT_EQ(u.totalFiles, e.total);
            EXPECT_EQ(u.currentFile.ends_with("\u2026"), e.chunkShown) << u.currentFile;
            EXPECT_EQ(u.fractionCompleted, e.fraction);
            EXPECT_EQ(u.bytesProcessed, e.chunkShown ? result.reclaimedBytes : 0);
            EXPECT_EQ(u.totalBytes, u.bytesProcessed);
        }
        EXPECT_EQ(updates.front().currentFile, "20260301-120000-aaaaaa");
    }
}

// A run on another machine writes its chunks before its manifest; a prune that lists the chunks
// meanwhile must not take them for orphans.
TEST(PruneRaces, AnOrphanWrittenDuringAPruneSurvives) {
    test::TempDir folder;
    LocalRepositoryBackend backend(folder.path() / "vault");
    test::MaintenanceTestVault vault(backend, false);
    ThreeDays days(vault);
    // Everything so far was written long ago.
    backend.listAllChunkIDs();  // puts chunks still held back by the writer on disk
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(7);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path() / "vault" / "chunks")) {
        if (entry.is_regular_file()) std::filesystem::last_write_time(entry.path(), longAgo);
    }
    HookedBackend racing(backend);
    std::string arriving;
    racing.beforeListChunks = [&] {
        if (arriving.empty()) arriving = vault.putChunk("written by a run in progress");
    };
    const auto result = RetentionPruner::executePrune(racing, vault.key(), keepNewestOnly, false);
    EXPECT_EQ(result.removedOrphanChunks, 3);  // day one, day two and the old stray
    EXPECT_TRUE(backend.hasChunk(arriving));
    EXPECT_FALSE(backend.hasChunk(days.stray));
    // Once it is older than a lock lifetime with still no manifest, it is an orphan like any other.
    ManualClock later(std::chrono::system_clock::now() + std::chrono::hours(7));
    RetentionPruner::PruneContext context{&later, nullptr};
    EXPECT_EQ(RetentionPruner::planPrune(backend, vault.key(), keepNewestOnly, context).orphanChunkIDs, Ids{arriving});
}

}  // namespace
}  // namespace vael

namespace vael {
namespace {

// Real local vaults shared by two plans, or holding a manifest that no longer opens.
class PruneOnLocalVault : public ::testing::Test {
protected:
    void SetUp() override { clock_.setNow(std::chrono::system_clock::now() + std::chrono::hours(24)); }

    // A snapshot of `plan`, its chunks stored.
    void putSnapshotOf(const Uuid& plan, const std::string& id, Date createdAt, const std::vector<std::string>& contents) {
        BackupSnapshotManifest m = vault_.putSnapshot(id, createdAt, contents);
        m.planID = plan;
        backend_.writeSnapshot(id, SnapshotManifestCodec::seal(m, id, vault_.key()));
    }

    test::TempDir dir_{"vael-prune-local"};
    LocalRepositoryBackend backend_{dir_.path()};
    test::MaintenanceTestVault vault_{backend_, true};
    ManualClock clock_;
    RetentionCalendar calendar_ = RetentionCalendar::withWeekRules("UTC", 2, 4);
    const Uuid planU = Uuid::random();
    const Uuid planU2 = Uuid::random();
};

TEST_F(PruneOnLocalVault, APlanThinsOnlyItsOwnSnapshotsAndKeepsTheChunksOfTheOthers) {
    putSnapshotOf(planU, "20260301-120000-aaaaaa", utc(2026, 3, 1), {"u one", "shared"});
    putSnapshotOf(planU2, "20260302-120000-bbbbbb", utc(2026, 3, 2), {"v one", "shared"});
    putSnapshotOf(planU, "20260303-120000-cccccc", utc(2026, 3, 3), {"u two"});
    putSnapshotOf(planU2, "20260304-120000-dddddd", utc(2026, 3, 4), {"v two"});

    const RetentionPruneResult result = RetentionPruner::executePrune(backend_, vault_.key(), keepNewestOnly, false,
                                                                      {}, {&clock_, &calendar_, planU});
    EXPECT_EQ(result.removedSnapshots, 1);
    EXPECT_EQ(result.removedOrphanChunks, 1);
    EXPECT_EQ(sortedIDs(backend_.listSnapshotIDs()),
              (Ids{"20260302-120000-bbbbbb", "20260303-120000-cccccc", "20260304-120000-dddddd"}));
    EXPECT_EQ(sortedChunkIDs(backend_),
              sortedIDs({test::chunkIDOf("v one"), test::chunkIDOf("shared"), test::chunkIDOf("u two"),
                         test::chunkIDOf("v two")}));
    EXPECT_EQ(test::restorableSnapshots(backend_, vault_.key()).size(), 3u);

    // The other plan's own prune leaves plan U's newest alone.
    RetentionPruner::executePrune(backend_, vault_.key(), keepNewestOnly, false, {}, {&clock_, &calendar_, planU2});
    EXPECT_EQ(sortedIDs(backend_.listSnapshotIDs()), (Ids{"20260303-120000-cccccc", "20260304-120000-dddddd"}));
    EXPECT_EQ(test::restorableSnapshots(backend_, vault_.key()).size(), 2u);
}

TEST_F(PruneOnLocalVault, ATruncatedManifestIsKeptAndHoldsEveryChunk) {
    putSnapshotOf(planU, "20260301-120000-aaaaaa", utc(2026, 3, 1), {"day one", "shared"});
    putSnapshotOf(planU, "20260302-120000-bbbbbb", utc(2026, 3, 2), {"day two", "shared"});
    const BackupSnapshotManifest damaged = vault_.putSnapshot("20260303-120000-cccccc", utc(2026, 3, 3), {"day three"});
    const Bytes sealed = backend_.readSnapshot(damaged.id);
    backend_.writeSnapshot(damaged.id, ByteView(sealed.data(), sealed.size() / 2));
    vault_.putChunk("stray");
    const Ids chunks = sortedChunkIDs(backend_);
    const RetentionPruner::PruneContext context{&clock_, &calendar_};

    const RetentionPrunePlan plan = RetentionPruner::planPrune(backend_, vault_.key(), keepNewestOnly, context);
    EXPECT_EQ(plan.unreadableSnapshotIDs, Ids{damaged.id});
    EXPECT_EQ(plan.removeSnapshotIDs, Ids{"20260301-120000-aaaaaa"});
    EXPECT_EQ(plan.orphanChunkIDs, Ids{});

    const RetentionPruneResult pruned =
        RetentionPruner::executePrune(backend_, vault_.key(), keepNewestOnly, false, {}, context);
    EXPECT_EQ(pruned.removedSnapshots, 1);
    EXPECT_EQ(pruned.unreadableSnapshotIDs, Ids{damaged.id});
    EXPECT_EQ(sortedIDs(backend_.listSnapshotIDs()), (Ids{"20260302-120000-bbbbbb", damaged.id}));
    EXPECT_EQ(sortedChunkIDs(backend_), chunks);

    // Deleting a readable snapshot beside the damaged one succeeds and sweeps nothing.
    putSnapshotOf(planU, "20260304-120000-dddddd", utc(2026, 3, 4), {"day four"});
    const RetentionPruneResult single =
        RetentionPruner::deleteSingleSnapshot("20260304-120000-dddddd", backend_, vault_.key(), context);
    EXPECT_EQ(single.removedSnapshots, 1);
    EXPECT_EQ(single.removedOrphanChunks, 0);
    EXPECT_EQ(single.unreadableSnapshotIDs, Ids{damaged.id});

    // The damaged manifest itself can be deleted; then the sweep runs again.
    const RetentionPruneResult gone = RetentionPruner::deleteSingleSnapshot(damaged.id, backend_, vault_.key(), context);
    EXPECT_EQ(gone.removedSnapshots, 1);
    EXPECT_TRUE(gone.unreadableSnapshotIDs.empty());
    EXPECT_EQ(backend_.listSnapshotIDs(), Ids{"20260302-120000-bbbbbb"});
    EXPECT_EQ(sortedChunkIDs(backend_), sortedIDs({test::chunkIDOf("day two"), test::chunkIDOf("shared")}));
    EXPECT_THROW(RetentionPruner::deleteSingleSnapshot("20260309-000000-ffffff", backend_, vault_.key(), context),
                 BackupError);
}

}  // namespace
}  // namespace vael
