/*
 * These tests build vaults over an in-memory store, break them in controlled ways and check what
 * IntegrityVerifier::verify reports or throws. Most go through one fixture that stores files as
 * chunks, then writes the manifest naming them, and keeps a handle for making chosen backend calls
 * fail. Quick and deep audits are often run over the same data, since they must agree on counts
 * and differ in whether chunk content is read. Damage that can be pinned to a chunk or manifest
 * belongs in the report, while a store that cannot be listed or asked, or a cancelled run, must
 * end in an exception.
 */
#include "RepositorySites.hpp"
#include "RestoreVaultSupport.hpp"

#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "Platform/Processors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vael {
namespace {

using test::TestVault;

// Member order matters here. The constructor initialises vault through make(), which reads storage
// and assigns faults, so both must be declared before vault. Were faults declared later, its
// nullptr initialiser would run after make() and wipe the pointer.
struct VerifiedVault {
    std::shared_ptr<MemoryVault> storage = std::make_shared<MemoryVault>();
    // Not owned: it points into the backend handed to the vault, and is valid only while that
    // backend lives.
    FaultInjectingRepositoryBackend* faults = nullptr;
    TestVault vault;
    Uuid planID = Uuid::random();

    explicit VerifiedVault(bool encrypted = true) : vault(make(encrypted)) {}

    TestVault make(bool encrypted) {
        // The raw pointer has to be taken before the move below, because afterwards wrapped is
        // empty.
        auto wrapped =
            std::make_unique<FaultInjectingRepositoryBackend>(std::make_unique<MemoryRepositoryBackend>(storage));
        faults = wrapped.get();
        return test::createVault(std::move(wrapped), encrypted);
    }

    // A snapshot of the given files, each stored as chunks.
    BackupSnapshotManifest snapshot(const std::string& id, const std::vector<std::pair<std::string, std::string>>& files) {
        BackupSnapshotManifest manifest;
        manifest.id = id;
        manifest.planID = planID;
        for (const auto& [path, content] : files) manifest.files.push_back(test::storeFile(vault, path, content));
        test::storeManifest(vault, manifest);
        return manifest;
    }

    IntegrityVerifyReport verify(bool deep, const BackupProgressHandler& onProgress = {}, std::stop_token stop = {}) {
        return IntegrityVerifier::verify(planID, "Plan", *vault.backend, vault.sessionKey(), deep, onProgress, stop,
                                         clock);
    }

