#pragma once
// Thins a vault by grandfather-father-son retention, pins and notes snapshots, and deletes single
// snapshots. Deletions always remove manifests before chunks, so an interrupted deletion leaves
// only unreferenced chunks, which the next prune finds.
//
// Chunks that no kept snapshot references but that were written less than a lock lifetime ago
// are never treated as orphans: they may belong to a run still in progress elsewhere, whose
// manifest is not stored yet. Chunks whose storage reports no time count as old.

#include "VaelBackupCore/Maintenance/RetentionCalendar.hpp"
#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Maintenance/RetentionPrunePlan.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruneResult.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael::RetentionPruner {

inline constexpr const char* pruneLockOwner = "VaelBackup-Prune";
inline constexpr const char* pinLockOwner = "VaelBackup-Pin";
inline constexpr const char* deleteSnapshotLockOwner = "VaelBackup-DeleteSnapshot";

struct RetentionSelection {
    std::vector<std::string> keep{};    // newest first
    std::vector<std::string> remove{};  // newest first

    bool operator==(const RetentionSelection&) const = default;
};

// Whose snapshots are thinned, and where the pruner reads the time and the user's calendar
// (tests pass fixed ones).
struct PruneContext {
    const Clock* clock = nullptr;                // null: the system clock
    const RetentionCalendar* calendar = nullptr;  // null: the user's calendar at the time of the call
    // Only this plan's snapshots are selected from; every other snapshot of the vault is kept, as
    // another plan sharing the vault keeps by its own policy. Absent: every snapshot is selected.
    std::optional<Uuid> planID{};
    // The plan's name, as progress records show it.
    std::string planName{};
};

// Pure: every pinned snapshot, at least the newest one, the newest max(keepLast, 1), then the
// newest snapshot of each of the most recent hourly, daily, weekly and monthly buckets.
RetentionSelection selectSnapshotsToKeep(const std::vector<BackupSnapshotManifest>& snapshots,
                                         const BackupRetentionPolicy& policy, const RetentionCalendar& calendar);

// Reads only. A manifest that is damaged (VaultAccess::isDamagedManifestError) is kept, named in
// the plan, and stops every chunk from being taken for an orphan; any other failure to list,
// read or open ends it with that error. Progress records count the manifests read, on the
// calling thread, one per 0.12 s at most and the last.
RetentionPrunePlan planPrune(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                             const BackupRetentionPolicy& policy, const PruneContext& context = {},
                             const BackupProgressHandler& onProgress = {});

// A dry run plans without the lock and writes nothing; otherwise the plan is recomputed under
// the vault lock and carried out. Throws OperationCancelled when `stop` is requested before a
// deletion. Progress records count the manifests read and then, in the second half of the
// fraction, the snapshots and chunks deleted with the bytes they held.
RetentionPruneResult executePrune(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                                  const BackupRetentionPolicy& policy, bool dryRun, std::stop_token stop = {},
                                  const PruneContext& context = {}, const BackupProgressHandler& onProgress = {});

// Sets the pin flag and, when `note` is given, the note (trimmed), and re-seals the manifest in
// place under the vault lock. Returns the updated manifest.
BackupSnapshotManifest updateSnapshotPin(const std::string& snapshotID, bool isPinned,
                                         const std::optional<std::string>& note, BackupRepositoryBackend& backend,
                                         const BackupVaultSessionKey* sessionKey);

// Deletes one unpinned snapshot and then every chunk no remaining snapshot references. A manifest
// that cannot be opened may be deleted (whether it was pinned cannot be read); while another
// remaining one cannot be opened, no chunk is deleted, and the result names it.
RetentionPruneResult deleteSingleSnapshot(const std::string& snapshotID, BackupRepositoryBackend& backend,
                                          const BackupVaultSessionKey* sessionKey, const PruneContext& context = {});

}  // namespace vael::RetentionPruner
