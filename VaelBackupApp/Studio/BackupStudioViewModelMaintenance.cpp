// The dry run, the restore into a chosen folder, the verification and the prune of one plan's
// vault. Restore, verification and prune hold the operation slot from their start to their end,
// so the stop control reaches them and no run overlaps them; the dry run only reads the sources
// and runs beside anything.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <utility>

namespace vael {

// Runs the dry run, restore, verification and prune of a plan on a worker and hops the outcome
// back to the main thread. Verification and prune go through runVaultOperation: it takes the slot,
// opens the vault, calls work and passes the result or an error text to finish, which may return a
// FollowUp that takes over releasing the slot. Restore follows the same course in its own
// function, since it opens the vault in two ways and has moved items to report even after a stop.
// A confirmed prune passes through twice, first to plan and then to delete.
template <class Result>
void BackupStudioViewModel::runVaultOperation(
    const BackupPlan& plan, BackupPhase phase,
    std::function<Result(BackupRepositoryBackend&, const BackupVaultSessionKey*, const BackupProgressHandler&,
                         std::stop_token)>
        work,
    std::function<FollowUp(std::optional<Result>, std::optional<std::string>)> finish, Completion done) {
    std::stop_source stop;
    // Only the pruning phase counts as a prune; any other phase passed in is registered as an
    // audit.
    const StudioOperationKind kind =
        phase == BackupPhase::pruning ? StudioOperationKind::prune : StudioOperationKind::audit;
    const auto token = beginOperation(kind, plan.id, plan.name, plan.name, phase, stop);
    // The slot was not granted, so neither work nor finish is called. done still runs, as the
    // caller may be waiting for it.
    if (!token) {
        showBusyToast();
        if (done) done();
        return;
    }
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()),
             clock = services_.clock, plan, work = std::move(work), finish = std::move(finish), language = language_,
             token = *token, stop = stop.get_token(), done = std::move(done)](std::stop_token) {
        // Stays empty if anything in the try block throws, and error is set then. So finish gets a
        // result or an error text, one of the two. It is shared so that the hop can move the
        // result out.
        auto result = std::make_shared<std::optional<Result>>();
        std::optional<std::string> error;
        bool stopped = false;
        // hop is captured by reference, which holds because progress lives no longer than this
        // closure's run. Each queued update takes its own copy of the token, since it may be
        // handled after the worker has gone on.
        LiveProgressHop progress(*clock, [&hop, token](const BackupProgressUpdate& update) {
            hop([update, token](BackupStudioViewModel& vm) { vm.applyProgress(token, update); });
        });
        try {
            // Opening the vault lies in the same try as the work, so a destination that cannot be
            // opened reaches finish as an error text, just as a failure of the work does.
            const PreparedVault prepared = prepareVault(plan, *store, *opener);
            const OpenedVault vault = VaultAccess::openVault(*prepared.backend, prepared.passphrase);
            *result = work(*prepared.backend, vault.key(),
                           [&progress](const BackupProgressUpdate& update) { progress.offer(update); }, stop);
        } catch (const std::exception& failure) {
            // Asked of the exception itself, because the localized text no longer tells a stop
            // from a failure.
            stopped = isOperationStop(failure);
            error = localizedDescription(failure, language);
        }
        // Flushed before the closing hop is queued, so the last update is sent ahead of the one
        // that ends the operation.
        progress.flush();
        hop([result, error, stopped, finish, token, done](BackupStudioViewModel& vm) {
            // The slot is given back before done is called, so done may begin an operation of its
            // own.
            const auto release = [&vm, token, done] {
                vm.endOperation(token);
                if (done) done();
            };
            // Stopped is neither a result nor a failure: said as what ran and what stopped it.
            if (stopped) {
                vm.reportStopped();
                return release();
            }
            // finish runs while the slot is still held. If it returns an empty FollowUp, the slot
            // is released right away; otherwise the follow-up has to call release itself, or the
            // slot stays taken and done is not called.
            const FollowUp followUp = finish(std::move(*result), error);
            if (followUp)
                followUp(release);
            else
                release();
        });
    });
}

