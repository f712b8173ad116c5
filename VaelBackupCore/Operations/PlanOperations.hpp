#pragma once
// The maintenance operations of a plan's vault that need more than one library call, as both
// programs ask for them: restoring a snapshot chosen by id or the newest one, the restore fire
// drill recorded on the plan, and the deep audit followed by the repair from the secondary copy,
// which also brings back snapshots the vault has lost.

#include "VaelBackupCore/Maintenance/RestoreDrillReport.hpp"
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

class BackupConfigStore;

namespace PlanOperations {

// Restores every record of the plan's snapshot `snapshotID`, or of its newest snapshot when none
// is named, into `destination`. A named snapshot must be the plan's (snapshotNotFound): restoring
// another one in its place would hand back data from a different point in time without saying
// so; one whose manifest is unreadable fails with its own error. A plan without snapshots is
// snapshotNotFound("latest").
RestoreReport restoreSnapshot(const OpenedPlanVault& vault, const std::optional<std::string>& snapshotID,
                              const std::filesystem::path& destination, RestoreConflictPolicy conflictPolicy,
                              const BackupProgressHandler& onProgress = {}, std::stop_token stop = {},
                              const RestoreEnvironment& environment = {});

// The restore fire drill on a sample of the plan's newest snapshot, recorded on the stored plan
// (its last drill time and outcome; an edit made meanwhile elsewhere stays). Nothing when the
// plan has no snapshot.
std::optional<RestoreDrillReport> runFireDrill(const OpenedPlanVault& vault, BackupConfigStore& store,
                                               std::int64_t sampleCount, std::int64_t budgetBytes,
                                               const BackupProgressHandler& onProgress = {},
                                               std::stop_token stop = {});

// The snapshots the plan's vault `target` has lost that `donor` (the plan's secondary copy) holds
// and the plan's retention, in the user's calendar, would keep
// (VaultSelfHealer::findMissingSnapshots): what a verification with a secondary destination
// reports as missing and the repair brings back.
std::vector<std::string> findMissingSnapshots(const BackupPlan& plan, BackupRepositoryBackend& target,
                                              BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                              std::stop_token stop = {});

// The deep cryptographic audit of the plan's vault `target` with the snapshots it has lost
// (`findMissingSnapshots`), then the repair of what it found from `donor` (the plan's secondary
// copy).
VaultSelfHealer::AuditAndHealResult auditAndHeal(const BackupPlan& plan, BackupRepositoryBackend& target,
                                                 BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                                 const Clock& clock, const BackupProgressHandler& onProgress = {},
                                                 std::stop_token stop = {});

}  // namespace PlanOperations
}  // namespace vael
