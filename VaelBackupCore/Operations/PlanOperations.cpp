/*
 * Runs the restore, audit, drill and repair of a plan's vault, handing the heavy work to the
 * engines and writing down what they found. Each operation lets its engine finish first, then
 * passes the outcome to the config store as a history record, the drill facts of the stored plan
 * or entries in the vault's damage ledger. Unreadable files reach the operations through a
 * callback during the run and are gathered in a local list until then. Bookkeeping ranks below the
 * work: history and ledger writes that fail are mostly swallowed, while a stop raised during an
 * audit's bookkeeping still ends the call.
 */
#include "VaelBackupCore/Operations/PlanOperations.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/Maintenance/KnownVaultDamage.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillEngine.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael::PlanOperations {

namespace {

// The plan's snapshot a restore takes.
std::string chosenSnapshot(const OpenedPlanVault& vault, const std::optional<std::string>& snapshotID) {
    // An id listed as unreadable is passed on before the lookup among the readable snapshots,
    // which would report it as not found and hide the real reason.
    const auto& unreadable = vault.unreadableSnapshotIDs;
    if (snapshotID && std::find(unreadable.begin(), unreadable.end(), *snapshotID) != unreadable.end())
        return *snapshotID;  // opening it again gives its own error
    if (snapshotID) return snapshotWithID(vault.snapshots, *snapshotID).id;
    if (vault.snapshots.empty()) throw BackupError::snapshotNotFound("latest");
    // The list is taken as newest first, so the front is the default; `runFireDrill` relies on the
    // same order.
    return vault.snapshots.front().id;
}

// "a, b, c … and 4 more": the first names of a list.
std::string firstNames(const std::vector<std::string>& names, std::size_t shown) {
    // With `shown` at 50, 52 names give the first 50 joined by commas, then " … and 2 more";
    // exactly 50 names give no tail, and an empty list gives an empty text.
    std::string text;
    for (std::size_t i = 0; i < std::min(names.size(), shown); ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > shown) text += fmt::format(" … and {} more", names.size() - shown);
    return text;
}

// Builds the history entry for either ending of a restore. A null `report` means it ended with an
// error, and `failure` then supplies the status and message; otherwise `failure` is not read.
// `snapshotID` is empty when the restore failed before a snapshot was chosen.
BackupRunHistoryRecord restoreRecord(const BackupPlan& plan, const std::optional<std::string>& snapshotID,
                                     const RestoreRequest& request, Date startedAt, Date finishedAt,
                                     const RestoreReport* report, const std::exception* failure) {
    BackupRunHistoryRecord record;
    record.id = Uuid::random();
    record.planID = plan.id;
    record.planName = plan.name;
    record.snapshotID = snapshotID;
    record.startedAt = startedAt;
    record.finishedAt = finishedAt;
    record.isRestore = true;
    const std::string where = request.destination ? "to " + request.destination->string() : "to the original location";
    if (!report) {
        // A stop asked for by the user arrives as an exception too, so it is told apart here and
        // not recorded as a failure.
        const bool cancelled = failure && isOperationStop(*failure);
        record.status = cancelled ? BackupRunStatus::cancelled : BackupRunStatus::failed;
        record.summaryMessage = cancelled ? fmt::format("Restore {} stopped", where)
                                          : fmt::format("Restore {} failed: {}", where,
                                                        failure ? localizedDescription(*failure, VaelLanguage::en) : "");
        return record;
    }
    record.status = report->isPartial() ? BackupRunStatus::partialWarnings : BackupRunStatus::succeeded;
    record.totalFiles = int(report->regularFilesRestored());
    record.logicalBytes = report->bytesRestored;
    // Counts both lists in full, although the names kept below are capped: 60 unrestored files and
    // 5 warnings count as 65, while the summary names 50 of the files and adds "and 10 more".
    record.warningCount = int(report->unrestoredFiles.size() + report->warnings.size());
    record.summaryMessage = fmt::format(
        "Restored {} ({}) {}", vaelCount(report->regularFilesRestored(), {"file", "files", ""}, VaelLanguage::en),
        VaelByteFormatter::format(report->bytesRestored), where);
    if (!report->unrestoredFiles.empty()) {
        std::vector<std::string> names;
        for (const UnrestoredFile& file : report->unrestoredFiles) names.push_back(file.relativePath);
        record.summaryMessage +=
            fmt::format("; {} could not be restored: {}",
                        vaelCount(std::int64_t(names.size()), {"file", "files", ""}, VaelLanguage::en),
                        firstNames(names, restoreHistoryNamesShown));
    }
    if (!report->warnings.empty())
        record.summaryMessage +=
            fmt::format("; {} left out: {}",
                        vaelCount(std::int64_t(report->warnings.size()), {"item", "items", ""}, VaelLanguage::en),
                        firstNames(report->warnings, restoreHistoryNamesShown));
    // By name too, as a run's warnings are: what could not be restored first, then what was left out.
    for (const UnrestoredFile& file : report->unrestoredFiles) {
        // Both loops share one cap, so unrestored files can use up the room and leave none for the
        // warnings. Testing for equality is enough because entries are added one at a time to an
        // empty list.
        if (record.warnings.size() == BackupRunHistoryRecord::warningsKept) break;
        record.warnings.push_back(file.relativePath + ": " + localizedDescription(file.error, VaelLanguage::en));
    }
    for (const std::string& warning : report->warnings) {
        if (record.warnings.size() == BackupRunHistoryRecord::warningsKept) break;
        record.warnings.push_back(warning);
    }
    return record;
}

// Best effort: a restore that wrote its files is not undone by a record it could not keep (the
// store logs its own failures).
template <class Write>
void keepRecord(Write&& write) {
    // Swallows every `std::exception`, a stop included, so it suits only writes made after the
    // real work has ended.
    try {
        write();
    } catch (const std::exception&) {
    }
}

}  // namespace