// Estimates what a run would copy, comparing with the vault where it can be opened. It takes no
// slot and has no stop source, so it neither blocks a run nor is refused because of one.
void BackupStudioViewModel::runDryRunEstimate(const BackupPlan& plan, Completion done) {
    if (plan.sourcePaths.empty()) {
        showToast(text("Add at least one source folder first.", "Önce en az bir kaynak klasör ekleyin."), true);
        if (done) done();
        return;
    }
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()),
             engineServices = services_.engineServices, plan, language = language_,
             done = std::move(done)](std::stop_token) {
        std::optional<BackupDryRunEstimate> estimate;
        std::optional<std::string> error;
        try {
            // Declared outside the inner try, because the backend has to live until estimateDryRun
            // returns. It stays null when the vault could not be prepared.
            std::optional<std::string> passphrase;
            std::unique_ptr<BackupRepositoryBackend> backend;
            // This inner try covers the opening alone. An unreachable vault just makes the
            // estimate coarser, while an exception from the estimate itself goes to the outer
            // catch and is shown.
            try {
                PreparedVault prepared = prepareVault(plan, *store, *opener);
                passphrase = std::move(prepared.passphrase);
                backend = std::move(prepared.backend);
            } catch (const std::exception&) {
                // An unplugged or unreachable destination: the estimate counts every file as new.
                if (plan.encryptionEnabled) passphrase = store->loadVaultPassphrase(plan.id);
            }
            estimate = BackupEngine(engineServices).estimateDryRun(plan, backend.get(), passphrase);
        } catch (const std::exception& failure) {
            error = localizedDescription(failure, language);
        }
        hop([estimate, error, planID = plan.id, planName = plan.name, done](BackupStudioViewModel& vm) {
            if (estimate) {
                if (!estimate->exclusions.empty()) {
                    // Each item with the rule that takes it, so a rule that leaves out too much shows.
                    constexpr std::size_t shown = 50;
                    const auto& items = estimate->exclusions.items;
                    std::string listing;
                    for (std::size_t i = 0; i < std::min(shown, items.size()); ++i)
                        listing += "\n  " + ExclusionReport::describe(items[i]);
                    // With 62 excluded items, 50 are listed and the tail says "and 12 more"; with
                    // 50 or fewer there is no tail.
                    if (items.size() > shown) listing += fmt::format("\n  … and {} more", items.size() - shown);
                    vm.log(VaelLogLevel::info, "dry-run",
                           fmt::format("Dry-Run of \"{}\" would leave out by exclusions ({}):{}", planName,
                                       estimate->exclusions.totalsText(), listing));
                }
                // Kept under the id of the plan it was made for, as another plan may be selected
                // by the time it arrives.
                vm.lastDryRunEstimate_.set(planID, *estimate);
                vm.changed();
                vm.showToast(vm.text(fmt::format("Dry-Run: {} changed/new, {} unchanged, {} excluded.",
                                                 estimate->changedOrNewFiles, estimate->unchangedCachedFiles,
                                                 estimate->excludedItems),
                                     fmt::format("Kuru Çalıştırma: {} yeni/değişen, {} değişmeyen, {} hariç tutulan.",
                                                 estimate->changedOrNewFiles, estimate->unchangedCachedFiles,
                                                 estimate->excludedItems)),
                             false);
            } else {
                // Without an estimate the outer catch has run, so error holds a text.
                vm.showToast(*error, true);
            }
            if (done) done();
        });
    });
}

namespace {

// How many names of what a restore could not bring back a toast shows; the log has them all.
constexpr std::size_t restoreNamesInToast = 3;

// Joins at most restoreNamesInToast names. Five names a to e give "a, b, c and 2 more", three give
// "a, b, c" without a tail, and none give an empty text.
std::string firstNames(const std::vector<std::string>& names, VaelLanguage language) {
    std::string text;
    for (std::size_t i = 0; i < std::min(names.size(), restoreNamesInToast); ++i)
        text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > restoreNamesInToast)
        text += vaelText(fmt::format(" and {} more", names.size() - restoreNamesInToast),
                         fmt::format(" ve {} tane daha", names.size() - restoreNamesInToast), language);
    return text;
}

}  // namespace

