#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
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
    if (!to.isInitialized() && to.writeConfig(source)) return;
    const RepositoryConfig target = to.readConfig();
    if (target.repositoryID != source.repositoryID) {
        throw BackupError::ioFailed("Secondary destination already belongs to a different VaelBackup vault (" +
                                    target.repositoryID.string().substr(0, 8) + ").");
    }
    if (target != source) to.replaceConfig(source);
}

struct MissingChunk {
    std::string id;
    std::int64_t listedBytes;
};

}  // namespace

VaultReplicationReport replicate(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& from,
                                 BackupRepositoryBackend& to, std::int64_t maxBandwidthMBps, BackupPauseGate* pauseGate,
                                 const BackupProgressHandler& onProgress, std::stop_token stop, const Clock& clock) {
    const auto started = clock.steadyNow();
    BackupBandwidthLimiter limiter(maxBandwidthMBps, clock);
    if (!from.isInitialized()) throw BackupError::repositoryNotInitialized(from.displayDescription());

    return to.withLock("VaelBackup-Replicate:" + planName, [&] {
        settleTargetConfig(to, from.readConfig());

        const std::vector<std::string> sourceSnapshots = from.listSnapshotIDs();
        const std::vector<RepositoryChunkInfo> sourceChunks = from.listAllChunkIDs();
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
            limiter.consume(std::int64_t(data.size()), stop);
            to.writeChunk(missing[i].id, data);
            bytes += std::int64_t(data.size());

            if (!onProgress) continue;
            const auto now = clock.steadyNow();
            const bool last = i + 1 == missing.size();
            if (!last && lastProgress && now - *lastProgress < progressInterval) continue;
            lastProgress = now;
            const double fraction = chunkBytesTotal >= 1 ? double(bytes) / double(chunkBytesTotal)
                                                         : double(i + 1) / double(missing.size());
            const double elapsed = std::max(Seconds(now - started).count(), 0.05);
            onProgress(BackupProgressUpdate{
                .planID = planID,
                .planName = planName + " \u2192 3-2-1 Sync",
                .phase = BackupPhase::chunkingAndStoring,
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
        for (const auto& id : sourceSnapshots) {
            if (targetSnapshots.contains(id)) continue;
            throwIfStopped(stop);
            if (pauseGate) pauseGate->waitIfPaused(stop);
            const Bytes sealed = from.readSnapshot(id);
            to.writeSnapshot(id, sealed);
            ++snapshotsCopied;
            bytes += std::int64_t(sealed.size());
        }

        return VaultReplicationReport{
            .sourceDescription = from.displayDescription(),
            .targetDescription = to.displayDescription(),
            .chunksTransferred = std::int64_t(missing.size()),
            .chunksAlreadyPresent = std::int64_t(sourceChunks.size() - missing.size()),
            .snapshotsTransferred = snapshotsCopied,
            .bytesTransferred = bytes,
            .durationSeconds = std::max(Seconds(clock.steadyNow() - started).count(), 0.01),
        };
    });
}

}  // namespace vael::VaultReplicator
