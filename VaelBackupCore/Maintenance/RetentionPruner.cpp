#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Vault/SnapshotOrder.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <unordered_set>

namespace vael::RetentionPruner {

namespace {

using Components = RetentionCalendarComponents;

struct Tier {
    std::int64_t BackupRetentionPolicy::*count;
    std::string (*key)(const Components&);
};

std::string hourKey(const Components& c) {
    return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + "-" +
           std::to_string(c.hour);
}
std::string dayKey(const Components& c) {
    return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
}
std::string weekKey(const Components& c) {
    return std::to_string(c.yearForWeekOfYear) + "-W" + std::to_string(c.weekOfYear);
}
std::string monthKey(const Components& c) { return std::to_string(c.year) + "-" + std::to_string(c.month); }

constexpr Tier tiers[] = {
    {&BackupRetentionPolicy::keepHourly, hourKey},
    {&BackupRetentionPolicy::keepDaily, dayKey},
    {&BackupRetentionPolicy::keepWeekly, weekKey},
    {&BackupRetentionPolicy::keepMonthly, monthKey},
};

const Clock& clockOf(const PruneContext& context) { return context.clock ? *context.clock : Clock::system(); }

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

// The progress records of one stage of a prune (reading the manifests, deleting): one once an
// interval has passed since the stage began or since the last, and one for the stage's last item.
class StageProgress {
public:
    StageProgress(const BackupProgressHandler& onProgress, const PruneContext& context, std::size_t items,
                  std::int64_t totalBytes = 0)
        : onProgress_(onProgress),
          context_(context),
          clock_(clockOf(context)),
          last_(clock_.steadyNow()),
          items_(items),
          totalBytes_(totalBytes) {}

    // One more item is done; `bytes` more of the stage's bytes with it.
    void step(const std::string& item, std::int64_t bytes = 0) {
        ++done_;
        bytes_ += bytes;
        if (!onProgress_) return;
        const auto now = clock_.steadyNow();
        if (done_ != items_ && now - last_ < interval) return;
        last_ = now;
        onProgress_({.planID = context_.planID.value_or(Uuid()),
                     .planName = context_.planName,
                     .phase = BackupPhase::pruning,
                     .currentFile = item,
                     .filesProcessed = std::int64_t(done_),
                     .totalFiles = std::int64_t(items_),
                     .bytesProcessed = bytes_,
                     .totalBytes = totalBytes_,
                     .fractionCompleted = BackupProgressUpdate::clampedFraction(double(done_) / double(items_))});
    }

private:
    static constexpr auto interval = std::chrono::milliseconds(120);