// Logs the items a restore moved out of the way and returns the sentences about them for the
// toast. Each sentence begins with a space so that it can be appended as it is, and with nothing
// set aside the text is empty. runRestore calls it before looking at the outcome, because a
// stopped or failed restore may have moved items too.
std::string BackupStudioViewModel::reportSetAside(const SetAsideItems& setAside) {
    for (const std::filesystem::path& item : setAside.trashed)
        log(VaelLogLevel::info, "restore", "Replaced by the restore, moved to the trash: " + item.string());
    for (const std::filesystem::path& item : setAside.keptBeside)
        log(VaelLogLevel::warn, "restore", "Replaced by the restore, kept beside it (the trash refused it): " + item.string());
    // The noun forms serve the English sentences only; the Turkish ones keep one form after a
    // number.
    const VaelCountedNoun replacedItems{"replaced item", "replaced items", ""};
    std::string movedAside;
    if (!setAside.trashed.empty())
        movedAside += text(fmt::format(" {} moved to the trash.", vaelCount(std::int64_t(setAside.trashed.size()),
                                                                            replacedItems, VaelLanguage::en)),
                           fmt::format(" Değiştirilen {} öğe çöp kutusuna taşındı.", setAside.trashed.size()));
    if (!setAside.keptBeside.empty())
        movedAside +=
            text(fmt::format(" {} kept beside the restored ones as \"(replaced)\" copies.",
                             vaelCount(std::int64_t(setAside.keptBeside.size()), replacedItems, VaelLanguage::en)),
                 fmt::format(" Değiştirilen {} öğe, geri yüklenenlerin yanında \"(replaced)\" kopyaları olarak "
                             "saklandı.",
                             setAside.keptBeside.size()));
    return movedAside;
}

// Turns a restore that ran to its end into log lines and one toast. The log gets each note,
// unrestored file and warning, while the toast is either a plain success or, for a partial
// restore, a message put together from the parts that apply.
void BackupStudioViewModel::reportRestore(const BackupPlan& plan, const PlanOperations::RestoreRequest& request,
                                          const RestoreReport& report, const std::string& movedAside) {
    const std::string where = request.destination ? request.destination->string() : report.destinationPath;
    log(VaelLogLevel::info, "restore",
        fmt::format("Restored {} files of \"{}\" from {} to {}{}", report.regularFilesRestored(), plan.name, report.snapshotID,
                    request.destination ? where : "their original location",
                    report.isPartial() ? " (partial)" : ""));
    for (const std::string& note : report.bitsLeftOff) log(VaelLogLevel::warn, "restore", note);
    // Collects the paths for the toast; the reason for each goes only to the log, in English.
    std::vector<std::string> missing;
    for (const UnrestoredFile& file : report.unrestoredFiles) {
        log(VaelLogLevel::error, "restore",
            fmt::format("Could not restore {}: {}", file.relativePath, file.error.localizedDescription(VaelLanguage::en)));
        missing.push_back(file.relativePath);
    }
    for (const std::string& warning : report.warnings) log(VaelLogLevel::warn, "restore", warning);
    const std::string bytes = VaelByteFormatter::format(report.bytesRestored, language_);
    // Made once for the English half of the three messages below. The Turkish halves put the bare
    // number into their own wording.
    const std::string verifiedFiles =
        vaelCount(report.regularFilesRestored(), {"verified file", "verified files", ""}, VaelLanguage::en);
    if (!report.isPartial()) {
        // movedAside belongs to the second branch only. For a chosen folder runRestore sets no
        // onSetAside handler, so there is nothing to add.
        showToast(request.destination ? text(fmt::format("Restored {} ({}).", verifiedFiles, bytes),
                                             fmt::format("{} dosya SHA-256 doğrulamasıyla geri yüklendi ({}).",
                                                         report.regularFilesRestored(), bytes))
                                      : text(fmt::format("Restored {} to original location.", verifiedFiles),
                                             fmt::format("{} doğrulanmış dosya orijinal konumuna geri yüklendi.",
                                                         report.regularFilesRestored())) +
                                            movedAside,
                  false);
        return;
    }
    // From here on the restore was partial. The parts are appended in turn, each with its own
    // leading space, for example "Restored 7 verified files. 2 could not be restored (damaged in
    // the vault): a, b. See the log."
    std::string message = text(fmt::format("Restored {}.", verifiedFiles),
                               fmt::format("{} doğrulanmış dosya geri yüklendi.", report.regularFilesRestored()));
    if (!missing.empty()) {
        const std::string named = firstNames(missing, language_);
        message += text(fmt::format(" {} could not be restored (damaged in the vault): {}.", missing.size(), named),
                        fmt::format(" {} dosya geri yüklenemedi (kasada hasarlı): {}.", missing.size(), named));
    }
    // Each warning is counted as one item that was not restored, apart from the damaged files
    // above.
    if (!report.warnings.empty())
        message += text(fmt::format(" {} not restored.",
                                    vaelCount(std::int64_t(report.warnings.size()), {"item was", "items were", ""}, VaelLanguage::en)),
                        fmt::format(" {} öğe geri yüklenmedi.", report.warnings.size()));
    // Flagged like a failure although files did come back, because something is missing and the
    // log has to be read.
    showToast(message + movedAside + text(" See the log.", " Günlüğe bakın."), true);
}

