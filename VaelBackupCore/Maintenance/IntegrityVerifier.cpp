#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/ThroughputWindow.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "Platform/Processors.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace vael::IntegrityVerifier {
namespace {

constexpr auto progressInterval = std::chrono::milliseconds(120);
// Chunks the store is asked to read ahead of the running checks, and how many per request.
constexpr std::size_t prefetchDepth = 64;
constexpr std::size_t prefetchStep = 8;

struct Ok {
    std::int64_t bytes = 0;
};
struct Missing {};
struct Corrupted {};
struct Unreadable {};

struct SingleChunkResult {
    std::string chunkID;
    std::variant<Ok, Missing, Corrupted, Unreadable> outcome;
};

// A lookup error is not caught here: it ends the whole audit. A read is judged by what the store
// and the opening said: shown absent, wrong bytes, or not read at all.
SingleChunkResult checkChunk(const std::string& id, std::int64_t recordedSize, BackupRepositoryBackend& backend,
                             const BackupVaultSessionKey* sessionKey, bool deep) {
    if (!backend.hasChunk(id)) return {id, Missing{}};
    if (!deep) return {id, Ok{recordedSize}};
    try {
        return {id, Ok{std::int64_t(VaultAccess::openChunk(backend, id, sessionKey).size())}};
    } catch (const BackupError& e) {
        if (e.errorCase() == BackupError::Case::chunkCorrupted) return {id, Corrupted{}};
        if (e.errorCase() == BackupError::Case::chunkMissing) return {id, Missing{}};
        return {id, Unreadable{}};
    } catch (const std::exception&) {
        return {id, Unreadable{}};
    }
}

// Manifests that open and decode, and the chunk sizes they record; the others by id.
struct Gathered {
    std::map<std::string, std::int64_t> chunkSizes;  // ascending id
    std::vector<std::string> unreadableSnapshotIDs;
};

// `onRead` hears of each manifest once it was read (or found unreadable), with the count so far.
Gathered gatherChunks(const std::vector<std::string>& snapshotIDs, BackupRepositoryBackend& backend,
                      const BackupVaultSessionKey* sessionKey, std::stop_token stop,
                      const std::function<void(const std::string& id, std::size_t read)>& onRead) {
    Gathered out;
    for (std::size_t index = 0; index < snapshotIDs.size(); ++index) {
        if (stop.stop_requested()) throw OperationCancelled();
        const std::string& id = snapshotIDs[index];
        try {
            const BackupSnapshotManifest manifest = VaultAccess::openManifest(backend, id, sessionKey);
            for (const BackupFileRecord& file : manifest.files)
                for (const ChunkReference& chunk : file.chunks)
                    out.chunkSizes[text::asciiLowercased(chunk.sha256)] = chunk.plainSize;
        } catch (const std::exception&) {
            out.unreadableSnapshotIDs.push_back(id);
        }
        onRead(id, index + 1);
    }
    return out;
}

// Checks handed back by the workers as they finish; a check that threw hands back its error.
class ResultChannel {
public:
    using Item = std::variant<SingleChunkResult, std::exception_ptr>;

    void put(Item item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    // Nothing when `stop` fired first.
    std::optional<Item> take(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [&] { return !items_.empty(); })) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Item> items_;
};

}  // namespace

