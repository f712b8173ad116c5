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

// Where the pruner reads the time and the user's calendar; tests pass fixed ones.
struct PruneContext {
    const Clock* clock = nullptr;                // null: the system clock
    const RetentionCalendar* calendar = nullptr;  // null: the user's calendar at the time of the call
};

// Pure: every pinned snapshot, at least the newest one, the newest max(keepLast, 1), then the
// newest snapshot of each of the most recent hourly, daily, weekly and monthly buckets.
RetentionSelection selectSnapshotsToKeep(const std::vector<BackupSnapshotManifest>& snapshots,
                                         const BackupRetentionPolicy& policy, const RetentionCalendar& calendar);

// Reads only. Any failure to list, read, open or decode ends it with that error: a vault with an
// unreadable manifest cannot be planned.
RetentionPrunePlan planPrune(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                             const BackupRetentionPolicy& policy, const PruneContext& context = {});

// A dry run plans without the lock and writes nothing; otherwise the plan is recomputed under
// the vault lock and carried out. Throws OperationCancelled when `stop` is requested before a
// deletion.
RetentionPruneResult executePrune(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                                  const BackupRetentionPolicy& policy, bool dryRun, std::stop_token stop = {},
                                  const PruneContext& context = {});

// Sets the pin flag and, when `note` is given, the note (trimmed), and re-seals the manifest in
// place under the vault lock. Returns the updated manifest.
BackupSnapshotManifest updateSnapshotPin(const std::string& snapshotID, bool isPinned,
                                         const std::optional<std::string>& note, BackupRepositoryBackend& backend,
                                         const BackupVaultSessionKey* sessionKey);

// Deletes one unpinned snapshot and then every chunk no remaining snapshot references.
RetentionPruneResult deleteSingleSnapshot(const std::string& snapshotID, BackupRepositoryBackend& backend,
                                          const BackupVaultSessionKey* sessionKey, const PruneContext& context = {});

}  // namespace vael::RetentionPruner