// Holds the slot from here to the closing hop. A request without a destination means the original
// location, and only then are replaced items set aside. listed is the snapshot as the caller
// already knows it; without it the vault's own list is read.
void BackupStudioViewModel::runRestore(const BackupPlan& plan, PlanOperations::RestoreRequest request,
                                       std::optional<SnapshotSummary> listed, Completion done) {
    std::stop_source stop;
    const auto token =
        beginOperation(StudioOperationKind::restore, plan.id, plan.name, plan.name, BackupPhase::restoring, stop);
    if (!token) {
        showBusyToast();
        if (done) done();
        return;
    }
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()),
             clock = services_.clock, trash = services_.moveToTrash, plan, request = std::move(request),
             listed = std::move(listed),
             stop = stop.get_token(), token = *token, language = language_, done = std::move(done)](std::stop_token) {
        std::optional<RestoreReport> report;
        std::optional<std::string> failure;
        bool stopped = false;
        // Declared outside the try, so that the items already moved are still known when the
        // restore stops or fails halfway.
        SetAsideItems setAside;
        LiveProgressHop progress(*clock, [&hop, token](const BackupProgressUpdate& update) {
            hop([update, token](BackupStudioViewModel& vm) { vm.applyProgress(token, update); });
        });
        try {
            // Holds just the plan at first; one of the two branches below fills in the rest.
            OpenedPlanVault vault{plan, {}, {}, {}, {}, {}};
            if (listed) {
                vault.prepared = prepareVault(plan, *store, *opener);
                vault.vault = VaultAccess::openVault(vault.backend(), vault.prepared.passphrase);
                // The list is this one entry, so the restore can find the snapshot without the
                // vault's list being read, and also when the entry is not the plan's own.
                vault.snapshots = {*listed};
            } else {
                // The manifest restored is decoded once, while the list is made.
                vault = openPlanVault(plan, *store, *opener, request.snapshotID);
            }
            // Its progress keeps the studio's time, as the hop that carries it does.
            RestoreEnvironment environment;
            environment.clock = clock;
            // Back in the original place, what the restore replaces is moved aside, never
            // destroyed: to the trash, or left beside the restored item under its "(replaced n)"
            // name where the trash refuses it.
            if (!request.destination)
                environment.onSetAside = [&setAside, &trash](const std::filesystem::path& replaced,
                                                            const std::filesystem::path& aside) {
                    // The item already lies at its aside path when the trash is tried. The
                    // exception ends here, so a trash that refuses an item does not fail the
                    // restore.
                    try {
                        trash(aside);
                        // The two lists hold different paths on purpose: a trashed item is named
                        // by the place it was replaced in, as nothing is left at the aside path,
                        // and one kept beside by the name it can now be found under.
                        setAside.trashed.push_back(replaced);
                    } catch (const std::exception&) {
                        setAside.keptBeside.push_back(aside);
                    }
                };
            report = PlanOperations::restore(
                vault, *store, request, [&progress](const BackupProgressUpdate& update) { progress.offer(update); },
                stop, environment);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
            stopped = isOperationStop(error);
        }
        // Comes after the catch as well, so the last progress is sent before the closing hop
        // whether the restore succeeded or not.
        progress.flush();
        hop([report, failure, stopped, setAside = std::move(setAside), plan, request, token,
             done](BackupStudioViewModel& vm) {
            // The restore's history record, and any damage it met, are in the store by now.
            vm.history_ = vm.store().loadHistory();
            // Done ahead of the branches below, so a stopped or failed restore brings the history
            // and the known damage up to date too.
            vm.reloadVaultDamage();
            const std::string movedAside = vm.reportSetAside(setAside);
            if (stopped) {
                vm.reportStopped();
            } else if (failure) {
                vm.log(VaelLogLevel::error, "restore", "Restore failed: " + *failure);
                // The set-aside sentences follow the error, because the restore may have replaced
                // items in the original place before it failed.
                vm.showToast(*failure + movedAside, true);
            } else {
                // Neither stopped nor failed means that the restore returned, so report holds a
                // value from here on.
                vm.lastRestoreReport_ = report;
                vm.changed();
                vm.reportRestore(plan, request, *report, movedAside);
                // Only a chosen folder is opened; a restore to the original location has no single
                // folder in its request.
                if (request.destination) vm.services_.revealFolder(request.destination->string());
            }
            // Given back after history, damage and report are in place, so whatever done starts
            // next finds them current.
            vm.endOperation(token);
            if (done) done();
        });
    });
}