// `environment` is taken by value because its failure handler is replaced below; the caller's copy
// keeps its own.
RestoreReport restore(const OpenedPlanVault& vault, BackupConfigStore& store, const RestoreRequest& request,
                      const BackupProgressHandler& onProgress, std::stop_token stop, RestoreEnvironment environment) {
    const Clock& clock = *environment.clock;
    const Date startedAt = clock.now();
    // Declared outside the `try` so that the failure record can still name the snapshot once one
    // has been chosen.
    std::optional<std::string> snapshotID;
    std::vector<std::pair<std::string, BackupError>> failed;
    // The writers call one at a time.
    environment.onFileFailed = [&failed, forward = environment.onFileFailed](const std::string& path,
                                                                             const BackupError& error) {
        failed.emplace_back(path, error);
        // `forward` holds the handler the caller supplied, copied before this lambda took its
        // place, so the call does not come back here.
        if (forward) forward(path, error);
    };
    RestoreReport report;
    try {
        snapshotID = chosenSnapshot(vault, request.snapshotID);
        const BackupSnapshotManifest snapshot = vault.openSnapshot(*snapshotID);
        // The destination decides which engine call runs. Without one, an absent selection is
        // passed as an empty list, since the original-location call takes a plain list and has no
        // "everything" form.
        report = request.destination
                     ? RestoreEngine::restore(snapshot, request.selectedRelativePaths, *request.destination,
                                              vault.backend(), vault.key(), request.conflictPolicy, onProgress,
                                              std::move(stop), environment)
                     : RestoreEngine::restoreToOriginalLocation(
                           snapshot, request.selectedRelativePaths.value_or(std::vector<std::string>{}),
                           vault.backend(), vault.key(), request.conflictPolicy, onProgress, std::move(stop),
                           environment);
    } catch (const std::exception& error) {
        // `keepRecord` keeps a failed history write from replacing the restore's own error, which
        // the `throw` below passes on unchanged.
        keepRecord([&] {
            store.appendHistory(restoreRecord(vault.plan, snapshotID, request, startedAt, clock.now(), nullptr, &error),
                                PlanRunner::historyLimit);
        });
        throw;
    }
    // Sorting by path makes the report, and the names that survive the history's caps, independent
    // of the order in which the writers met the failures.
    std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The errors are copied, not moved, because the ledger still reads `failed` below.
    for (auto& [path, error] : failed) report.unrestoredFiles.push_back({path, error});
    if (!failed.empty())
        keepRecord([&] {
            VaultDamageLedger::recordUnreadableFiles(store, vault.plan.id, vault.plan.name,
                                                     vault.vault.config.repositoryID, *snapshotID, failed, clock.now());
        });
    // Kept apart from the ledger write, so a failure there does not cost the history entry. It
    // runs after the failures have joined the report, because status, counts and names come from
    // it.
    keepRecord([&] {
        store.appendHistory(restoreRecord(vault.plan, snapshotID, request, startedAt, clock.now(), &report, nullptr),
                            PlanRunner::historyLimit);
    });
    return report;
}

IntegrityVerifyReport verify(const BackupPlan& plan, BackupConfigStore& store, BackupRepositoryBackend& backend,
                             const BackupVaultSessionKey* sessionKey, bool deepCryptographic, const Clock& clock,
                             const BackupProgressHandler& onProgress, std::stop_token stop) {
    IntegrityVerifyReport report =
        IntegrityVerifier::verify(plan.id, plan.name, backend, sessionKey, deepCryptographic, onProgress, stop, clock);
    try {
        VaultDamageLedger::recordAudit(store, plan.id, plan.name, backend, sessionKey, report, stop);
    } catch (const std::exception& error) {
        // `keepRecord` would swallow a stop as well; here a stop must reach the caller, while any
        // other failure to record leaves the finished report valid.
        if (isOperationStop(error)) throw;
    }
    return report;
}