    const BackupProgressHandler& onProgress_;
    const PruneContext& context_;
    const Clock& clock_;
    Clock::SteadyTime last_;
    const std::size_t items_;
    const std::int64_t totalBytes_;
    std::size_t done_ = 0;
    std::int64_t bytes_ = 0;
};

// Chunk ids are long: a record shows their first 16 digits.
std::string shownChunkID(const std::string& sha256) { return sha256.substr(0, 16) + "\u2026"; }

// A chunk written less than a lock lifetime ago (or dated ahead of our clock) may belong to a
// run that has not stored its manifest yet.
bool mayBelongToRunInProgress(const RepositoryChunkInfo& chunk, Date now) {
    if (!chunk.modifiedAt) return false;
    const auto age = std::chrono::duration<double>(now - *chunk.modifiedAt).count();
    return age < RepositoryLock::staleAfterSeconds;
}

// A listing that came back empty beside stored chunks is taken as true only when a second
// listing agrees: a store that answers a failed listing with nothing must not cost every chunk.
void confirmEmptySnapshotListing(BackupRepositoryBackend& backend, const std::vector<std::string>& listed,
                                 const std::vector<RepositoryChunkInfo>& chunks) {
    if (!listed.empty() || chunks.empty()) return;
    if (!backend.listSnapshotIDs().empty()) {
        throw BackupError::ioFailed("The snapshot listing of " + backend.displayDescription() +
                                    " came back empty and then not; nothing was deleted.");
    }
}

void addReferencedChunks(const BackupSnapshotManifest& manifest, std::unordered_set<std::string>& referenced) {
    for (const auto& file : manifest.files) {
        for (const auto& chunk : file.chunks) referenced.insert(text::asciiLowercased(chunk.sha256));
    }
}

// The manifests that open, and the ids of those that are damaged themselves.
struct OpenedManifests {
    std::vector<BackupSnapshotManifest> manifests;
    std::vector<std::string> unreadable;
};

OpenedManifests openManifests(BackupRepositoryBackend& backend, const std::vector<std::string>& ids,
                              const BackupVaultSessionKey* sessionKey, StageProgress* progress = nullptr) {
    OpenedManifests opened;
    opened.manifests.reserve(ids.size());
    for (const auto& id : ids) {
        try {
            opened.manifests.push_back(VaultAccess::openManifest(backend, id, sessionKey));
        } catch (const std::exception& error) {
            if (!VaultAccess::isDamagedManifestError(error)) throw;
            opened.unreadable.push_back(id);
        }
        if (progress) progress->step(id);
    }
    return opened;
}

struct Orphans {
    std::vector<RepositoryChunkInfo> chunks;
    std::int64_t heldBack = 0;  // unreferenced, but too young to be sure of
};

// How far a file's modification time may trail the clock it was written by.
constexpr std::chrono::seconds lockTimeSlack{5};

// Outside the lock, the time before which no run can still be writing, when a prune would take
// the lock alone now: a local vault whose lock is free, or held by an ended process of this
// machine. A preview so counts what a failed run left, as the prune itself will.
std::optional<Date> noWriterBeforeIfLockFree(BackupRepositoryBackend& backend, Date now) {
    if (!backend.localRootFolder()) return std::nullopt;
    try {
        const std::optional<RepositoryLockRecord> record = backend.lockRecord();
        const bool holderEnded = record && RepositoryLock::holderHasEnded(*record, backend.displayDescription());
        if (record && !holderEnded) return std::nullopt;
        return now;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The chunks nothing references. None while a manifest is unreadable: what it references is
// unknown, and a chunk taken for an orphan by mistake is data lost for good. A young chunk is
// held back for a run that may still be writing, unless it is older than a lock taken from no
// live holder: a run that failed (a full disk) must not leave its chunks, and the space they
// take, for hours.
Orphans orphanChunks(BackupRepositoryBackend& backend, const std::vector<std::string>& listed,
                     const std::unordered_set<std::string>& referenced, bool anyUnreadable, Date now) {
    Orphans orphans;
    if (anyUnreadable) return orphans;
    std::vector<RepositoryChunkInfo> chunks = backend.listAllChunkIDs();
    confirmEmptySnapshotListing(backend, listed, chunks);
    std::optional<Date> noWriterBefore = backend.lockHeldAloneSince();
    if (!noWriterBefore) noWriterBefore = noWriterBeforeIfLockFree(backend, now);
    for (auto& chunk : chunks) {
        if (referenced.contains(text::asciiLowercased(chunk.sha256))) continue;
        // File times come from the kernel's coarse clock (or whole seconds on some stores), so a
        // chunk written just after the lock was taken may carry a time a little before it.
        const bool leftByEndedRun =
            noWriterBefore && chunk.modifiedAt && *chunk.modifiedAt < *noWriterBefore - lockTimeSlack;
        if (!leftByEndedRun && mayBelongToRunInProgress(chunk, now)) {
            ++orphans.heldBack;
            continue;
        }
        orphans.chunks.push_back(std::move(chunk));
    }
    return orphans;
}

}  // namespace

RetentionSelection selectSnapshotsToKeep(const std::vector<BackupSnapshotManifest>& snapshots,
                                         const BackupRetentionPolicy& policy, const RetentionCalendar& calendar) {
    if (snapshots.empty()) return {};
    std::vector<const BackupSnapshotManifest*> sorted;
    sorted.reserve(snapshots.size());
    for (const auto& s : snapshots) sorted.push_back(&s);
    sortManifestsNewestFirst(sorted,
                             [](const BackupSnapshotManifest* m) -> const BackupSnapshotManifest& { return *m; });

    std::unordered_set<const BackupSnapshotManifest*> kept;
    for (auto* s : sorted) {
        if (s->isPinned) kept.insert(s);
    }
    const auto keepLast = std::max<std::int64_t>(policy.keepLast, 1);
    for (std::size_t i = 0; i < sorted.size() && std::int64_t(i) < keepLast; ++i) kept.insert(sorted[i]);

    std::vector<Components> components;
    components.reserve(sorted.size());
    for (auto* s : sorted) components.push_back(calendar.components(s->createdAt));

    for (const Tier& tier : tiers) {
        const std::int64_t count = policy.*tier.count;
        if (count <= 0) continue;
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (!seen.insert(tier.key(components[i])).second) continue;
            kept.insert(sorted[i]);
            if (std::int64_t(seen.size()) >= count) break;
        }
    }

    RetentionSelection selection;
    for (auto* s : sorted) (kept.contains(s) ? selection.keep : selection.remove).push_back(s->id);
    return selection;
}

namespace {

// The plan, and the stored size of each of its orphan chunks in the same order.
struct SizedPlan {
    RetentionPrunePlan plan;
    std::vector<std::int64_t> orphanChunkBytes;
};

SizedPlan planWithSizes(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                        const BackupRetentionPolicy& policy, const PruneContext& context,
                        const BackupProgressHandler& onProgress) {
    const std::vector<std::string> ids = backend.listSnapshotIDs();
    StageProgress reading(onProgress, context, ids.size());
    OpenedManifests opened = openManifests(backend, ids, sessionKey, &reading);

    // Another plan's snapshots are kept whole: its own policy thins them.
    std::vector<BackupSnapshotManifest> own;
    std::unordered_set<std::string> referenced;
    for (auto& manifest : opened.manifests) {
        if (context.planID && manifest.planID != *context.planID) {
            addReferencedChunks(manifest, referenced);
        } else {
            own.push_back(std::move(manifest));
        }
    }
    RetentionSelection selection = context.calendar ? selectSnapshotsToKeep(own, policy, *context.calendar)
                                                    : selectSnapshotsToKeep(own, policy, RetentionCalendar::current());

    const std::unordered_set<std::string> keep(selection.keep.begin(), selection.keep.end());
    for (const auto& manifest : own) {
        if (keep.contains(manifest.id)) addReferencedChunks(manifest, referenced);
    }

    Orphans orphans = orphanChunks(backend, ids, referenced, !opened.unreadable.empty(), clockOf(context).now());
    RetentionPrunePlan plan{std::move(selection.keep), std::move(selection.remove), {}, 0, orphans.heldBack,
                            std::move(opened.unreadable)};
    SizedPlan sized;
    for (auto& chunk : orphans.chunks) {
        plan.orphanChunkIDs.push_back(text::asciiLowercased(chunk.sha256));
        plan.reclaimableBytes += chunk.storedBytes;
        sized.orphanChunkBytes.push_back(chunk.storedBytes);
    }
    sized.plan = std::move(plan);
    return sized;
}

}  // namespace

RetentionPrunePlan planPrune(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                             const BackupRetentionPolicy& policy, const PruneContext& context,
                             const BackupProgressHandler& onProgress) {
    return planWithSizes(backend, sessionKey, policy, context, onProgress).plan;
}

RetentionPruneResult executePrune(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                                  const BackupRetentionPolicy& policy, bool dryRun, std::stop_token stop,
                                  const PruneContext& context, const BackupProgressHandler& onProgress) {
    auto resultOf = [dryRun](const RetentionPrunePlan& plan) {
        return RetentionPruneResult{std::int64_t(plan.removeSnapshotIDs.size()), std::int64_t(plan.orphanChunkIDs.size()),
                                    plan.reclaimableBytes, dryRun, plan.heldBackChunks, plan.unreadableSnapshotIDs};
    };
    if (dryRun) return resultOf(planPrune(backend, sessionKey, policy, context, onProgress));
    return backend.withLock(pruneLockOwner, [&] {
        // Whatever an upload left under a temporary name before this lock was taken belongs to a
        // writer that has ended: every writer holds the lock.
        const std::int64_t unfinished = backend.removeUnfinishedUploads(std::chrono::seconds(1));
        // Reading the manifests again under the lock is the first half of the bar, deleting the second.
        const SizedPlan sized = planWithSizes(backend, sessionKey, policy, context, progressStage(onProgress, 0, 0.5));
        const RetentionPrunePlan& plan = sized.plan;
        const BackupProgressHandler deletionProgress = progressStage(onProgress, 0.5, 1);
        StageProgress deleting(deletionProgress, context,
                               plan.removeSnapshotIDs.size() + plan.orphanChunkIDs.size(), plan.reclaimableBytes);
        for (const auto& id : plan.removeSnapshotIDs) {
            throwIfStopped(stop);
            backend.deleteSnapshot(id);
            deleting.step(id);
        }
        for (std::size_t i = 0; i < plan.orphanChunkIDs.size(); ++i) {
            throwIfStopped(stop);
            backend.deleteChunk(plan.orphanChunkIDs[i]);
            deleting.step(shownChunkID(plan.orphanChunkIDs[i]), sized.orphanChunkBytes[i]);
        }
        RetentionPruneResult result = resultOf(plan);
        result.removedUnfinishedUploads = unfinished;
        return result;
    });
}

BackupSnapshotManifest updateSnapshotPin(const std::string& snapshotID, bool isPinned,
                                         const std::optional<std::string>& note, BackupRepositoryBackend& backend,
                                         const BackupVaultSessionKey* sessionKey) {
    return backend.withLock(pinLockOwner, [&] {
        BackupSnapshotManifest manifest = VaultAccess::openManifest(backend, snapshotID, sessionKey);
        manifest.isPinned = isPinned;
        if (note) manifest.note = text::trimmed(*note);
        backend.writeSnapshot(snapshotID, SnapshotManifestCodec::seal(manifest, snapshotID, sessionKey));
        return manifest;
    });
}

RetentionPruneResult deleteSingleSnapshot(const std::string& snapshotID, BackupRepositoryBackend& backend,
                                          const BackupVaultSessionKey* sessionKey, const PruneContext& context) {
    return backend.withLock(deleteSnapshotLockOwner, [&] {
        bool pinned = false;
        try {
            pinned = VaultAccess::openManifest(backend, snapshotID, sessionKey).isPinned;
        } catch (const std::exception& error) {
            // A damaged manifest can only be deleted: nothing can be restored from it anyway.
            const std::vector<std::string> listed = backend.listSnapshotIDs();
            if (!VaultAccess::isDamagedManifestError(error) ||
                std::find(listed.begin(), listed.end(), snapshotID) == listed.end())
                throw;
        }
        if (pinned) throw BackupError::ioFailed("Snapshot " + snapshotID + " is pinned. Unpin it before deleting.");
        backend.deleteSnapshot(snapshotID);

        const std::vector<std::string> remaining = backend.listSnapshotIDs();
        OpenedManifests opened = openManifests(backend, remaining, sessionKey);
        std::unordered_set<std::string> referenced;
        for (const auto& manifest : opened.manifests) addReferencedChunks(manifest, referenced);

        const Orphans orphans =
            orphanChunks(backend, remaining, referenced, !opened.unreadable.empty(), clockOf(context).now());
        RetentionPruneResult result{1, 0, 0, false, orphans.heldBack, std::move(opened.unreadable)};
        for (const auto& chunk : orphans.chunks) {
            backend.deleteChunk(chunk.sha256);
            ++result.removedOrphanChunks;
            result.reclaimedBytes += chunk.storedBytes;
        }
        return result;
    });
}

}  // namespace vael::RetentionPruner