    // Tests move this clock by hand, so progress that depends on elapsed time comes out the same
    // on every run.
    ManualClock clock;
};

std::vector<std::string> chunkIDs(const BackupSnapshotManifest& manifest) {
    std::vector<std::string> ids;
    for (const auto& file : manifest.files)
        for (const auto& chunk : file.chunks) ids.push_back(chunk.sha256);
    // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
    // a, b, b and then a, b. The sorted result also lets tests compare it directly with the ID
    // lists of a report.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::int64_t uniquePlainBytes(const BackupSnapshotManifest& manifest) {
    std::map<std::string, std::int64_t> sizes;
    // A repeated chunk overwrites its own map entry, so it adds its size once however many files
    // or places name it.
    for (const auto& file : manifest.files)
        for (const auto& chunk : file.chunks) sizes[chunk.sha256] = chunk.plainSize;
    std::int64_t sum = 0;
    for (const auto& entry : sizes) sum += entry.second;
    return sum;
}

TEST(IntegrityVerifier, AnEmptyVaultIsHealthyAndSendsNoProgress) {
    VerifiedVault v;
    int updates = 0;
    // The update counter spans both passes, so the final check of zero covers the quick and the
    // deep audit together.
    for (bool deep : {false, true}) {
        const auto report = v.verify(deep, [&](const BackupProgressUpdate&) { ++updates; });
        EXPECT_TRUE(report.isHealthy());
        EXPECT_EQ(report.snapshotsChecked, 0);
        EXPECT_EQ(report.uniqueChunksChecked, 0);
        EXPECT_EQ(report.totalBytesVerified, 0);
        EXPECT_EQ(report.isDeepCryptographic, deep);
        EXPECT_EQ(report.planID, v.planID);
        EXPECT_GE(report.durationSeconds, 0.01);
    }
    EXPECT_EQ(updates, 0);
}

TEST(IntegrityVerifier, SharedChunksAreCheckedOnceAndProgressEndsAtOne) {
    VerifiedVault v;
    // Both snapshots store this same content, so the second one brings no new chunk, and the
    // totals of the first alone are the expected totals for the pair.
    const std::string big(50'000, 'z');
    const auto first = v.snapshot("20260101-000000-aaaaaa", {{"D/a", big}, {"D/b", "small"}});
    auto second = v.snapshot("20260102-000000-bbbbbb", {{"D/a", big}});
    // The same chunk named in upper case is the same chunk.
    second.files.push_back(first.files[1]);
    // Only the copy inside the second manifest changes. Storing that manifest again under the same
    // ID replaces the one snapshot() wrote. If IDs were compared by case, this chunk would be
    // counted twice and the totals below would be too high.
    for (auto& chunk : second.files.back().chunks) std::transform(chunk.sha256.begin(), chunk.sha256.end(),
                                                                  chunk.sha256.begin(), ::toupper);
    test::storeManifest(v.vault, second);

    for (bool deep : {false, true}) {
        std::vector<BackupProgressUpdate> updates;
        const auto report = v.verify(deep, [&](const BackupProgressUpdate& u) { updates.push_back(u); });
        EXPECT_TRUE(report.isHealthy());
        EXPECT_EQ(report.snapshotsChecked, 2);
        EXPECT_EQ(report.uniqueChunksChecked, std::int64_t(chunkIDs(first).size()));
        // This holds for the quick audit too: it reads no chunk, yet still reports the plain sizes
        // of the chunks it checked.
        EXPECT_EQ(report.totalBytesVerified, uniquePlainBytes(first));
        // The clock stands still: the first and the last chunk report.
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates.back().fractionCompleted, 1.0);
        EXPECT_EQ(updates.back().filesProcessed, report.uniqueChunksChecked);
        EXPECT_EQ(updates.back().phase, BackupPhase::verifying);
        // size() counts bytes, and the ellipsis takes three of them in UTF-8, so 17 visible
        // characters make 19.
        EXPECT_EQ(updates.back().currentFile.size(), 16u + 3u);  // 16 digits and "…"
    }
    // The call count runs over both passes. One read per unique chunk in total therefore means the
    // quick pass made none and the deep pass read no chunk twice.
    EXPECT_EQ(v.faults->calls(FaultInjectingRepositoryBackend::Call::readChunk),
              std::int64_t(chunkIDs(first).size())) << "only the deep audit reads chunks";
}

// On a vault that is slow to read, the manifests are counted first, as snapshots, with nothing
// checked yet; then the chunks, the share done being that of their bytes, as the record shows
// them. A deep audit reads the chunks, so its records carry a rate; a quick one reads none, and
// only its first and last chunk report.
TEST(IntegrityVerifier, ProgressCountsTheManifestsThenTheChunks) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "quick");
        VerifiedVault v;
        const std::vector<std::string> ids{"20260101-000000-aaaaaa", "20260102-000000-bbbbbb", "20260103-000000-cccccc"};
        std::vector<std::string> chunks;
        std::int64_t bytes = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Each snapshot is filled with a different letter, so no chunk is shared between them.
            // That is what allows the ID lists and byte sums to be simply added up without
            // removing duplicates across snapshots.
            const auto manifest = v.snapshot(ids[i], {{"D/" + std::to_string(i), std::string(30'000, char('a' + i))}});
            const auto own = chunkIDs(manifest);
            chunks.insert(chunks.end(), own.begin(), own.end());
            bytes += uniquePlainBytes(manifest);
        }
        // The backend moves into the slow wrapper, leaving v.vault.backend empty. From here on
        // v.verify() must not be used, so the audit is called directly with the wrapper and the
        // same clock.
        test::SlowReads slow(std::move(v.vault.backend), v.clock, std::chrono::milliseconds(150));
        std::vector<BackupProgressUpdate> updates;
        IntegrityVerifier::verify(v.planID, "Plan", slow, v.vault.sessionKey(), deep,
                                  [&](const BackupProgressUpdate& u) { updates.push_back(u); }, {}, v.clock);

        // One record for each of the three manifests plus the first and the last chunk makes five.
        // A deep audit may send more in between, a quick one may not.
        ASSERT_GE(updates.size(), ids.size() + 2);
        if (!deep) EXPECT_EQ(updates.size(), ids.size() + 2);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Manifests are reported in the order the store lists them, which need not be the
            // order in which they were written.
            EXPECT_EQ(updates[i].currentFile, slow.listSnapshotIDs()[i]);
            EXPECT_EQ(updates[i].filesProcessed, std::int64_t(i + 1));
            EXPECT_EQ(updates[i].totalFiles, 3);
            EXPECT_EQ(updates[i].countedUnit, BackupProgressUnit::snapshots);
            EXPECT_EQ(updates[i].fractionCompleted, 0);
        }
        // Starting from zero makes the first chunk record show some progress already, and each
        // later one must be strictly higher.
        double fraction = 0;
        for (std::size_t i = ids.size(); i < updates.size(); ++i) {
            const auto& u = updates[i];
            EXPECT_EQ(u.phase, BackupPhase::verifying);
            EXPECT_EQ(u.countedUnit, BackupProgressUnit::chunks);
            EXPECT_EQ(u.planName, "Plan");
            EXPECT_EQ(u.totalFiles, std::int64_t(chunks.size()));
            EXPECT_EQ(u.totalBytes, bytes);
            EXPECT_GT(u.fractionCompleted, fraction);
            // The share follows bytes, not chunk counts: 30,000 of 120,000 bytes done would be
            // 0.25 whether that was one chunk or ten.
            EXPECT_DOUBLE_EQ(u.fractionCompleted, double(u.bytesProcessed) / double(bytes));
            EXPECT_EQ(u.bytesPerSecond > 0, deep);
            fraction = u.fractionCompleted;
        }
        EXPECT_EQ(updates.back().filesProcessed, std::int64_t(chunks.size()));
        EXPECT_EQ(updates.back().bytesProcessed, bytes);
        EXPECT_EQ(updates.back().fractionCompleted, 1.0);
    }
}

