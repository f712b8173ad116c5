#include "VaelBackupCore/Operations/PlanOperations.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillEngine.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"

#include <algorithm>

namespace vael::PlanOperations {

RestoreReport restoreSnapshot(const OpenedPlanVault& vault, const std::optional<std::string>& snapshotID,
                              const std::filesystem::path& destination, RestoreConflictPolicy conflictPolicy,
                              const BackupProgressHandler& onProgress, std::stop_token stop,
                              const RestoreEnvironment& environment) {
    std::string chosen;
    const auto& unreadable = vault.unreadableSnapshotIDs;
    if (snapshotID && std::find(unreadable.begin(), unreadable.end(), *snapshotID) != unreadable.end()) {
        chosen = *snapshotID;  // opening it again gives its own error
    } else if (snapshotID) {
        chosen = snapshotWithID(vault.snapshots, *snapshotID).id;
    } else if (!vault.snapshots.empty()) {
        chosen = vault.snapshots.front().id;
    } else {
        throw BackupError::snapshotNotFound("latest");
    }
    const BackupSnapshotManifest snapshot = vault.openSnapshot(chosen);
    return RestoreEngine::restore(snapshot, std::nullopt, destination, vault.backend(), vault.key(), conflictPolicy,
                                  onProgress, std::move(stop), environment);
}

namespace {

void recordDrill(BackupConfigStore& store, const Uuid& planID, Date executedAt, bool passed) {
    store.updatePlans([&](std::vector<BackupPlan>& plans) {
        for (BackupPlan& stored : plans) {
            if (stored.id != planID) continue;
            stored.lastRestoreDrillAt = executedAt;
            stored.lastRestoreDrillPassed = passed;
        }
    });
}

}  // namespace

std::optional<RestoreDrillReport> runFireDrill(const OpenedPlanVault& vault, BackupConfigStore& store,
                                               std::int64_t sampleCount, std::int64_t budgetBytes,
                                               const BackupProgressHandler& onProgress, std::stop_token stop) {
    if (vault.snapshots.empty()) return std::nullopt;
    RestoreDrillReport report;
    try {
        const BackupSnapshotManifest newest = vault.openSnapshot(vault.snapshots.front().id);
        report = RestoreDrillEngine::runFireDrill(newest, vault.backend(), vault.key(), sampleCount, budgetBytes,
                                                  onProgress, std::move(stop));
    } catch (const std::exception& error) {
        // A drill that could not restore its sample failed: the plan must not go on showing the
        // last drill that passed. A cancelled drill says nothing either way.
        const auto* backupError = dynamic_cast<const BackupError*>(&error);
        const bool cancelled = dynamic_cast<const OperationCancelled*>(&error) ||
                               (backupError && backupError->errorCase() == BackupError::Case::cancelled);
        if (!cancelled) recordDrill(store, vault.plan.id, Clock::system().now(), false);
        throw;
    }
    recordDrill(store, vault.plan.id, report.executedAt, report.passed);
    return report;
}

std::vector<std::string> findMissingSnapshots(const BackupPlan& plan, BackupRepositoryBackend& target,
                                              BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                              std::stop_token stop) {
    return VaultSelfHealer::findMissingSnapshots(plan.id, target, donor, sessionKey, plan.retention,
                                                 RetentionCalendar::current(), std::move(stop));
}

VaultSelfHealer::AuditAndHealResult auditAndHeal(const BackupPlan& plan, BackupRepositoryBackend& target,
                                                 BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                                 const Clock& clock, const BackupProgressHandler& onProgress,
                                                 std::stop_token stop) {
    const VaultSelfHealer::IntegrityAudit deepAudit =
        [&plan, &donor, &clock, stop](const Uuid&, const std::string&, BackupRepositoryBackend& audited,
                                      const BackupVaultSessionKey* key, const BackupProgressHandler& progress) {
            IntegrityVerifyReport report =
                IntegrityVerifier::verify(plan.id, plan.name, audited, key, true, progress, stop, clock);
            report.missingSnapshotIDs = findMissingSnapshots(plan, audited, donor, key, stop);
            return report;
        };
    return VaultSelfHealer::auditAndHeal(plan.id, plan.name, target, donor, sessionKey, deepAudit, onProgress,
                                         std::move(stop), clock);
}

}  // namespace vael::PlanOperations
