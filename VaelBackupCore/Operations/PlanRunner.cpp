#include "VaelBackupCore/Operations/PlanRunner.hpp"

#include "Platform/FileIO.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Mirror/MirrorDestinationRule.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Operations/BackupPreFlightAndHooks.hpp"
#include "VaelBackupCore/Operations/BackupWebhookNotifier.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace vael {
namespace {

// Hands the events to the program's handler one at a time, whichever thread reports them.
class Reporter {
public:
    explicit Reporter(const PlanRunEventHandler& handler) : handler_(handler) {}

    void operator()(const PlanRunEvent& event) const {
        if (!handler_) return;
        std::lock_guard lock(mutex_);
        handler_(event);
    }
    void step(PlanRunStep step) const { (*this)(PlanRunStepStarted{step}); }
    // Progress records go out as events; without a handler none are made.
    BackupProgressHandler progress() const {
        if (!handler_) return {};
        return [this](const BackupProgressUpdate& update) { (*this)(update); };
    }

private:
    const PlanRunEventHandler& handler_;
    mutable std::mutex mutex_;
};

bool hasCommand(const std::string& hook) { return !text::trimmed(hook).empty(); }

// Stores the run's copy of the last-run facts on the plan as it is stored now, so an edit made
// elsewhere while the run was going is kept. A plan deleted meanwhile stays deleted.
void saveLastRunFacts(BackupConfigStore& store, const BackupPlan& ran) {
    store.updatePlans([&](std::vector<BackupPlan>& plans) {
        for (BackupPlan& stored : plans) {
            if (stored.id != ran.id) continue;
            stored.lastRunAt = ran.lastRunAt;
            stored.lastRunStatus = ran.lastRunStatus;
            stored.lastSnapshotID = ran.lastSnapshotID;
            stored.lastBackupBytes = ran.lastBackupBytes;
            stored.lastStoredBytes = ran.lastStoredBytes;
            stored.lastStoredAt = ran.lastStoredAt;
            return;
        }
    });
}

// ", 3 excluded (1.2 MB)" after a summary, when the rules left anything out.
std::string excludedSuffix(const ExclusionReport& exclusions) {
    if (exclusions.empty()) return {};
    return fmt::format(", {} excluded ({})", exclusions.itemCount(), VaelByteFormatter::format(exclusions.byteCount()));
}

// ", mended 3 damaged chunks, 1 file stays damaged" after a summary, when the vault had known damage.
std::string damageSuffix(const PlanRunStored& stored) {
    std::string suffix;
    if (stored.mendedChunks > 0)
        suffix +=
            ", mended " + vaelCount(stored.mendedChunks, {"damaged chunk", "damaged chunks", ""}, VaelLanguage::en);
    if (const std::size_t files = stored.stillDamaged.size(); files > 0)
        suffix +=
            ", " + vaelCount(std::int64_t(files), {"file stays", "files stay", ""}, VaelLanguage::en) + " damaged";
    return suffix;
}

std::string stillDamagedWarning(const DamagedFile& file) {
    const std::size_t snapshots = file.snapshotIDs.size();
    return fmt::format(
        "{}: damaged in {} (a chunk of it is missing or corrupt in the vault, and the sources no "
        "longer hold that content)",
        file.relativePath,
        vaelCount(std::int64_t(snapshots), {"earlier snapshot", "earlier snapshots", ""}, VaelLanguage::en));
}

// The vault's known damage after a stored run: what it mended is forgotten, and what it could not
// mend is returned. The file is rewritten only when it has a record the run concerns.
std::vector<DamagedFile> keepMended(BackupConfigStore& store, const std::vector<KnownVaultDamage>& damage,
                                    const Uuid& planID, const BackupExecutionResult& result) {
    const bool concerned = std::any_of(damage.begin(), damage.end(), [&](const KnownVaultDamage& record) {
        return record.planID == planID || record.concerns(planID, result.repositoryID);
    });
    if (!concerned) return {};
    return VaultDamageLedger::recordMended(store, planID, result.repositoryID, result.mendedChunkIDs);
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

// The run's warnings on its record: all counted, the first ones by name.
void noteWarnings(BackupRunHistoryRecord& record, const std::vector<std::string>& warnings) {
    record.warningCount = static_cast<int>(warnings.size());
    const std::size_t kept = std::min(warnings.size(), BackupRunHistoryRecord::warningsKept);
    record.warnings.assign(warnings.begin(), warnings.begin() + std::ptrdiff_t(kept));
}

void runPreHook(const BackupPlan& plan, const Reporter& report, const PlanRunOptions& options, std::stop_token stop) {
    if (!hasCommand(plan.preBackupHookCommand)) return;
    report.step(PlanRunStep::preBackupHook);
    const BackupHookExecutionResult hook =
        BackupPreFlightAndHooks::runHook(plan.preBackupHookCommand, plan.name, "pre", std::nullopt,
                                         PlanRunner::hookTimeoutSeconds, {.logger = options.logger, .stop = stop});
    if (hook.succeeded() || !plan.abortOnPreHookFailure) return;
    const std::string errorText = text::trimmed(hook.stderr);
    throw BackupError::preBackupHookFailed(hook.exitCode, errorText.empty() ? text::trimmed(hook.stdout) : errorText);
}

// The plan's facts and the history record of a stored run.
void recordRun(BackupConfigStore& store, const BackupPlan& ran, const BackupRunHistoryRecord& record,
               const Reporter& report) {
    report.step(PlanRunStep::lastRunFacts);
    saveLastRunFacts(store, ran);
    report.step(PlanRunStep::history);
    store.appendHistory(record, PlanRunner::historyLimit);
}

// Hands the epilogue to the program, or runs it here with its steps reported.
void startEpilogue(PlanRunEpilogue epilogue, const PlanRunOptions& options, const Reporter& report,
                   std::stop_token stop) {
    if (epilogue.isEmpty()) return;
    if (options.deferEpilogue) return options.deferEpilogue(std::move(epilogue));
    if (epilogue.runsPostHook && hasCommand(epilogue.plan.postBackupHookCommand))
        report.step(PlanRunStep::postBackupHook);
    if (!epilogue.plan.webhookURL.empty()) report.step(PlanRunStep::webhook);
    epilogue.run(stop);
}

void logWebhook(VaelAppLogger& logger, const std::string& planName,
                const BackupWebhookNotifier::WebhookDelivery& delivery) {
    using Outcome = BackupWebhookNotifier::WebhookDelivery::Outcome;
    switch (delivery.outcome) {
        case Outcome::refused:
            logger.log(VaelLogLevel::warn, "webhook",
                       fmt::format("Webhook for \"{}\" not sent: only https addresses, or http ones on this "
                                   "computer, are used",
                                   planName));
            return;
        case Outcome::failed:
            logger.log(VaelLogLevel::warn, "webhook",
                       fmt::format("Webhook for \"{}\" not delivered: {}", planName, delivery.error));
            return;
        case Outcome::answered:
            logger.log(
                delivery.httpStatus >= 200 && delivery.httpStatus < 300 ? VaelLogLevel::info : VaelLogLevel::warn,
                "webhook", fmt::format("Webhook for \"{}\" answered HTTP {}", planName, delivery.httpStatus));
            return;
    }
}

}  // namespace

PlanRunMark::PlanRunMark(BackupConfigStore& store, const Uuid& planID, const std::string& owner)
    : fileSystem_(store.fileSystem()),
      file_(store.runsFolderURL() / fmt::format("{}.{}.json", planID.string(), ::getpid())),
      text_(RepositoryLockRecord::current(owner).encode()) {
    try {
        platform::createPrivateFolder(fileSystem_, file_.parent_path());
        platform::writeFileAtomically(fileSystem_, file_, text_);
        written_ = true;
    } catch (const std::exception&) {
    }
}

PlanRunMark::~PlanRunMark() {
    if (!written_) return;
    try {
        if (platform::readFileText(fileSystem_, file_) == text_) fileSystem_.remove(file_);
    } catch (const std::exception&) {
    }
}

bool PlanRunEpilogue::isEmpty() const {
    return (!runsPostHook || !hasCommand(plan.postBackupHookCommand)) && plan.webhookURL.empty();
}

void PlanRunEpilogue::run(std::stop_token stop) const {
    if (runsPostHook && hasCommand(plan.postBackupHookCommand)) {
        try {
            BackupPreFlightAndHooks::runHook(plan.postBackupHookCommand, plan.name, "post", record.snapshotID,
                                             PlanRunner::hookTimeoutSeconds, {.logger = logger, .stop = stop});
        } catch (const OperationCancelled&) {
            // Logged by the hook runner; the webhook still goes out.
        } catch (const std::exception& error) {
            if (logger)
                logger->log(VaelLogLevel::warn, "hook",
                            fmt::format("Post-hook for \"{}\" could not start: {}", plan.name, error.what()));
        }
    }
    if (plan.webhookURL.empty()) return;
    const auto delivery = BackupWebhookNotifier::send(plan.webhookURL, record);
    if (logger) logWebhook(*logger, plan.name, delivery);
}

PlanRunner::PlanRunner(BackupConfigStore& store, const RepositoryOpener& opener, BackupEngineServices engineServices)
    : store_(store), opener_(opener), engineServices_(std::move(engineServices)) {
    if (!engineServices_.clock) engineServices_.clock = &Clock::system();
}

std::optional<BackupRunHistoryRecord> PlanRunner::run(const BackupPlan& plan, const PlanRunOptions& options,
                                                      const PlanRunEventHandler& onEvent, std::stop_token stop) const {
    const Reporter report(onEvent);
    const Clock& clock = *engineServices_.clock;
    // The vault is reached before the conditions are asked, so an unreachable destination fails
    // even a run that would have been skipped.
    PreparedVault prepared = prepareVault(plan, store_, opener_);
    if (options.passphrase && plan.encryptionEnabled) prepared.passphrase = options.passphrase;
    BackupRepositoryBackend& backend = *prepared.backend;
    if (const std::optional<VaultLocationNote> note = backend.locationNote()) report(PlanRunVaultElsewhere{*note});
    // Before the pre-run hook or anything else of the run: the mirror itself refuses the same.
    if (plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet)
        if (const std::optional<std::filesystem::path> root = backend.localRootFolder())
            if (std::optional<BackupError> refused = MirrorDestinationRule::refusal(plan, *root)) throw *refused;

    if (options.respectConditions) {
        const PreFlightConditionResult conditions = BackupPreFlightAndHooks::evaluateConditions(
            plan.pauseOnBattery, plan.minimumBatteryPercent, plan.allowedWiFiSSIDs);
        if (!conditions.allowed) {
            report(PlanRunSkipped{conditions.blockReason.value_or("Pre-flight condition not met.")});
            return std::nullopt;
        }
    }

    const BackupEngine engine(engineServices_);
    if (options.dryRun) {
        // The estimate counts every file as new when it cannot read the vault; a vault that is
        // there but will not open is a failure the user must hear of, not an estimate.
        if (backend.isInitialized()) VaultAccess::openVault(backend, prepared.passphrase).session->zeroize();
        report(PlanRunEstimated{engine.estimateDryRun(plan, &backend, prepared.passphrase, stop)});
        return std::nullopt;
    }

    const Date startedAt = clock.now();
    const PlanRunMark mark(store_, plan.id, "VaelBackup:" + plan.name);
    runPreHook(plan, report, options, stop);

    if (plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet) {
        const std::optional<std::filesystem::path> root = backend.localRootFolder();
        if (!root)
            throw BackupError::destinationUnavailable(
                "Mirror Clone + SafetyNet requires a Local Folder or External SSD destination.");
        // The floor holds a mirror back as it holds a vault run: both fill the same disk.
        backend.checkAvailableSpace(options.minimumFreeSpaceBytes.value_or(minimumFreeSpaceBytes));
        report.step(PlanRunStep::mirror);
        const MirrorCloneReport mirror =
            MirrorCloneEngine::runMirrorClone(plan, *root, options.pauseGate, report.progress(), stop);

        BackupPlan ran = plan;
        ran.lastRunAt = clock.now();
        ran.lastRunStatus = mirror.warnings.empty() ? BackupRunStatus::succeeded : BackupRunStatus::partialWarnings;
        // The plan's size is the mirror's, as a vault plan's is its snapshot's: a run that copies
        // only what changed has not shrunk it. What the run copied is its history's new bytes.
        ran.lastBackupBytes = mirror.bytesMirrored;
        ran.lastStoredBytes = mirror.bytesMirrored;
        ran.lastStoredAt = ran.lastRunAt;
        BackupRunHistoryRecord history = historyRecord(ran, startedAt, clock.now());
        history.totalFiles = static_cast<int>(mirror.filesScanned);
        history.logicalBytes = mirror.bytesMirrored;
        history.newlyStoredBytes = mirror.bytesCopied;
        noteWarnings(history, mirror.warnings);
        history.excludedItems = mirror.exclusions.itemCount();
        history.excludedBytes = mirror.exclusions.byteCount();
        PlanRunStored stored{history, mirror.durationSeconds, 0, mirror, mirror.warnings, root, mirror.exclusions};
        stored.record.summaryMessage =
            options.describe
                ? options.describe(stored)
                : fmt::format("Mirror: {} synced ({} btrfs clones), {} archived to _VaelSafetyNet",
                              mirror.filesCopiedOrUpdated, mirror.apfsCloneHits, mirror.filesArchivedToSafetyNet) +
                      excludedSuffix(mirror.exclusions);
        recordRun(store_, ran, stored.record, report);
        report(stored);
        startEpilogue({plan, stored.record, true, options.logger}, options, report, stop);
        return stored.record;
    }

    report.step(PlanRunStep::backup);
    // The key of a vault this run creates is kept and reported as soon as the vault exists, so a
    // run that is killed or fails afterwards does not lose it.
    bool keyHandedOut = false;
    const auto handOutKey = [&](const std::string& recoveryKey) {
        PlanRunRecoveryKey key{recoveryKey, std::nullopt};
        try {
            // Marked first: a key in the store is never one nobody is told about.
            store_.markRecoveryKeyUnseen(plan.id);
        } catch (const std::exception&) {
            // The store logged it; the key is still reported and kept.
        }
        try {
            store_.saveRecoveryKey(key.recoveryKey, plan.id);
        } catch (const std::exception& error) {
            key.notSaved = localizedDescription(error);
        }
        keyHandedOut = true;
        report(key);
    };
    // What audits found missing or damaged in the vault is never reused: the run stores it afresh
    // where the sources still hold it.
    const std::vector<KnownVaultDamage> damage = store_.loadVaultDamage();
    const auto damagedChunks = [&](const Uuid& repositoryID) {
        return VaultDamageLedger::chunksToMend(damage, plan.id, repositoryID);
    };
    const BackupExecutionResult result = engine.runBackup(
        plan, backend, prepared.passphrase, options.minimumFreeSpaceBytes.value_or(minimumFreeSpaceBytes),
        options.pauseGate, report.progress(), stop, handOutKey, damagedChunks);
    const BackupSnapshotManifest& manifest = result.manifest;
    if (result.recoveryKeyIfNewlyInitialized && !keyHandedOut) handOutKey(*result.recoveryKeyIfNewlyInitialized);
    const std::vector<DamagedFile> stillDamaged = keepMended(store_, damage, plan.id, result);
    std::vector<std::string> warnings = manifest.warnings;
    for (const DamagedFile& file : stillDamaged) warnings.push_back(stillDamagedWarning(file));

    BackupPlan ran = plan;
    ran.lastRunAt = manifest.createdAt;
    ran.lastRunStatus = warnings.empty() ? BackupRunStatus::succeeded : BackupRunStatus::partialWarnings;
    ran.lastSnapshotID = manifest.id;
    ran.lastBackupBytes = manifest.totalLogicalBytes;
    ran.lastStoredBytes = manifest.totalStoredUniqueBytes();
    ran.lastStoredAt = manifest.createdAt;
    BackupRunHistoryRecord history = historyRecord(ran, startedAt, clock.now());
    history.snapshotID = manifest.id;
    history.totalFiles = static_cast<int>(manifest.totalFileCount);
    history.logicalBytes = manifest.totalLogicalBytes;
    history.newlyStoredBytes = manifest.newlyStoredBytes;
    noteWarnings(history, warnings);
    history.excludedItems = result.exclusions.itemCount();
    history.excludedBytes = result.exclusions.byteCount();
    PlanRunStored stored{history,  manifest.durationSeconds,  manifest.reusedChunksCount, std::nullopt,
                         warnings, backend.localRootFolder(), result.exclusions,         std::int64_t(result.mendedChunkIDs.size()),
                         stillDamaged};
    stored.record.summaryMessage =
        options.describe
            ? options.describe(stored)
            : fmt::format("{}, +{} new, {}", vaelCount(manifest.totalFileCount, {"file", "files", ""}, VaelLanguage::en),
                          VaelByteFormatter::format(manifest.newlyStoredBytes),
                          vaelCount(manifest.reusedChunksCount, {"dedup chunk", "dedup chunks", ""}, VaelLanguage::en)) +
                  excludedSuffix(result.exclusions) + damageSuffix(stored);
    recordRun(store_, ran, stored.record, report);
    report(stored);
    startEpilogue({plan, stored.record, true, options.logger}, options, report, stop);

    // The vault's key for the steps after the run, unlocked once by the first that needs it.
    std::optional<OpenedVault> vault;
    const auto unlocked = [&]() -> const OpenedVault& {
        if (!vault) vault = VaultAccess::openVault(backend, prepared.passphrase);
        return *vault;
    };
    if (plan.autoReplicateToSecondary && plan.secondaryDestination) {
        report.step(PlanRunStep::replication);
        const auto target = openSecondaryVault(plan, plan.name, store_, opener_);
        report(PlanRunReplicated{VaultReplicator::replicate(
            plan.id, plan.name, backend, *target, plan.maxBandwidthMBps,
            VaultReplicator::manifestOpensWith(unlocked().sharedKey()), options.pauseGate, report.progress(), stop)});
    }
    if (plan.autoPruneAfterBackup) {
        report.step(PlanRunStep::autoPrune);
        report(PlanRunPruned{RetentionPruner::executePrune(backend, unlocked().key(), plan.retention, false, stop,
                                                           {.planID = plan.id})});
    }
    return stored.record;
}

BackupRunHistoryRecord PlanRunner::recordFailure(const BackupPlan& plan, Date startedAt, BackupRunStatus status,
                                                 const std::string& message, const PlanRunOptions& options) const {
    const Clock& clock = *engineServices_.clock;
    BackupPlan ran = plan;
    ran.lastRunAt = clock.now();
    ran.lastRunStatus = status;
    // Only the time and the status: the snapshot and byte facts of the stored plan stay those of
    // its last stored run, which another program may have made meanwhile.
    store_.updatePlans([&](std::vector<BackupPlan>& plans) {
        for (BackupPlan& stored : plans) {
            if (stored.id != ran.id) continue;
            stored.lastRunAt = ran.lastRunAt;
            stored.lastRunStatus = ran.lastRunStatus;
            return;
        }
    });
    BackupRunHistoryRecord record = historyRecord(ran, startedAt, clock.now());
    record.warningCount = 1;
    record.summaryMessage = message;
    store_.appendHistory(record, historyLimit);
    // The receiver hears of cancelled runs too: a run that never completes is what it watches for.
    const PlanRunEventHandler noEvents;
    startEpilogue({plan, record, false, options.logger}, options, Reporter(noEvents), {});
    return record;
}

std::optional<BackupRunHistoryRecord> PlanRunner::recordRefusal(const BackupPlan& plan, Date startedAt,
                                                                const std::string& message) const {
    const std::vector<BackupRunHistoryRecord> history = store_.loadHistory();
    const auto newest = std::find_if(history.begin(), history.end(),
                                     [&](const BackupRunHistoryRecord& record) {
                                         return record.planID == plan.id && !record.isRestore;
                                     });
    if (newest != history.end() && newest->status == BackupRunStatus::refused && newest->summaryMessage == message)
        return std::nullopt;
    BackupPlan refused = plan;
    refused.lastRunStatus = BackupRunStatus::refused;
    BackupRunHistoryRecord record = historyRecord(refused, startedAt, engineServices_.clock->now());
    record.warningCount = 1;
    record.summaryMessage = message;
    store_.appendHistory(record, historyLimit);
    return record;
}

std::optional<BackupRunHistoryRecord> PlanRunner::recordUnstoredRun(const BackupPlan& plan, Date startedAt,
                                                                   BackupRunStatus status, const std::string& message,
                                                                   const PlanRunOptions& options) const {
    if (status == BackupRunStatus::refused) return recordRefusal(plan, startedAt, message);
    return recordFailure(plan, startedAt, status, message, options);
}

BackupRunStatus PlanRunner::statusOfUnstoredRun(const BackupError& error) {
    using Case = BackupError::Case;
    switch (error.errorCase()) {
        case Case::repositoryLocked: return BackupRunStatus::refused;
        case Case::ransomwareAnomalyBlocked: return BackupRunStatus::held;
        case Case::cancelled: return BackupRunStatus::cancelled;
        case Case::insufficientDiskSpace:
            // The floor on a destination that still has space; a full one is a failure to mend.
            return std::get<BackupError::DiskSpace>(error.payload()).availableBytes > 0 ? BackupRunStatus::held
                                                                                        : BackupRunStatus::failed;
        default: return BackupRunStatus::failed;
    }
}

std::vector<RepositoryLockRecord> PlanRunner::runsElsewhere(const BackupConfigStore& store, const Uuid& planID) {
    std::vector<RepositoryLockRecord> runs;
    const std::string prefix = planID.string() + ".";
    std::vector<platform::FolderEntry> entries;
    try {
        entries = store.fileSystem().listFolder(store.runsFolderURL(), platform::ListingDetail::namesAndKinds);
    } catch (const std::system_error&) {
        return runs;
    }
    const std::string host = RepositoryLock::currentHostName();
    for (const platform::FolderEntry& entry : entries) {
        if (!entry.name.starts_with(prefix) || !entry.name.ends_with(".json")) continue;
        try {
            const auto text = platform::readFileText(store.fileSystem(), store.runsFolderURL() / entry.name);
            if (!text) continue;
            RepositoryLockRecord run = RepositoryLockRecord::decode(*text);
            if (run.host != host || run.pid < 2 || run.pid == std::int32_t(::getpid()) ||
                !RepositoryLock::isProcessAlive(run.pid))
                continue;
            runs.push_back(std::move(run));
        } catch (const std::exception&) {
            // A mark being written, or no mark of ours.
        }
    }
    return runs;
}

}  // namespace vael
