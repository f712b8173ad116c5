#pragma once
// The maintenance operations of a plan's vault that need more than one library call, as both
// programs ask for them: restoring a snapshot chosen by id or the newest one, the restore fire
// drill recorded on the plan, and the deep audit followed by the repair from the secondary copy.

#include "VaelBackupCore/Maintenance/RestoreDrillReport.hpp"
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"
#include "VaelBackupCore/Restore/RestoreReport.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vael {

class BackupConfigStore;

namespace PlanOperations {

// Restores every record of the snapshot `snapshotID`, or of the newest snapshot when none is
// named, into `destination`. A named snapshot must exist (snapshotNotFound): restoring another
// one in its place would hand back data from a different point in time without saying so. A
// vault without snapshots is snapshotNotFound("latest").
RestoreReport restoreSnapshot(const OpenedPlanVault& vault, const std::optional<std::string>& snapshotID,
                              const std::filesystem::path& destination, RestoreConflictPolicy conflictPolicy,
                              const BackupProgressHandler& onProgress = {}, std::stop_token stop = {});

// The restore fire drill on a sample of the newest snapshot, recorded on the stored plan (its
// last drill time and outcome; an edit made meanwhile elsewhere stays). Nothing when the vault
// has no snapshot.
std::optional<RestoreDrillReport> runFireDrill(const OpenedPlanVault& vault, BackupConfigStore& store,
                                               std::int64_t sampleCount, std::int64_t budgetBytes,
                                               std::stop_token stop = {});

// The deep cryptographic audit of the plan's vault `target`, then the repair of what it found
// from `donor` (the plan's secondary copy).
VaultSelfHealer::AuditAndHealResult auditAndHeal(const BackupPlan& plan, BackupRepositoryBackend& target,
                                                 BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                                 const Clock& clock, const BackupProgressHandler& onProgress = {},
                                                 std::stop_token stop = {});

}  // namespace PlanOperations
}  // namespace vael
