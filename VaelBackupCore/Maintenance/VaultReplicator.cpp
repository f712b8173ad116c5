/*
 * Brings a second vault level with a source vault by moving sealed bytes, holding the target's
 * lock from the first configuration read to the report. Data runs in one direction: the
 * configuration is settled first, then the chunks absent from the target are copied, then the
 * manifests from a listing taken at the start. A manifest check, supplied by the caller or chosen
 * from the source's configuration, matters only where both sides hold a manifest with different
 * bytes. Stop requests and the pause gate are honoured before each object, so what has been
 * written by then stays in place.
 */
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>

namespace vael::VaultReplicator {

namespace {

using Seconds = std::chrono::duration<double>;
constexpr Seconds progressInterval{0.12};

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

// The target ends with the source's configuration, unless it is another vault.
void settleTargetConfig(BackupRepositoryBackend& to, const RepositoryConfig& source) {
    // When writeConfig returns false, control falls through to the comparison below, so a
    // configuration already there is judged by its identity instead of being taken as the
    // source's.
    if (!to.isInitialized() && to.writeConfig(source)) return;
    const RepositoryConfig target = to.readConfig();
    // The identity test has to come before replaceConfig, which would otherwise overwrite the
    // configuration of an unrelated vault.
    if (target.repositoryID != source.repositoryID) {
        throw BackupError::ioFailed("Secondary destination already belongs to a different VaelBackup vault (" +
                                    target.repositoryID.string().substr(0, 8) + ").");
    }
    // The identity matches here, so any other differing field takes the source's value; an equal
    // configuration causes no write.
    if (target != source) to.replaceConfig(source);
}

// Whether the target holds `sealed` under `id`; a copy that cannot be read counts as different.
bool sameBytes(BackupRepositoryBackend& to, const std::string& id, const Bytes& sealed) {
    try {
        // Compares the stored bytes as they are, without opening either manifest, so no key is
        // needed.
        return to.readSnapshot(id) == sealed;
    } catch (const std::exception&) {
        return false;
    }
}

// The check without the vault key: an unencrypted vault's manifest opens all the same; of an
// encrypted one only the sealed form can be told.
ManifestCheck keylessCheck(const RepositoryConfig& source) {
    if (source.encryptionEnabled)
        return [](const std::string&, const Bytes& sealed) { return BackupVaultCrypto::hasSealedForm(sealed, true); };
    // The opened manifest is discarded: finishing without an exception is the whole answer.
    return [](const std::string& id, const Bytes& sealed) {
        try {
            SnapshotManifestCodec::open(sealed, id, nullptr);
            return true;
        } catch (const std::exception&) {
            return false;  // damaged, or encrypted in a vault that says it is not: no key opens it
        }
    };
}

struct MissingChunk {
    std::string id;
    std::int64_t listedBytes;
};

}  // namespace

ManifestCheck manifestOpensWith(std::shared_ptr<const BackupVaultSessionKey> key) {
    // The returned check shares ownership of the key, so it stays usable after the caller drops
    // its own pointer. A null pointer reaches the codec as "no key".
    return [key = std::move(key)](const std::string& id, const Bytes& sealed) {
        try {
            SnapshotManifestCodec::open(sealed, id, key.get());
            return true;
        } catch (const BackupError& error) {
            // A bad key would fail on every manifest. Returning false here would turn that into a
            // list of skipped snapshots and an apparently successful run.
            if (error.errorCase() == BackupError::Case::invalidPassphraseOrCorruptKey) throw;
            return false;
        } catch (const std::exception&) {
            return false;
        }
    };
}

VaultReplicationReport replicate(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& from,
                                 BackupRepositoryBackend& to, std::int64_t maxBandwidthMBps, BackupPauseGate* pauseGate,
                                 const BackupProgressHandler& onProgress, std::stop_token stop, const Clock& clock) {
    // The empty ManifestCheck is what makes the other overload fall back to keylessCheck.
    return replicate(planID, planName, from, to, maxBandwidthMBps, ManifestCheck{}, pauseGate, onProgress,
                     std::move(stop), clock);
}

VaultReplicationReport replicate(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& from,
                                 BackupRepositoryBackend& to, std::int64_t maxBandwidthMBps,
                                 const ManifestCheck& manifestOpens, BackupPauseGate* pauseGate,
                                 const BackupProgressHandler& onProgress, std::stop_token stop, const Clock& clock) {
    // Taken before the lock is requested, so time spent waiting for the lock counts in the
    // reported rate and duration.
    const auto started = clock.steadyNow();
    BackupBandwidthLimiter limiter(maxBandwidthMBps, clock);
    if (!from.isInitialized()) throw BackupError::repositoryNotInitialized(from.displayDescription());

    return to.withLock("VaelBackup-Replicate:" + planName, [&] {
        const RepositoryConfig sourceConfig = from.readConfig();
        settleTargetConfig(to, sourceConfig);
        const ManifestCheck replaces = manifestOpens ? manifestOpens : keylessCheck(sourceConfig);

        const std::vector<std::string> sourceSnapshots = from.listSnapshotIDs();
        const std::vector<RepositoryChunkInfo> sourceChunks = from.listAllChunkIDs();
        // Ids are folded to lower case on both sides for the comparison only, so "AB12" and "ab12"
        // are one chunk. Reads and writes use the source's own spelling.
        std::unordered_set<std::string> present;
        for (const auto& chunk : to.listAllChunkIDs()) present.insert(text::asciiLowercased(chunk.sha256));

        std::vector<MissingChunk> missing;
        std::int64_t chunkBytesTotal = 0;
        for (const auto& chunk : sourceChunks) {
            if (present.contains(text::asciiLowercased(chunk.sha256))) continue;
            missing.push_back({chunk.sha256, chunk.storedBytes});
            chunkBytesTotal += chunk.storedBytes;
        }

        std::int64_t bytes = 0;
        std::optional<Clock::SteadyTime> lastProgress;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            throwIfStopped(stop);
            if (pauseGate) pauseGate->waitIfPaused(stop);
            const Bytes data = from.readChunk(missing[i].id);
            // The limiter is charged with the size actually read, and before the write, so the
            // wait falls between the two transfers.
            limiter.consume(std::int64_t(data.size()), stop);
            to.writeChunk(missing[i].id, data);
            bytes += std::int64_t(data.size());

            if (!onProgress) continue;
            const auto now = clock.steadyNow();
            const bool last = i + 1 == missing.size();
            // The first chunk reports because lastProgress is still empty, and the last one
            // regardless of time. In between, a chunk finishing 0.05 s after the last record is
            // passed over, and one at 0.13 s is shown.
            if (!last && lastProgress && now - *lastProgress < progressInterval) continue;
            lastProgress = now;
            // If the listing gives a total of zero bytes, progress goes by count: 3 of 4 chunks is
            // 0.75. Either way the record below is capped at 0.95, since the manifests are still
            // to be copied.
            const double fraction = chunkBytesTotal >= 1 ? double(bytes) / double(chunkBytesTotal)
                                                         : double(i + 1) / double(missing.size());
            // The floor keeps the division finite and tames the first readings: 1,000,000 bytes
            // after 0.01 s show as 20,000,000 bytes per second, not 100,000,000.
            const double elapsed = std::max(Seconds(now - started).count(), 0.05);
            onProgress(BackupProgressUpdate{
                .planID = planID,
                .planName = planName + " \u2192 3-2-1 Sync",
                .phase = BackupPhase::replicating,
                .currentFile = "chunk:" + missing[i].id.substr(0, 12) + "\u2026",
                .filesProcessed = std::int64_t(i + 1),
                .totalFiles = std::int64_t(missing.size()),
                .bytesProcessed = bytes,
                .totalBytes = chunkBytesTotal,
                .newlyWrittenBytes = bytes,
                .bytesPerSecond = double(bytes) / elapsed,
                .fractionCompleted = BackupProgressUpdate::clampedFraction(std::min(fraction, 0.95)),
            });
        }

        const std::vector<std::string> targetList = to.listSnapshotIDs();
        const std::unordered_set<std::string> targetSnapshots(targetList.begin(), targetList.end());
        std::int64_t snapshotsCopied = 0;
        std::int64_t snapshotsSkipped = 0;
        for (const auto& id : sourceSnapshots) {
            throwIfStopped(stop);
            if (pauseGate) pauseGate->waitIfPaused(stop);
            const Bytes sealed = from.readSnapshot(id);
            // A manifest changes after its run only by its pin and note: a copy whose bytes differ
            // is an older state of them and is replaced, but never by a source copy that is damaged
            // itself, or heal loses the good copy it would repair the source from.
            if (targetSnapshots.contains(id)) {
                // An identical copy raises neither counter.
                if (sameBytes(to, id, sealed)) continue;
                if (!replaces(id, sealed)) {
                    ++snapshotsSkipped;
                    continue;
                }
            }
            // Reached in two cases: the target lacks the manifest, or holds different bytes and
            // the source copy passed the check.
            to.writeSnapshot(id, sealed);
            ++snapshotsCopied;
            // From here the total covers manifests as well as chunks, so the report can exceed the
            // last progress record.
            bytes += std::int64_t(sealed.size());
        }

        // With 10 chunks listed at the source and 3 of them missing at the target, the report
        // gives 3 transferred and 7 already present.
        return VaultReplicationReport{
            .sourceDescription = from.displayDescription(),
            .targetDescription = to.displayDescription(),
            .chunksTransferred = std::int64_t(missing.size()),
            .chunksAlreadyPresent = std::int64_t(sourceChunks.size() - missing.size()),
            .snapshotsTransferred = snapshotsCopied,
            .snapshotsSkippedUnreadable = snapshotsSkipped,
            .bytesTransferred = bytes,
            .durationSeconds = std::max(Seconds(clock.steadyNow() - started).count(), 0.01),
        };
    });
}

}  // namespace vael::VaultReplicator
