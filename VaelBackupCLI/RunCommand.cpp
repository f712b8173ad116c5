// Running a plan from a terminal: the vault run or the mirror, then the after-run chain the
// desktop program also follows (plan facts, history, webhook, post-run hook, replication and
// pruning). Every step is awaited in turn and nothing is printed while the engine works.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLIVaultPreparation.hpp"
#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Operations/BackupPreFlightAndHooks.hpp"
#include "VaelBackupCore/Operations/BackupWebhookNotifier.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/Maintenance/VaultReplicator.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"

#include <fmt/format.h>

namespace vael::cli {
namespace {

constexpr std::int64_t minimumFreeSpaceBytes = 268'435'456;
constexpr double hookTimeoutSeconds = 120;
constexpr std::int64_t historyLimit = 200;

std::string quoted(const std::string& name) { return "\"" + escapeControlCharacters(name) + "\""; }

// Stores the run's copy of the last-run facts on the plan as it is stored now, so an edit made in
// the desktop program while the run was going is kept. A plan deleted meanwhile stays deleted.
void saveLastRunFacts(BackupConfigStore& store, const BackupPlan& ran) {
    store.updatePlans([&](std::vector<BackupPlan>& plans) {
        for (BackupPlan& stored : plans) {
            if (stored.id != ran.id) continue;
            stored.lastRunAt = ran.lastRunAt;
            stored.lastRunStatus = ran.lastRunStatus;
            stored.lastSnapshotID = ran.lastSnapshotID;
            stored.lastBackupBytes = ran.lastBackupBytes;
            stored.lastStoredBytes = ran.lastStoredBytes;
            return;
        }
    });
}

BackupRunHistoryRecord historyRecord(const BackupPlan& plan, Date startedAt, Date finishedAt) {
    BackupRunHistoryRecord record;
    record.id = Uuid::random();
    record.planID = plan.id;
    record.planName = plan.name;
    record.startedAt = startedAt;
    record.finishedAt = finishedAt;
    record.status = plan.lastRunStatus.value_or(BackupRunStatus::succeeded);
    return record;
}

bool hasCommand(const std::string& hook) { return !text::trimmed(hook).empty(); }

void runPreHook(CLIContext& context, const BackupPlan& plan) {
    if (!hasCommand(plan.preBackupHookCommand)) return;
    context.output.line("Running pre-backup hook for " + quoted(plan.name) + "…");
    const BackupHookExecutionResult hook = BackupPreFlightAndHooks::runHook(
        plan.preBackupHookCommand, plan.name, "pre", std::nullopt, hookTimeoutSeconds);
    if (hook.succeeded() || !plan.abortOnPreHookFailure) return;
    const std::string errorText = text::trimmed(hook.stderr);
    throw BackupError::preBackupHookFailed(hook.exitCode, errorText.empty() ? text::trimmed(hook.stdout) : errorText);
}

void runPostHook(const BackupPlan& plan, const std::optional<std::string>& snapshotID) {
    if (!hasCommand(plan.postBackupHookCommand)) return;
    try {
        BackupPreFlightAndHooks::runHook(plan.postBackupHookCommand, plan.name, "post", snapshotID, hookTimeoutSeconds);
    } catch (const std::exception&) {
        // The post-run hook never changes the outcome of a run that is already stored.
    }
}

void runMirror(CLIContext& context, const BackupPlan& plan, BackupRepositoryBackend& backend, Date startedAt) {
    const std::optional<std::filesystem::path> root = backend.localRootFolder();
    if (!root)
        throw BackupError::destinationUnavailable(
            "Mirror Clone + SafetyNet requires a Local Folder or External SSD destination.");
    context.output.line("Running 1:1 Mirror Clone + _VaelSafetyNet for " + quoted(plan.name) + "…");
    const MirrorCloneReport report = MirrorCloneEngine::runMirrorClone(plan, *root);

    BackupPlan ran = plan;
    ran.lastRunAt = context.services.clock->now();
    ran.lastRunStatus = report.warnings.empty() ? BackupRunStatus::succeeded : BackupRunStatus::partialWarnings;
    ran.lastBackupBytes = report.bytesCopied;
    ran.lastStoredBytes = report.bytesCopied;
    saveLastRunFacts(context.store, ran);

    const std::string summary =
        fmt::format("Mirror: {} synced ({} APFS clones), {} archived to _VaelSafetyNet", report.filesCopiedOrUpdated,
                    report.apfsCloneHits, report.filesArchivedToSafetyNet);
    BackupRunHistoryRecord record = historyRecord(ran, startedAt, context.services.clock->now());
    record.totalFiles = static_cast<int>(report.filesScanned);
    record.logicalBytes = report.bytesCopied;
    record.newlyStoredBytes = report.bytesCopied;
    record.warningCount = static_cast<int>(report.warnings.size());
    record.summaryMessage = summary;
    context.store.appendHistory(record, historyLimit);
    if (!plan.webhookURL.empty()) BackupWebhookNotifier::send(plan.webhookURL, record);
    runPostHook(plan, std::nullopt);
    context.output.line(fmt::format("✅ {} ({:.2f}s)", summary, report.durationSeconds));
}

void runVault(CLIContext& context, const BackupPlan& plan, PreparedVault& prepared, Date startedAt) {
    context.output.line("Running backup for " + quoted(plan.name) + "…");
    BackupEngineServices engineServices;
    engineServices.clock = context.services.clock;
    const BackupEngine engine(engineServices);
    const BackupExecutionResult result =
        engine.runBackup(plan, *prepared.backend, prepared.passphrase, minimumFreeSpaceBytes);
    const BackupSnapshotManifest& manifest = result.manifest;

    // The key of a new vault is shown before anything else can fail, so it is never lost to a
    // later error; the secret store is only a convenience copy of it.
    if (result.recoveryKeyIfNewlyInitialized) {
        try {
            context.store.saveRecoveryKey(*result.recoveryKeyIfNewlyInitialized, plan.id);
        } catch (const std::exception& error) {
            context.output.error("⚠️ The recovery key could not be saved in the secret store: " +
                                 localizedDescription(error) + "\n");
        }
        context.output.line("🔑 New Vault Recovery Key (save offline): " + *result.recoveryKeyIfNewlyInitialized);
    }

    BackupPlan ran = plan;
    ran.lastRunAt = manifest.createdAt;
    ran.lastRunStatus = manifest.warnings.empty() ? BackupRunStatus::succeeded : BackupRunStatus::partialWarnings;
    ran.lastSnapshotID = manifest.id;
    ran.lastBackupBytes = manifest.totalLogicalBytes;
    ran.lastStoredBytes = manifest.totalStoredUniqueBytes();
    saveLastRunFacts(context.store, ran);

    const std::string summary =
        fmt::format("{} files, +{} new, {} dedup chunks", manifest.totalFileCount,
                    VaelByteFormatter::format(manifest.newlyStoredBytes), manifest.reusedChunksCount);
    BackupRunHistoryRecord record = historyRecord(ran, startedAt, context.services.clock->now());
    record.snapshotID = manifest.id;
    record.totalFiles = static_cast<int>(manifest.totalFileCount);
    record.logicalBytes = manifest.totalLogicalBytes;
    record.newlyStoredBytes = manifest.newlyStoredBytes;
    record.warningCount = static_cast<int>(manifest.warnings.size());
    record.summaryMessage = summary;
    context.store.appendHistory(record, historyLimit);
    if (!plan.webhookURL.empty()) BackupWebhookNotifier::send(plan.webhookURL, record);

    context.output.line(fmt::format("✅ Snapshot {}: {} ({:.2f}s)", manifest.id, summary, manifest.durationSeconds));
    runPostHook(plan, manifest.id);

    if (plan.autoReplicateToSecondary && plan.secondaryDestination) {
        BackupPlan secondary = plan;
        secondary.destination = *plan.secondaryDestination;
        std::optional<std::string> secret;
        if (isRemote(secondary.destination.kind)) secret = context.store.loadSecondaryRemoteSecret(plan.id);
        const auto target = context.services.repositoryOpener->open(secondary, secret);
        const VaultReplicationReport report =
            VaultReplicator::replicate(plan.id, plan.name, *prepared.backend, *target, plan.maxBandwidthMBps);
        context.output.line(fmt::format("☁️ 3-2-1 Offsite Sync: +{} chunks, +{} snapshots ({})",
                                        report.chunksTransferred, report.snapshotsTransferred,
                                        VaelByteFormatter::format(report.bytesTransferred)));
    }

    if (plan.autoPruneAfterBackup) {
        const UnlockedVault vault = unlockVault(*prepared.backend, prepared.passphrase.value_or(""));
        const RetentionPruneResult pruned =
            RetentionPruner::executePrune(*prepared.backend, vault.key(), plan.retention, false);
        if (pruned.removedSnapshots > 0 || pruned.removedOrphanChunks > 0)
            context.output.line(fmt::format("🧹 Auto-Prune: removed {} snapshots & {} chunks (reclaimed {})",
                                            pruned.removedSnapshots, pruned.removedOrphanChunks,
                                            VaelByteFormatter::format(pruned.reclaimedBytes)));
    }
}

void runOnePlan(CLIContext& context, const BackupPlan& plan) {
    const bool dryRun = hasFlag("--dry-run", context.arguments);
    const bool respectConditions = hasFlag("--respect-conditions", context.arguments);
    PreparedVault prepared = prepareVault(plan, context.store, *context.services.repositoryOpener);

    if (respectConditions) {
        const PreFlightConditionResult conditions = BackupPreFlightAndHooks::evaluateConditions(
            plan.pauseOnBattery, plan.minimumBatteryPercent, plan.allowedWiFiSSIDs);
        if (!conditions.allowed) {
            context.output.line("⏸ Skipped " + quoted(plan.name) + ": " +
                                conditions.blockReason.value_or("Pre-flight condition not met."));
            return;
        }
    }

    if (dryRun) {
        const BackupDryRunEstimate estimate =
            BackupEngine().estimateDryRun(plan, prepared.backend.get(), prepared.passphrase);
        context.output.line("Dry-Run Estimate for " + quoted(plan.name) + ":");
        context.output.line(fmt::format("  Changed/New files : {}", estimate.changedOrNewFiles));
        context.output.line(fmt::format("  Unchanged cached  : {}", estimate.unchangedCachedFiles));
        context.output.line(fmt::format("  Excluded items    : {}", estimate.excludedItems));
        context.output.line("  Estimated read    : " + VaelByteFormatter::format(estimate.estimatedNewReadBytes));
        return;
    }

    const Date startedAt = context.services.clock->now();
    runPreHook(context, plan);
    if (plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet)
        runMirror(context, plan, *prepared.backend, startedAt);
    else
        runVault(context, plan, prepared, startedAt);
}

}  // namespace

void runRun(CLIContext& context) {
    if (!hasFlag("--all", context.arguments)) {
        runOnePlan(context, resolvePlan(planArgument(context.arguments), context.store));
        return;
    }

    // Every plan in stored order; one plan's failure is reported and the others still run.
    const std::vector<BackupPlan> plans = context.store.loadPlans();
    if (plans.empty()) resolvePlan(std::nullopt, context.store);  // the "no plans" error
    bool anyFailed = false;
    for (const BackupPlan& plan : plans) {
        try {
            runOnePlan(context, plan);
        } catch (const std::exception& error) {
            context.output.error("ERROR: " + localizedDescription(error) + "\n");
            anyFailed = true;
        }
    }
    if (anyFailed) throw CLIExit{1};
}

}  // namespace vael::cli