// Compares before it assigns, so damage that has not changed sends no changed() signal. Called
// after a restore and after a finished verification.
void BackupStudioViewModel::reloadVaultDamage() {
    std::vector<KnownVaultDamage> damage = store().loadVaultDamage();
    if (damage == vaultDamage_) return;
    vaultDamage_ = std::move(damage);
    changed();
}

// Asks for a folder and restores into it. The destination is set in each request made here, so
// this path does not write to the original location and sets nothing aside.
void BackupStudioViewModel::restoreSnapshot(const std::string& snapshotID, const BackupPlan& plan,
                                            const std::optional<std::vector<std::string>>& selectedRelativePaths,
                                            RestoreConflictPolicy conflictPolicy, Completion done) {
    const std::optional<std::string> folder = choosePath(StudioFilePanel{
        StudioFilePanel::Kind::openFolder,
        text("Choose a destination folder for SHA-256 verified restore.",
             "SHA-256 doğrulamalı geri yükleme için hedef klasör seçin."),
        text("Restore Here", "Buraya Geri Yükle"), {}, {}});
    // A closed panel and an empty path both count as a cancel. An empty path must not pass, or it
    // would go into the request as a destination that names no folder.
    if (!folder || folder->empty()) {
        if (done) done();
        return;
    }
    // The snapshot as the plan's list shows it, which in a vault several plans share may be
    // another plan's: restoring it into a folder of the user's choice puts nothing in its place.
    std::optional<SnapshotSummary> listed;
    // Searched in the list as it is after the panel has closed. If the id is no longer there,
    // listed stays empty and runRestore goes by the vault's own list.
    if (const auto shown = std::find_if(snapshots_.begin(), snapshots_.end(),
                                        [&](const SnapshotSummary& s) { return s.id == snapshotID; });
        shown != snapshots_.end())
        listed = *shown;
    runRestore(plan, {snapshotID, selectedRelativePaths, std::filesystem::path(*folder), conflictPolicy},
               std::move(listed), std::move(done));
}