// A store that takes 16 transfers at once, whose chunk reads each wait (up to 30 s) until 16 are
// under way: how many reads a deep audit keeps in flight.
class SixteenAtOnce final : public ForwardingRepositoryBackend {
public:
    using ForwardingRepositoryBackend::ForwardingRepositoryBackend;
    int concurrentTransfersHint() const override { return 16; }
    // The mutex is held only for the bookkeeping, never during the inner read, so reads can really
    // overlap.
    Bytes readChunk(const std::string& sha256) override {
        {
            std::unique_lock lock(mutex_);
            most_ = std::max(most_, ++inFlight_);
            changed_.notify_all();
            // The condition looks at the highest count so far, not the current one, so the gate
            // stays open once 16 reads have met. With 40 chunks the last reads have fewer than 15
            // companions and would otherwise sit out the full wait. If 16 never meet, the time-out
            // lets the audit finish and the test fails on the count instead of hanging.
            changed_.wait_for(lock, std::chrono::seconds(30), [&] { return most_ >= 16; });
        }
        Bytes bytes = inner().readChunk(sha256);
        std::lock_guard lock(mutex_);
        --inFlight_;
        return bytes;
    }
    int most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    // Guards both counters, which the audit's threads change concurrently.
    std::mutex mutex_;
    std::condition_variable changed_;
    int inFlight_ = 0;
    int most_ = 0;
};

