#include "VaelBackupCore/Operations/PlanOperations.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillEngine.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"

namespace vael::PlanOperations {

RestoreReport restoreSnapshot(const OpenedPlanVault& vault, const std::optional<std::string>& snapshotID,
                              const std::filesystem::path& destination, RestoreConflictPolicy conflictPolicy,
                              const BackupProgressHandler& onProgress, std::stop_token stop) {
    std::string chosen;
    if (snapshotID) {
        chosen = snapshotWithID(vault.snapshots, *snapshotID).id;
    } else if (!vault.snapshots.empty()) {
        chosen = vault.snapshots.front().id;
    } else {
        throw BackupError::snapshotNotFound("latest");
    }
    const BackupSnapshotManifest snapshot = vault.openSnapshot(chosen);
    return RestoreEngine::restore(snapshot, std::nullopt, destination, vault.backend(), vault.key(), conflictPolicy,
                                  onProgress, std::move(stop));
}

std::optional<RestoreDrillReport> runFireDrill(const OpenedPlanVault& vault, BackupConfigStore& store,
                                               std::int64_t sampleCount, std::int64_t budgetBytes,
                                               std::stop_token stop) {
    if (vault.snapshots.empty()) return std::nullopt;
    const BackupSnapshotManifest newest = vault.openSnapshot(vault.snapshots.front().id);
    RestoreDrillReport report = RestoreDrillEngine::runFireDrill(newest, vault.backend(), vault.key(), sampleCount,
                                                                 budgetBytes, {}, std::move(stop));
    store.updatePlans([&](std::vector<BackupPlan>& plans) {
        for (BackupPlan& stored : plans) {
            if (stored.id != vault.plan.id) continue;
            stored.lastRestoreDrillAt = report.executedAt;
            stored.lastRestoreDrillPassed = report.passed;
        }
    });
    return report;
}

VaultSelfHealer::AuditAndHealResult auditAndHeal(const BackupPlan& plan, BackupRepositoryBackend& target,
                                                 BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                                 const Clock& clock, const BackupProgressHandler& onProgress,
                                                 std::stop_token stop) {
    const VaultSelfHealer::IntegrityAudit deepAudit = [&clock, stop](const Uuid& planID, const std::string& planName,
                                                                     BackupRepositoryBackend& audited,
                                                                     const BackupVaultSessionKey* key,
                                                                     const BackupProgressHandler& progress) {
        return IntegrityVerifier::verify(planID, planName, audited, key, true, progress, stop, clock);
    };
    return VaultSelfHealer::auditAndHeal(plan.id, plan.name, target, donor, sessionKey, deepAudit, onProgress,
                                         std::move(stop), clock);
}

}  // namespace vael::PlanOperations