// Checks the plan's vault in a slot of the audit kind. deep is passed on to verify and also picks
// the wording of the result. A plan that refuseForMirror turns away ends here, before a slot is
// asked for.
void BackupStudioViewModel::runIntegrityVerification(const BackupPlan& plan, bool deep, Completion done) {
    if (refuseForMirror(plan)) {
        if (done) done();
        return;
    }
    // work runs on the worker after this call has returned, so it owns copies of what it uses and
    // does not capture this. The finish callback below may do so, as it runs after the hop.
    std::function<IntegrityVerifyReport(BackupRepositoryBackend&, const BackupVaultSessionKey*,
                                        const BackupProgressHandler&, std::stop_token)>
        work = [plan, deep, clock = services_.clock, store = services_.store](BackupRepositoryBackend& backend,
                                                     const BackupVaultSessionKey* key,
                                                     const BackupProgressHandler& onProgress, std::stop_token stop) {
            return PlanOperations::verify(plan, *store, backend, key, deep, *clock, onProgress, stop);
        };
    runVaultOperation<IntegrityVerifyReport>(
        plan, BackupPhase::verifying, std::move(work),
        [this, plan, deep](std::optional<IntegrityVerifyReport> report, std::optional<std::string> error) -> FollowUp {
            const std::string check =
                fmt::format("{} of \"{}\"", deep ? "Deep cryptographic audit" : "Fast structural check", plan.name);
            // No report means that error is set. A stop does not come this way: runVaultOperation
            // reports it and skips finish.
            if (!report) {
                log(VaelLogLevel::error, "verify", check + " failed: " + *error);
                showToast(*error, true);
                return {};
            }
            // Stored before the verdict, so a report with findings is kept just like a healthy
            // one.
            lastVerifyReport_.set(plan.id, *report);
            changed();
            // verify was given the store, and damage it recorded there has to be read back before
            // it can show.
            reloadVaultDamage();
            const std::size_t missing = report->missingChunkIDs.size();
            const std::size_t corrupted = report->corruptedChunkIDs.size();
            const std::string seconds = durationSecondsText(report->durationSeconds);
            // A check that found damage is a result and not a failed check. The log gets the four
            // counts, while the toast names the missing and corrupted chunks and adds the next
            // step, which depends on whether the plan has a secondary destination.
            if (!report->isHealthy()) {
                log(VaelLogLevel::error, "verify",
                    fmt::format("{} found integrity errors: {} missing, {} corrupted, {} unreadable chunks, {} "
                                "unreadable snapshots ({})",
                                check, missing, corrupted, report->unreadableChunkIDs.size(),
                                report->unreadableSnapshotIDs.size(), seconds));
                showToast(text(fmt::format("Integrity issues detected: {} missing, {} corrupted.", missing, corrupted),
                               fmt::format("Bütünlük sorunu bulundu: {} eksik, {} bozuk blok.", missing, corrupted)) +
                              " " + damagedVaultNextStep(plan.secondaryDestination.has_value(), language_),
                          true);
                return {};
            }
            // Only the deep pass may say that chunks were decrypted and re-hashed. The log line of
            // the fast one claims no more than that they are present.
            if (deep) {
                log(VaelLogLevel::info, "verify",
                    fmt::format("{}: {} chunks decrypted and re-hashed across {} snapshots, all healthy ({})", check,
                                report->uniqueChunksChecked, report->snapshotsChecked, seconds));
                showToast(text(fmt::format("100% Healthy: {} verified across {}.",
                                           vaelCount(report->uniqueChunksChecked, studio::chunks, VaelLanguage::en),
                                           vaelCount(report->snapshotsChecked, studio::snapshots, VaelLanguage::en)),
                               fmt::format("%100 Sağlıklı: {} anlık görüntüde {} blok doğrulandı.",
                                           report->snapshotsChecked, report->uniqueChunksChecked)),
                          false);
            } else {
                log(VaelLogLevel::info, "verify",
                    fmt::format("{}: all {} snapshots and {} chunks present ({})", check, report->snapshotsChecked,
                                report->uniqueChunksChecked, seconds));
                showToast(healthyVerifyVerdict(*report, language_) + ".", false);
            }
            return {};
        },
        std::move(done));
}

namespace {

using Pruned = std::pair<RetentionPrunePlan, RetentionPruneResult>;

}  // namespace

// A preview goes straight to runPrune. A real prune first plans in a slot of its own, gives it
// back, asks, and then has runPrune take a new one. Another operation may come in between, so
// runPrune plans again and works from the vault as it is by then.
void BackupStudioViewModel::previewOrRunPrune(const BackupPlan& plan, bool dryRun, Completion done) {
    if (refuseForMirror(plan)) {
        if (done) done();
        return;
    }
    if (dryRun) return runPrune(plan, true, std::move(done));
    // Deleting asks first, naming what the policy removes now; the question waits with the slot
    // given back, so nothing claims a prune is running while nobody has agreed to one.
    auto finished = std::make_shared<Completion>(std::move(done));
    std::function<RetentionPrunePlan(BackupRepositoryBackend&, const BackupVaultSessionKey*,
                                     const BackupProgressHandler&, std::stop_token)>
        work = [plan, clock = services_.clock](BackupRepositoryBackend& backend, const BackupVaultSessionKey* key,
                                               const BackupProgressHandler&, std::stop_token) {
            return RetentionPruner::planPrune(backend, key, plan.retention, {.clock = clock, .planID = plan.id});
        };
    runVaultOperation<RetentionPrunePlan>(
        plan, BackupPhase::pruning, std::move(work),
        [this, plan, finished](std::optional<RetentionPrunePlan> planned,
                               std::optional<std::string> error) -> FollowUp {
            // A failed plan ends here without a question. The empty follow-up releases the slot,
            // and the last argument of runVaultOperation then calls done.
            if (!planned) {
                log(VaelLogLevel::error, "prune", fmt::format("Prune of \"{}\" failed: {}", plan.name, *error));
                showToast(*error, true);
                return {};
            }
            // Returned as a follow-up and not asked on the spot, because only a follow-up decides
            // for itself when the slot is released.
            return [this, plan, planned = std::move(*planned), finished](Completion release) {
                // done is taken out of the shared holder before release runs. release also calls
                // the last argument of runVaultOperation, which would find done there and call it
                // before the user has answered; after the exchange it finds nothing.
                Completion done = std::exchange(*finished, {});
                // Has to come before runPrune, which asks for a slot itself and would be turned
                // away as busy while this one is held.
                release();
                if (!confirmPrune(plan, planned)) {
                    if (done) done();
                    return;
                }
                runPrune(plan, false, std::move(done));
            };
        },
        [finished] {
            // done is still in the holder when the slot was refused or the planning failed or was
            // stopped, and it is called here. Once the follow-up has run, the holder is empty and
            // this does nothing.
            if (*finished) (*finished)();
        });
}