// A check waits on its read, so a deep audit reads as many chunks at once as the store takes
// transfers (as a backup keeps uploads in flight), whatever the number of processors, and no more.
TEST(IntegrityVerifier, ADeepAuditReadsAsManyChunksAtOnceAsTheStoreTakes) {
    if (platform::usableProcessors() < 2) GTEST_SKIP() << "one processor: the audit runs its checks in turn";
    VerifiedVault v;
    std::vector<std::pair<std::string, std::string>> files;
    // Forty different contents give well over 16 chunks, enough to fill every slot and to expose
    // an audit that goes beyond the limit.
    for (int i = 0; i < 40; ++i) files.emplace_back("D/" + std::to_string(i), "content of file " + std::to_string(i));
    const auto manifest = v.snapshot("20260101-000000-aaaaaa", files);
    ASSERT_GE(chunkIDs(manifest).size(), 40u);
    SixteenAtOnce store(std::move(v.vault.backend));
    const auto report = IntegrityVerifier::verify(v.planID, "Plan", store, v.vault.sessionKey(), true, {}, {}, v.clock);
    EXPECT_TRUE(report.isHealthy());
    EXPECT_EQ(store.most(), 16);

    // Checked at compile time. The result follows the second argument, whether the first is larger
    // (8 and 4 give 4) or smaller (2 and 32 give 32). A second argument of 1 still gives 2 here,
    // and 500 is cut to the maximum.
    static_assert(IntegrityVerifier::parallelChecks(2, 1) == 2);
    static_assert(IntegrityVerifier::parallelChecks(8, 4) == 4);
    static_assert(IntegrityVerifier::parallelChecks(2, 32) == 32);
    static_assert(IntegrityVerifier::parallelChecks(8, 500) == IntegrityVerifier::maximumParallelReads);
}

