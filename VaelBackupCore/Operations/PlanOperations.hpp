#pragma once
// The maintenance operations of a plan's vault that need more than one library call, as both
// programs ask for them: restoring a snapshot chosen by id or the newest one, the audit, the
// restore fire drill recorded on the plan, and the deep audit followed by the repair from the
// secondary copy, which also brings back snapshots the vault has lost. What each of them finds
// missing or damaged is kept as the vault's known damage.

#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillReport.hpp"
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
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

// What to restore from a plan's vault, and where.
struct RestoreRequest {
    // The plan's snapshot to restore; its newest when absent.
    std::optional<std::string> snapshotID{};
    // The records to restore, as RestoreEngine selects them; every record when absent.
    std::optional<std::vector<std::string>> selectedRelativePaths{};
    // The folder to restore into; absent: back where the records were backed up
    // (RestoreEngine::restoreToOriginalLocation), which restores only a selection.
    std::optional<std::filesystem::path> destination{};
    RestoreConflictPolicy conflictPolicy = RestoreConflictPolicy::keepBoth;
};

// Restores from the plan's vault as every program does. A named snapshot must be the plan's
// (snapshotNotFound): restoring another one in its place would hand back data from a different
// point in time without saying so; one whose manifest is unreadable fails with its own error; a
// plan without snapshots is snapshotNotFound("latest").
//
// A file the vault cannot give back whole (a chunk missing or damaged) does not end the restore:
// the other files are restored, the file is named with its error in the report's
// `unrestoredFiles`, and the chunks at fault join the vault's known damage (VaultDamageLedger), so
// the plan shows them until its next run mends them. The restore is recorded in the history: its
// files and bytes restored, what was not restored counted as warnings and the first files of it
// named in the summary (restoreHistoryNamesShown); succeeded, partialWarnings when anything
// selected was not restored, or failed or cancelled when it ended with an error, which is then
// rethrown. A history or damage record that cannot be written does not fail the restore.
RestoreReport restore(const OpenedPlanVault& vault, BackupConfigStore& store, const RestoreRequest& request,
                      const BackupProgressHandler& onProgress = {}, std::stop_token stop = {},
                      RestoreEnvironment environment = {});
inline constexpr std::size_t restoreHistoryNamesShown = 50;

// The quick or deep audit of the plan's vault (IntegrityVerifier), with what it found kept as the
// vault's known damage (VaultDamageLedger::recordAudit). A record that cannot be kept does not
// fail the audit.
IntegrityVerifyReport verify(const BackupPlan& plan, BackupConfigStore& store, BackupRepositoryBackend& backend,
                             const BackupVaultSessionKey* sessionKey, bool deepCryptographic, const Clock& clock,
                             const BackupProgressHandler& onProgress = {}, std::stop_token stop = {});

// The restore fire drill on a sample of the plan's newest snapshot, recorded on the stored plan
// (its last drill time and outcome; an edit made meanwhile elsewhere stays); chunks a sampled file
// could not be read back from join the vault's known damage. Nothing when the plan has no
// snapshot.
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
// copy). The chunks the repair could not bring back are kept as the vault's known damage, and
// none when it brought back all.
VaultSelfHealer::AuditAndHealResult auditAndHeal(const BackupPlan& plan, BackupConfigStore& store,
                                                 BackupRepositoryBackend& target,
                                                 BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                                 const Clock& clock, const BackupProgressHandler& onProgress = {},
                                                 std::stop_token stop = {});

}  // namespace PlanOperations
}  // namespace vael