// True means go ahead, also when there is nothing to remove: runPrune then still runs and reports
// its result. Either kind of find is enough for the question, so 0 snapshots and 12 orphan chunks
// still bring up the alert.
bool BackupStudioViewModel::confirmPrune(const BackupPlan& plan, const RetentionPrunePlan& planned) {
    const std::size_t snapshots = planned.removeSnapshotIDs.size();
    // Nothing would be deleted: there is nothing to agree to.
    if (snapshots == 0 && planned.orphanChunkIDs.empty()) return true;
    // The chunks are not counted here: which of them are old enough to go is settled only when
    // the prune runs.
    const std::string quotedName = shownPlanName(plan.name);
    StudioAlert alert{
        StudioAlert::Style::warning,
        text("Prune " + quotedName + " and Reclaim Space?", quotedName + " temizlenip alan kazanılsın mı?"),
        text(fmt::format("{} expired by the retention policy {} deleted, with the chunks no kept snapshot uses. "
                         "Deleted snapshots cannot be restored.",
                         vaelCount(std::int64_t(snapshots), studio::snapshots, VaelLanguage::en),
                         snapshots == 1 ? "is" : "are"),
             fmt::format("Saklama politikasının süresi dolan {} anlık görüntüsü, kalan görüntülerin kullanmadığı "
                         "bloklarla birlikte silinecek. Silinen görüntüler geri yüklenemez.",
                         snapshots)),
        {text("Prune & Reclaim Space", "Temizle & Alan Kazan"), text("Cancel", "Vazgeç")}};
    // Cancel is the default, and only index 0 counts as consent.
    alert.defaultButton = 1;
    return runAlert(alert) == 0u;
}