namespace {

// Changes just the two drill fields of the plan as stored now, not the caller's possibly older
// copy. If the plan has been deleted meanwhile, nothing matches and it is not brought back.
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
    // No drill took place, so the stored drill facts are left as they were.
    if (vault.snapshots.empty()) return std::nullopt;
    RestoreDrillReport report;
    const std::string& newestID = vault.snapshots.front().id;
    std::vector<std::pair<std::string, BackupError>> unreadable;
    RestoreDrillEngine::DrillOptions options;
    // The restore's writers call one at a time.
    options.restoreEnvironment.onFileFailed = [&unreadable](const std::string& path, const BackupError& error) {
        unreadable.emplace_back(path, error);
    };
    // Opening the snapshot belongs inside the `try`: a newest manifest that cannot be read counts
    // as a failed drill too.
    try {
        const BackupSnapshotManifest newest = vault.openSnapshot(newestID);
        report = RestoreDrillEngine::runFireDrill(newest, vault.backend(), vault.key(), sampleCount, budgetBytes,
                                                  onProgress, std::move(stop), options);
    } catch (const std::exception& error) {
        // A drill that could not restore its sample failed: the plan must not go on showing the
        // last drill that passed. A cancelled drill says nothing either way.
        if (!isOperationStop(error)) recordDrill(store, vault.plan.id, Clock::system().now(), false);
        throw;
    }
    // Not wrapped in `keepRecord`, so a store that cannot keep the outcome makes the call fail.
    // The ledger entry that follows is best effort.
    recordDrill(store, vault.plan.id, report.executedAt, report.passed);
    if (!unreadable.empty())
        keepRecord([&] {
            VaultDamageLedger::recordUnreadableFiles(store, vault.plan.id, vault.plan.name,
                                                     vault.vault.config.repositoryID, newestID, unreadable,
                                                     report.executedAt);
        });
    return report;
}

std::vector<std::string> findMissingSnapshots(const BackupPlan& plan, BackupRepositoryBackend& target,
                                              BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                              std::stop_token stop) {
    return VaultSelfHealer::findMissingSnapshots(plan.id, target, donor, sessionKey, plan.retention,
                                                 RetentionCalendar::current(), std::move(stop));
}

VaultSelfHealer::AuditAndHealResult auditAndHeal(const BackupPlan& plan, BackupConfigStore& store,
                                                 BackupRepositoryBackend& target, BackupRepositoryBackend& donor,
                                                 const BackupVaultSessionKey* sessionKey, const Clock& clock,
                                                 const BackupProgressHandler& onProgress, std::stop_token stop) {
    // The audit handed to the healer uses the captured plan and ignores the id and name it is
    // given. It holds references to this call's arguments, so it must not be kept beyond the call;
    // `stop` is copied because it is needed again below.
    const VaultSelfHealer::IntegrityAudit deepAudit =
        [&plan, &donor, &clock, stop](const Uuid&, const std::string&, BackupRepositoryBackend& audited,
                                      const BackupVaultSessionKey* key, const BackupProgressHandler& progress) {
            IntegrityVerifyReport report =
                IntegrityVerifier::verify(plan.id, plan.name, audited, key, true, progress, stop, clock);
            // The integrity check is given no donor, so the lost snapshots are found separately
            // and added to the report the healer works from.
            report.missingSnapshotIDs = findMissingSnapshots(plan, audited, donor, key, stop);
            return report;
        };
    VaultSelfHealer::AuditAndHealResult result =
        VaultSelfHealer::auditAndHeal(plan.id, plan.name, target, donor, sessionKey, deepAudit, onProgress, stop, clock);
    // What is left is what the audit found and the replica could not give back.
    IntegrityVerifyReport left = result.initialAudit;
    const auto& lost = result.healReport.unrecoverableChunkIDs;
    const auto recovered = [&](const std::string& id) { return std::find(lost.begin(), lost.end(), id) == lost.end(); };
    // Only chunks the healer listed as unrecoverable stay. With a and b missing, c corrupt and
    // only b unrecoverable, `left` keeps b as missing and nothing as corrupt.
    // `result.initialAudit` is untouched, so the caller still sees the full findings.
    std::erase_if(left.missingChunkIDs, recovered);
    std::erase_if(left.corruptedChunkIDs, recovered);
    try {
        VaultDamageLedger::recordAudit(store, plan.id, plan.name, target, sessionKey, left, stop);
    } catch (const std::exception& error) {
        if (isOperationStop(error)) throw;
    }
    return result;
}

}  // namespace vael::PlanOperations