TEST(IntegrityVerifier, QuickFindsMissingChunksAndDeepAlsoFindsDamagedOnes) {
    VerifiedVault v;
    const auto manifest = v.snapshot("s1", {{"D/a", std::string(40'000, 'a') + "x"}, {"D/b", "bee"}, {"D/c", "sea"}});
    const auto ids = chunkIDs(manifest);
    ASSERT_GE(ids.size(), 4u);
    // The list is sorted and free of duplicates, so these are two different chunks. Which file
    // each belongs to does not matter.
    const std::string flipped = ids[0];
    const std::string missing = ids[1];
    test::flipByteInChunk(v.vault, flipped);
    v.vault.backend->deleteChunk(missing);

    const auto quick = v.verify(false);
    EXPECT_EQ(quick.missingChunkIDs, std::vector<std::string>{missing});
    EXPECT_TRUE(quick.corruptedChunkIDs.empty()) << "a quick audit reads no content";
    EXPECT_FALSE(quick.isHealthy());

    const auto deep = v.verify(true);
    EXPECT_EQ(deep.missingChunkIDs, std::vector<std::string>{missing});
    EXPECT_EQ(deep.corruptedChunkIDs, std::vector<std::string>{flipped});
    // Chunks that fail their check still count as checked.
    EXPECT_EQ(deep.uniqueChunksChecked, std::int64_t(ids.size()));
}

// A read the store cannot serve (a time-out, a refused read) says nothing about the stored bytes:
// the chunk is unreadable, not corrupt, and the vault is still not healthy.
TEST(IntegrityVerifier, AChunkThatCannotBeReadIsUnreadableNotCorrupt) {
    VerifiedVault v;
    const auto manifest = v.snapshot("s1", {{"D/a", "one small file"}});
    const auto ids = chunkIDs(manifest);
    ASSERT_EQ(ids.size(), 1u);
    // The snapshot has a single chunk, so failing one read is sure to hit it. The fault is used up
    // by that read, which is why the second audit below comes out healthy.
    v.faults->failCall(FaultInjectingRepositoryBackend::Call::readChunk, 1,
                       std::make_exception_ptr(BackupError::ioFailed("Timed out")));

    const auto report = v.verify(true);
    EXPECT_EQ(report.unreadableChunkIDs, ids);
    EXPECT_TRUE(report.corruptedChunkIDs.empty());
    EXPECT_TRUE(report.missingChunkIDs.empty());
    EXPECT_FALSE(report.isHealthy());
    EXPECT_TRUE(v.verify(true).isHealthy()) << "the next read succeeds";
}

TEST(IntegrityVerifier, UnreadableManifestsAreListedAndTheOthersStillAudited) {
    VerifiedVault v;
    v.snapshot("20260101-000000-aaaaaa", {{"D/a", "a"}});
    // Written straight to the backend, past the sealing step, so these two bodies cannot be opened
    // even with the right key.
    v.vault.backend->writeSnapshot("20260103-000000-cccccc", toBytes("not a sealed object"));
    v.vault.backend->writeSnapshot("20260102-000000-bbbbbb", toBytes("VBU1 nor this one"));
    const auto report = v.verify(true);
    EXPECT_EQ(report.unreadableSnapshotIDs,
              (std::vector<std::string>{"20260103-000000-cccccc", "20260102-000000-bbbbbb"}));
    // Unreadable manifests count as checked, giving 1 + 2 = 3, but only the one that opened
    // contributes a chunk.
    EXPECT_EQ(report.snapshotsChecked, 3);
    EXPECT_EQ(report.uniqueChunksChecked, 1);
    EXPECT_FALSE(report.isHealthy());

    // Without the key nothing opens: never healthy.
    const auto keyless = IntegrityVerifier::verify(v.planID, "Plan", *v.vault.backend, nullptr, false);
    EXPECT_EQ(keyless.unreadableSnapshotIDs.size(), 3u);
    EXPECT_FALSE(keyless.isHealthy());
}

TEST(IntegrityVerifier, AVaultThatCannotBeListedOrReachedIsAnErrorNotAHealthyReport) {
    for (bool deep : {false, true}) {
        VerifiedVault v;
        v.snapshot("s1", {{"D/a", "a"}, {"D/b", "b"}});
        v.faults->failCall(FaultInjectingRepositoryBackend::Call::listSnapshotIDs, 1);
        EXPECT_THROW(v.verify(deep), BackupError);
        // Two small files give at least two chunks, so the audit fails after one check has already
        // passed. Unlike a failed read, a failed presence check ends the audit, because the chunk
        // can be called neither present nor missing.
        v.faults->failCall(FaultInjectingRepositoryBackend::Call::hasChunk, 2);
        EXPECT_THROW(v.verify(deep), BackupError);
    }
}

TEST(IntegrityVerifier, AnUnreachableRemoteVaultIsAnError) {
    for (auto kind : {test::RepositorySiteKind::sftp, test::RepositorySiteKind::s3}) {
        auto site = test::makeRepositorySite(kind);
        // A kind of site that is not available here is passed over without failing the test.
        if (!site) continue;
        RemoteRepositoryBackend unreachable(site->unreachableProvider(), site->basePath());
        EXPECT_THROW(IntegrityVerifier::verify(Uuid::random(), "Plan", unreachable, nullptr, false), BackupError)
            << test::siteName(kind);
    }
}

TEST(IntegrityVerifier, CancellationEndsTheAuditWithoutAReport) {
    VerifiedVault v;
    v.snapshot("s1", {{"D/a", std::string(40'000, 'a')}, {"D/b", "b"}});
    for (bool deep : {false, true}) {
        // A stop request cannot be taken back, so each pass needs fresh sources.
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(v.verify(deep, {}, stop.get_token()), OperationCancelled);
        // A stop during the chunk pass.
        std::stop_source later;
        // The handler asks for the stop from inside the audit, at its first progress record. The
        // clock stands still, so that is the first chunk's record, with at least one more chunk in
        // the vault.
        EXPECT_THROW(v.verify(deep, [&](const BackupProgressUpdate&) { later.request_stop(); }, later.get_token()),
                     OperationCancelled);
    }
}

}  // namespace
}  // namespace vael