// Plans and executes within one slot, for the preview as well as for the real prune. Both results
// come back together: a preview is told from the plan's figures, a real prune from what was
// removed.
void BackupStudioViewModel::runPrune(const BackupPlan& plan, bool dryRun, Completion done) {
    std::function<Pruned(BackupRepositoryBackend&, const BackupVaultSessionKey*, const BackupProgressHandler&,
                         std::stop_token)>
        work = [plan, dryRun, clock = services_.clock](BackupRepositoryBackend& backend,
                                                       const BackupVaultSessionKey* key,
                                                       const BackupProgressHandler& onProgress, std::stop_token stop) {
            // Only this plan's snapshots are thinned; another plan sharing the vault keeps its own.
            const RetentionPruner::PruneContext context{.clock = clock, .planID = plan.id, .planName = plan.name};
            // The preview's reading is the first half of the bar, the prune itself the second.
            RetentionPrunePlan prunePlan =
                RetentionPruner::planPrune(backend, key, plan.retention, context, progressStage(onProgress, 0, 0.5));
            // Called for a preview too, with dryRun set, so both halves of the pair are filled in
            // either way.
            RetentionPruneResult result = RetentionPruner::executePrune(backend, key, plan.retention, dryRun, stop,
                                                                        context, progressStage(onProgress, 0.5, 1));
            return Pruned{std::move(prunePlan), std::move(result)};
        };
    runVaultOperation<Pruned>(
        plan, BackupPhase::pruning, std::move(work),
        [this, plan, dryRun](std::optional<Pruned> pruned, std::optional<std::string> error) -> FollowUp {
            if (!pruned) {
                log(VaelLogLevel::error, "prune",
                    fmt::format("{} of \"{}\" failed: {}", dryRun ? "Prune preview" : "Prune", plan.name, *error));
                showToast(*error, true);
                return {};
            }
            // These names refer to parts of pruned and end with this call. The follow-up returned
            // below therefore captures its own copy of the plan and none of them.
            const auto& [prunePlan, result] = *pruned;
            // A preview's figures are shown until something changes them; a prune that deleted
            // has made them history, and its completion line says what it removed.
            if (dryRun) {
                lastPrunePlan_.set(plan.id, prunePlan);
                // The policy is kept with the preview, so its figures can be matched to the
                // retention settings they were worked out from.
                lastPrunePolicy_ = plan.retention;
            } else {
                lastPrunePlan_.reset();
            }
            lastPruneResult_.set(plan.id, result);
            changed();
            if (dryRun) {
                // The size is formatted twice: here for the log, without the user's language, and
                // below for the toast, with it.
                const std::string bytes = VaelByteFormatter::format(prunePlan.reclaimableBytes);
                log(VaelLogLevel::info, "prune",
                    fmt::format("Prune preview for \"{}\": {} old snapshots & {} orphan chunks ({})", plan.name,
                                prunePlan.removeSnapshotIDs.size(), prunePlan.orphanChunkIDs.size(), bytes));
                const std::string shown = VaelByteFormatter::format(prunePlan.reclaimableBytes, language_);
                showToast(text(fmt::format("Prune Preview: {} old snapshots & {} orphan chunks ({}).",
                                           prunePlan.removeSnapshotIDs.size(), prunePlan.orphanChunkIDs.size(), shown),
                               fmt::format("Temizlik Önizleme: {} eski görüntü & {} yetim blok ({}).",
                                           prunePlan.removeSnapshotIDs.size(), prunePlan.orphanChunkIDs.size(), shown)),
                          false);
                // A preview leaves the snapshot list as it is, so no reload follows and the slot
                // is released at once.
                return {};
            }
            // Earlier reports on this vault may speak of snapshots or chunks that are now gone. A
            // prune that removed neither leaves them standing.
            if (result.removedSnapshots > 0 || result.removedOrphanChunks > 0) forgetVaultReports(plan.id);
            const std::string bytes = VaelByteFormatter::format(result.reclaimedBytes);
            log(VaelLogLevel::info, "prune",
                fmt::format("Pruned \"{}\": removed {} snapshots & {} orphan chunks, reclaiming {}", plan.name,
                            result.removedSnapshots, result.removedOrphanChunks, bytes));
            // Unfinished uploads are told in the log only; they have no part in the toast, nor in
            // the decision above to forget reports.
            if (result.removedUnfinishedUploads > 0)
                log(VaelLogLevel::info, "prune",
                    fmt::format("Pruned \"{}\": removed {} unfinished uploads left by an interrupted run", plan.name,
                                result.removedUnfinishedUploads));
            const std::string shown = VaelByteFormatter::format(result.reclaimedBytes, language_);
            showToast(text(fmt::format("Reclaimed {}: {}, {}.", shown,
                                       vaelCount(result.removedSnapshots, studio::snapshots, VaelLanguage::en),
                                       vaelCount(result.removedOrphanChunks, studio::chunks, VaelLanguage::en)),
                           fmt::format("{} geri kazanıldı: {} görüntü, {} blok.", shown, result.removedSnapshots,
                                       result.removedOrphanChunks)),
                      false);
            // The snapshot list is reloaded before the slot is given back.
            return [this, plan](Completion release) { loadSnapshotsForPlan(plan, std::move(release)); };
        },
        std::move(done));
}

// Without a dialogs service the answer is empty, just as for a cancelled panel, and
// restoreSnapshot then ends without restoring.
std::optional<std::string> BackupStudioViewModel::choosePath(const StudioFilePanel& panel) {
    return services_.dialogs ? services_.dialogs->choosePath(panel) : std::nullopt;
}

}  // namespace vael
