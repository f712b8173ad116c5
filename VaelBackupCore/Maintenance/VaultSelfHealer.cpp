/*
 * Repairs a damaged vault from a donor copy, driven by the lists of an integrity audit. The
 * audit's ids are sorted and handed to one repair pass that runs under the target's lock:
 * unreadable manifests first, then lost snapshots together with their chunks, then the remaining
 * chunks. Donor objects must open before they are written, and what cannot be repaired is listed
 * in the report instead of ending the pass. A separate read-only search compares the two vaults
 * and uses the retention policy to tell lost snapshots from those that were pruned.
 */
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vael::VaultSelfHealer {

namespace {

using Seconds = std::chrono::duration<double>;

// The floor of 0.01 s means the reported duration is never zero.
double secondsSince(const Clock& clock, Clock::SteadyTime start) {
    return std::max(Seconds(clock.steadyNow() - start).count(), 0.01);
}

// Without a key only an unencrypted vault can take objects: an object that opens without a key
// was stored unencrypted, and must not enter a vault that encrypts.
bool targetTakesObjects(BackupRepositoryBackend& target, const BackupVaultSessionKey* sessionKey) {
    // With a key, whatever comes from the donor has to open under it, so the configuration need
    // not be read.
    if (sessionKey) return true;
    try {
        return !target.readConfig().encryptionEnabled;
    } catch (const std::exception&) {
        // If the configuration cannot be read, nothing is written, and the objects to repair end
        // up listed as unrecoverable.
        return false;
    }
}

// State for a single pass. It borrows its arguments by reference, so it must not outlive the call
// that built it. The chunk outcomes are shared by the lost-snapshot and chunk steps, which is why
// both must run on the same object.
class Healer {
public:
    Healer(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
           BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
           const BackupProgressHandler& onProgress, std::stop_token stop, std::int64_t total)
        : planID_(planID),
          planName_(planName),
          target_(target),
          donor_(donor),
          sessionKey_(sessionKey),
          onProgress_(onProgress),
          stop_(std::move(stop)),
          total_(total) {}

    // Each audited item advances progress by one, whether or not it was repaired. Cancellation is
    // checked between items and leaves earlier repairs in place.
    void run(const std::vector<std::string>& snapshots, const std::vector<std::string>& missingSnapshots,
             const std::vector<std::string>& chunks, VaultSelfHealReport& report) {
        const bool acceptsObjects = targetTakesObjects(target_, sessionKey_);
        for (const auto& id : snapshots) {
            throwIfStopped();
            if (acceptsObjects && healSnapshot(id, report)) {
                ++report.snapshotsRepaired;
            } else {
                // Also reached without touching the donor when the target takes no objects.
                report.unrecoverableSnapshotIDs.push_back(id);
            }
            reportProgress("Healing snapshot " + id + "\u2026", report);
        }
        for (const auto& id : missingSnapshots) {
            throwIfStopped();
            restoreMissingSnapshot(id, acceptsObjects, report);
            reportProgress("Healing snapshot " + id + "\u2026", report);
        }
        for (const auto& listed : chunks) {
            throwIfStopped();
            // Folded to the same case as the ids gathered from manifests; otherwise the two steps
            // would not recognise each other's chunks in chunkOutcomes_.
            const std::string id = text::asciiLowercased(listed);
            if (acceptsObjects) {
                // The result can be ignored because healChunkOnce has already counted the chunk or
                // listed it.
                healChunkOnce(id, report);
            } else {
                report.unrecoverableChunkIDs.push_back(id);
            }
            reportProgress("Healing chunk " + id.substr(0, 16) + "\u2026", report);
        }
    }

private:
    void throwIfStopped() const {
        if (stop_.stop_requested()) throw OperationCancelled();
    }

    bool healSnapshot(const std::string& id, VaultSelfHealReport& report) {
        try {
            Bytes sealed = donor_.readSnapshot(id);
            // Opening the donor's copy comes before any write, so a damaged donor manifest ends in
            // the catch below with the target unchanged.
            BackupSnapshotManifest manifest = SnapshotManifestCodec::open(sealed, id, sessionKey_);
            // The copy may predate a pin or note set here since; what the target still shows of
            // them wins, so a milestone never loses its pin to a repair.
            if (const auto current = currentPinAndNote(id);
                current && (current->first != manifest.isPinned || current->second != manifest.note)) {
                manifest.isPinned = current->first;
                manifest.note = current->second;
                // Sealed again only when pin or note differ: a target that shows a pin the donor
                // lacks gets the donor's content with the pin set. Otherwise the donor's bytes are
                // written exactly as read.
                sealed = SnapshotManifestCodec::seal(manifest, id, sessionKey_);
            }
            target_.writeSnapshot(id, sealed);
            report.bytesRestored += std::int64_t(sealed.size());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The pin and note of the target's own manifest, when it still opens as far as those go.
    std::optional<std::pair<bool, std::string>> currentPinAndNote(const std::string& id) {
        try {
            const BackupSnapshotManifest current =
                SnapshotManifestCodec::openSummary(target_.readSnapshot(id), id, sessionKey_);
            return std::pair(current.isPinned, current.note);
        } catch (const std::exception&) {
            // With nothing readable on the target, the donor's pin and note stand.
            return std::nullopt;
        }
    }

    bool healChunk(const std::string& id, VaultSelfHealReport& report) {
        try {
            // The donor's chunk must open under this id before the target's copy is deleted; in
            // the other order, a bad donor copy would cost the target what it still has.
            const Bytes sealed = donor_.readChunk(id);
            (void)BackupVaultCrypto::openChunk(sealed, id, sessionKey_);
            // A local vault keeps an existing chunk file on write, so the damaged copy goes first.
            try {
                // A failed delete is passed over, as a missing chunk may have nothing to delete.
                // The write that follows decides the outcome.
                target_.deleteChunk(id);
            } catch (const std::exception&) {
            }
            target_.writeChunk(id, sealed);
            report.bytesRestored += std::int64_t(sealed.size());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A chunk that a lost snapshot and the audit both name is fetched once, and counted or listed
    // once, whichever asked first.
    bool healChunkOnce(const std::string& id, VaultSelfHealReport& report) {
        // A remembered failure is returned as well, so the donor is not asked again and the id is
        // not listed a second time.
        if (const auto known = chunkOutcomes_.find(id); known != chunkOutcomes_.end()) return known->second;
        const bool healed = healChunk(id, report);
        if (healed) {
            ++report.chunksRepaired;
        } else {
            report.unrecoverableChunkIDs.push_back(id);
        }
        chunkOutcomes_.emplace(id, healed);
        return healed;
    }

    // Whether the target shows that it holds no manifest `id`; a manifest found there since the
    // audit is left as it is, and a store that cannot say is not written to.
    enum class TargetManifest { absent, present, unknown };
    // The manifest is read but not opened, so even a damaged one counts as present. Only
    // snapshotNotFound proves absence; a lost connection, for instance, gives unknown.
    TargetManifest targetManifest(const std::string& id) {
        try {
            (void)target_.readSnapshot(id);
            return TargetManifest::present;
        } catch (const BackupError& error) {
            return error.errorCase() == BackupError::Case::snapshotNotFound ? TargetManifest::absent
                                                                            : TargetManifest::unknown;
        } catch (const std::exception&) {
            return TargetManifest::unknown;
        }
    }

    // A lost snapshot comes back whole or not at all: the chunks it references that the target
    // lacks first, each proven against its id, then its manifest, so the target never lists a
    // snapshot whose chunks it does not hold.
    void restoreMissingSnapshot(const std::string& id, bool acceptsObjects, VaultSelfHealReport& report) {
        // A target that takes no objects is treated as unknown, which sends the snapshot to the
        // unrecoverable list below.
        const TargetManifest state = acceptsObjects ? targetManifest(id) : TargetManifest::unknown;
        // Neither repaired nor unrecoverable, so no counter changes; the caller still advances
        // progress.
        if (state == TargetManifest::present) return;
        std::optional<Bytes> sealed;
        // A set, because files can share chunks and each needs looking at once.
        std::set<std::string> referenced;
        if (state == TargetManifest::absent) {
            try {
                sealed = donor_.readSnapshot(id);
                const BackupSnapshotManifest manifest = SnapshotManifestCodec::open(*sealed, id, sessionKey_);
                for (const BackupFileRecord& file : manifest.files)
                    for (const ChunkReference& chunk : file.chunks)
                        referenced.insert(text::asciiLowercased(chunk.sha256));
            } catch (const std::exception&) {
                // The read may have succeeded and the opening failed, so the bytes are dropped to
                // keep an unproven manifest from being written later.
                sealed.reset();
            }
        }
        if (!sealed) {
            report.unrecoverableSnapshotIDs.push_back(id);
            return;
        }
        bool whole = true;
        for (const std::string& chunk : referenced) {
            // Outside any try block, so a cancellation leaves this method as such and is not
            // mistaken for a failed chunk. The manifest is not yet written at this point.
            throwIfStopped();
            bool present = false;
            // A chunk already tried in this pass is not looked up again; healChunkOnce returns its
            // recorded outcome.
            if (!chunkOutcomes_.contains(chunk)) {
                try {
                    // If the lookup throws, present stays false and the chunk is fetched from the
                    // donor.
                    present = target_.hasChunk(chunk);
                } catch (const std::exception&) {
                }
            }
            // A failure does not end the loop. If the second of three chunks cannot be healed, the
            // third is still restored and counted, while the snapshot itself is listed as
            // unrecoverable.
            if (!present && !healChunkOnce(chunk, report)) whole = false;
        }
        if (!whole) {
            report.unrecoverableSnapshotIDs.push_back(id);
            return;
        }
        try {
            target_.writeSnapshot(id, *sealed);
        } catch (const std::exception&) {
            // The chunks restored above stay in the target and remain counted as repaired.
            report.unrecoverableSnapshotIDs.push_back(id);
            return;
        }
        // Adds the manifest alone, since healChunk has already added each restored chunk's bytes.
        report.bytesRestored += std::int64_t(sealed->size());
        ++report.snapshotsRepaired;
    }

    void reportProgress(std::string currentFile, const VaultSelfHealReport& report) {
        // Counted before the handler is tested, so the number follows the items done and not the
        // records sent.
        ++processed_;
        if (!onProgress_) return;
        const double fraction = double(processed_) / double(std::max<std::int64_t>(total_, 1));
        onProgress_(BackupProgressUpdate{
            .planID = planID_,
            .planName = planName_,
            .phase = BackupPhase::verifying,
            .currentFile = std::move(currentFile),
            .filesProcessed = processed_,
            .totalFiles = total_,
            .bytesProcessed = report.bytesRestored,
            .totalBytes = report.bytesRestored,
            .newlyWrittenBytes = 0,
            .bytesPerSecond = 0,
            .fractionCompleted = BackupProgressUpdate::clampedFraction(fraction),
        });
    }

    const Uuid& planID_;
    const std::string& planName_;
    BackupRepositoryBackend& target_;
    BackupRepositoryBackend& donor_;
    const BackupVaultSessionKey* sessionKey_;
    const BackupProgressHandler& onProgress_;
    std::stop_token stop_;
    std::int64_t total_;
    std::int64_t processed_ = 0;
    std::unordered_map<std::string, bool> chunkOutcomes_;  // lower-case id: written, or not
};

VaultSelfHealReport healFrom(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                             BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                             const IntegrityVerifyReport& audit, const BackupProgressHandler& onProgress,
                             std::stop_token stop, const Clock& clock, Clock::SteadyTime started) {
    // One chunk can appear in several audit lists. Missing {b, a} and corrupted {a} become {a, b}
    // after sorting and unique, which removes only neighbours and so depends on the sort.
    std::vector<std::string> chunks = audit.missingChunkIDs;
    chunks.insert(chunks.end(), audit.corruptedChunkIDs.begin(), audit.corruptedChunkIDs.end());
    chunks.insert(chunks.end(), audit.unreadableChunkIDs.begin(), audit.unreadableChunkIDs.end());
    std::sort(chunks.begin(), chunks.end());
    chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
    std::vector<std::string> snapshots = audit.unreadableSnapshotIDs;
    std::sort(snapshots.begin(), snapshots.end());
    std::vector<std::string> missingSnapshots = audit.missingSnapshotIDs;
    std::sort(missingSnapshots.begin(), missingSnapshots.end());
    missingSnapshots.erase(std::unique(missingSnapshots.begin(), missingSnapshots.end()), missingSnapshots.end());
    // Chunks fetched on behalf of a lost snapshot are not part of this total; the whole snapshot
    // is one step of progress.
    const auto total = std::int64_t(chunks.size() + snapshots.size() + missingSnapshots.size());

    VaultSelfHealReport report;
    report.planID = planID;
    // An audit that names nothing to repair takes no lock and returns a report with zero counts.
    if (total > 0) {
        target.withLock("VaelBackup-SelfHeal:" + planName, [&] {
            Healer(planID, planName, target, donor, sessionKey, onProgress, stop, total)
                .run(snapshots, missingSnapshots, chunks, report);
        });
    }
    report.healedAt = clock.now();
    report.durationSeconds = secondsSince(clock, started);
    return report;
}

}  // namespace

std::vector<std::string> findMissingSnapshots(const Uuid& planID, BackupRepositoryBackend& target,
                                              BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                              const BackupRetentionPolicy& policy, const RetentionCalendar& calendar,
                                              std::stop_token stop) {
    // Only a copy of this very vault can say what it has lost.
    if (!donor.isInitialized() || donor.readConfig().repositoryID != target.readConfig().repositoryID) return {};

    const std::vector<std::string> targetIDs = target.listSnapshotIDs();
    const std::vector<std::string> donorIDs = donor.listSnapshotIDs();
    const std::unordered_set<std::string> onTarget(targetIDs.begin(), targetIDs.end());
    const std::unordered_set<std::string> onDonor(donorIDs.begin(), donorIDs.end());
    std::unordered_set<std::string> donorOnly;
    for (const std::string& id : donorIDs)
        if (!onTarget.contains(id)) donorOnly.insert(id);
    // Leaves before any manifest is opened, which is the costly part when both vaults list the
    // same snapshots.
    if (donorOnly.empty()) return {};

    // The figures retention reads, from the first of the two vaults where the manifest opens.
    const auto summaryFrom = [&](BackupRepositoryBackend& backend,
                                 const std::string& id) -> std::optional<BackupSnapshotManifest> {
        if (stop.stop_requested()) throw OperationCancelled();
        try {
            return VaultAccess::openManifestSummary(backend, id, sessionKey);
        } catch (const std::exception& error) {
            // Only damage counts as "no summary". Passing over another error, such as a failed
            // read, would leave a snapshot out of the selection and change which others the policy
            // keeps.
            if (!VaultAccess::isDamagedManifestError(error)) throw;
            return std::nullopt;
        }
    };
    std::vector<BackupSnapshotManifest> planSnapshots;
    // Judged under the id it is stored as, which is the id a restore brings back.
    const auto consider = [&](const std::string& id, std::optional<BackupSnapshotManifest> summary) {
        // Other plans' snapshots are left out because they would take up places in this plan's
        // retention.
        if (!summary || summary->planID != planID) return;
        summary->id = id;
        summary->files.clear();
        planSnapshots.push_back(std::move(*summary));
    };
    for (const std::string& id : targetIDs) {
        std::optional<BackupSnapshotManifest> summary = summaryFrom(target, id);
        // A damaged manifest on the target must still hold its place. With keepLast 2, no other
        // buckets or pins, A and B on the target and an older C only on the donor, the policy
        // keeps A and B. If a damaged A were dropped, it would keep B and C, and C would wrongly
        // count as lost.
        if (!summary && onDonor.contains(id)) summary = summaryFrom(donor, id);
        consider(id, std::move(summary));
    }
    for (const std::string& id : donorIDs)
        if (donorOnly.contains(id)) consider(id, summaryFrom(donor, id));

    std::vector<std::string> missing;
    // The policy is applied to both vaults' snapshots together. A donor-only snapshot it would not
    // keep is taken as pruned, not lost, so healing does not bring it back.
    for (const std::string& id : RetentionPruner::selectSnapshotsToKeep(planSnapshots, policy, calendar).keep) {
        if (donorOnly.contains(id)) missing.push_back(id);
    }
    // Replaces the newest-first order of the selection with order by id.
    std::sort(missing.begin(), missing.end());
    return missing;
}

VaultSelfHealReport heal(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                         BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                         const IntegrityVerifyReport& report, const BackupProgressHandler& onProgress,
                         std::stop_token stop, const Clock& clock) {
    const auto started = clock.steadyNow();
    return healFrom(planID, planName, target, donor, sessionKey, report, onProgress, std::move(stop), clock, started);
}

AuditAndHealResult auditAndHeal(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                                BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                const IntegrityAudit& audit, const BackupProgressHandler& onProgress,
                                std::stop_token stop, const Clock& clock) {
    AuditAndHealResult result;
    // Runs before the target is locked for repair; if it throws, nothing has been changed.
    result.initialAudit = audit(planID, planName, target, sessionKey, onProgress);
    // Started after the audit, so the heal report's duration covers the repair and the wait for
    // its lock, but not the audit.
    const auto started = clock.steadyNow();
    result.healReport =
        healFrom(planID, planName, target, donor, sessionKey, result.initialAudit, onProgress, std::move(stop), clock, started);
    return result;
}

}  // namespace vael::VaultSelfHealer