IntegrityVerifyReport verify(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& backend,
                             const BackupVaultSessionKey* sessionKey, bool deepCryptographic,
                             const BackupProgressHandler& onProgress, std::stop_token stop, const Clock& clock) {
    const auto start = clock.steadyNow();
    std::optional<Clock::SteadyTime> lastReport;
    const auto due = [&](Clock::SteadyTime now) { return now - lastReport.value_or(start) >= progressInterval; };
    // The manifests are read first, counted as snapshots, a record once an interval has passed.
    // The share done is that of the checks alone, as the count beside it once they start: until
    // the manifests are read it is not known what there is to check.
    const std::vector<std::string> snapshotIDs = backend.listSnapshotIDs();
    const auto manifestRead = [&](const std::string& id, std::size_t read) {
        const auto now = clock.steadyNow();
        if (!due(now)) return;
        lastReport = now;
        if (!onProgress) return;
        onProgress({.planID = planID,
                    .planName = planName,
                    .phase = BackupPhase::verifying,
                    .currentFile = id,
                    .filesProcessed = std::int64_t(read),
                    .totalFiles = std::int64_t(snapshotIDs.size()),
                    .fractionCompleted = 0,
                    .countedUnit = BackupProgressUnit::snapshots});
    };
    Gathered gathered = gatherChunks(snapshotIDs, backend, sessionKey, stop, manifestRead);

    std::vector<std::string> chunkIDs;
    chunkIDs.reserve(gathered.chunkSizes.size());
    std::int64_t recordedBytes = 0;
    for (const auto& entry : gathered.chunkSizes) {
        chunkIDs.push_back(entry.first);
        recordedBytes += entry.second;
    }
    const std::size_t total = chunkIDs.size();

    IntegrityVerifyReport report;
    report.planID = planID;
    report.isDeepCryptographic = deepCryptographic;
    report.snapshotsChecked = std::int64_t(snapshotIDs.size());
    report.uniqueChunksChecked = std::int64_t(total);
    report.unreadableSnapshotIDs = std::move(gathered.unreadableSnapshotIDs);

    std::size_t done = 0;
    // A deep audit's rate is that of the bytes it reads; a quick one reads none.
    ThroughputWindow throughput(start);
    const auto fold = [&](const SingleChunkResult& result) {
        if (const auto* ok = std::get_if<Ok>(&result.outcome)) report.totalBytesVerified += ok->bytes;
        if (std::holds_alternative<Missing>(result.outcome)) report.missingChunkIDs.push_back(result.chunkID);
        if (std::holds_alternative<Corrupted>(result.outcome)) report.corruptedChunkIDs.push_back(result.chunkID);
        if (std::holds_alternative<Unreadable>(result.outcome)) report.unreadableChunkIDs.push_back(result.chunkID);
        ++done;
        const auto now = clock.steadyNow();
        if (done != 1 && done != total && !due(now)) return;
        lastReport = now;
        if (!onProgress) return;
        // The bytes checked, which the record shows beside the chunks; by count where none are known.
        const std::int64_t totalBytes = std::max(recordedBytes, report.totalBytesVerified);
        const double fraction = totalBytes > 0 ? double(report.totalBytesVerified) / double(totalBytes)
                                               : double(done) / double(total);
        onProgress({.planID = planID,
                    .planName = planName,
                    .phase = BackupPhase::verifying,
                    .currentFile = result.chunkID.substr(0, 16) + "\u2026",
                    .filesProcessed = std::int64_t(done),
                    .totalFiles = std::int64_t(total),
                    .bytesProcessed = report.totalBytesVerified,
                    .totalBytes = totalBytes,
                    .newlyWrittenBytes = 0,
                    .bytesPerSecond =
                        deepCryptographic ? throughput.bytesPerSecond(now, report.totalBytesVerified) : 0,
                    .fractionCompleted = BackupProgressUpdate::clampedFraction(done == total ? 1.0 : fraction),
                    .countedUnit = BackupProgressUnit::chunks});
    };
    const auto sizeOf = [&](const std::string& id) { return gathered.chunkSizes[id]; };

    const int processors = int(platform::usableProcessors());
    const int workers = processors < 2 ? 1 : parallelChecks(processors, backend.concurrentTransfersHint());
    if (deepCryptographic && workers >= 2 && total >= 2) {
        ResultChannel results;
        TaskGroup group{std::size_t(workers), std::size_t(workers)};
        std::size_t next = 0;
        // The store reads ahead of the checks, so a disk keeps busy beyond the few checks that
        // run at once; the hint goes out a few chunks at a time, from the check that starts
        // then, so asking costs this thread nothing.
        std::size_t prefetched = 0;
        const auto prefetchRange = [&]() -> std::pair<std::size_t, std::size_t> {
            if (prefetched >= std::min(total, next + prefetchDepth)) return {0, 0};
            const std::size_t begin = prefetched;
            prefetched = std::min(total, next + prefetchDepth + prefetchStep);
            return {begin, prefetched};
        };
        const auto startNext = [&] {
            const auto ahead = prefetchRange();
            const std::size_t aheadBegin = ahead.first, aheadEnd = ahead.second;
            const std::string id = chunkIDs[next++];
            const std::int64_t size = sizeOf(id);
            group.submit([&, id, size, aheadBegin, aheadEnd](std::stop_token) {
                try {
                    if (aheadBegin < aheadEnd)
                        backend.prefetchChunks({chunkIDs.begin() + std::ptrdiff_t(aheadBegin),
                                                chunkIDs.begin() + std::ptrdiff_t(aheadEnd)});
                    results.put(checkChunk(id, size, backend, sessionKey, true));
                } catch (...) {
                    results.put(std::current_exception());
                }
            });
        };
        const auto abandon = [&] {
            group.cancel();
            group.wait();
        };
        while (next < std::min<std::size_t>(total, std::size_t(workers))) startNext();
        for (std::size_t received = 0; received < total; ++received) {
            auto item = results.take(stop);
            if (!item || stop.stop_requested()) {
                abandon();
                throw OperationCancelled();
            }
            if (auto* error = std::get_if<std::exception_ptr>(&*item)) {
                abandon();
                std::rethrow_exception(*error);
            }
            const auto& result = std::get<SingleChunkResult>(*item);
            if (next < total) startNext();
            fold(result);
        }
        group.wait();
    } else {
        for (const std::string& id : chunkIDs) {
            if (stop.stop_requested()) throw OperationCancelled();
            fold(checkChunk(id, sizeOf(id), backend, sessionKey, deepCryptographic));
        }
    }

    std::sort(report.missingChunkIDs.begin(), report.missingChunkIDs.end());
    std::sort(report.corruptedChunkIDs.begin(), report.corruptedChunkIDs.end());
    std::sort(report.unreadableChunkIDs.begin(), report.unreadableChunkIDs.end());
    report.checkedAt = clock.now();
    report.durationSeconds =
        std::max(std::chrono::duration<double>(clock.steadyNow() - start).count(), 0.01);
    return report;
}

}  // namespace vael::IntegrityVerifier
