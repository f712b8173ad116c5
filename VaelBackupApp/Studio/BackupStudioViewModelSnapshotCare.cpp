// The destination test and the actions on single snapshots of a plan's vault: pin and unpin,
// delete, the in-memory file preview and the restore to the original location.
//
// Every action opens the plan's vault on a worker the way the programs always do: the plan's
// passphrase and remote secret from the secret store, the store from the opener of the last disk
// scan, then the configuration, unlocked. What fails is shown in a toast with the library's text,
// and the published state stays as it was.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruner.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/BackupDestinationTest.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupApp/Studio/TimeTravelState.hpp"
#include "VaelBackupApp/Studio/StudioDialogs.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"

#include <fmt/format.h>

namespace vael {

namespace {

// The plan's vault, opened with its stored secrets and unlocked.
struct MaintenanceVault {
    // Declared before the vault, and so destroyed after it: the backend outlasts what was opened
    // on it.
    PreparedVault prepared;
    OpenedVault vault;

    // Lends a reference to what `prepared` owns. The struct has to stay alive for as long as the
    // backend is in use, which is why callers keep it in a local variable for the whole operation.
    BackupRepositoryBackend& backend() const { return *prepared.backend; }
    const BackupVaultSessionKey* key() const { return vault.key(); }
};

MaintenanceVault openMaintenanceVault(const BackupPlan& plan, const BackupConfigStore& store,
                                      const RepositoryOpener& opener) {
    // The vault starts empty because opening it needs the backend and the passphrase that
    // prepareVault supplies. An exception from either step goes to the caller, which turns it into
    // a toast.
    MaintenanceVault opened{prepareVault(plan, store, opener), {}};
    opened.vault = VaultAccess::openVault(opened.backend(), opened.prepared.passphrase);
    return opened;
}

// The folder of a vault on a mounted file system, whose free space the test reports.
std::optional<std::filesystem::path> localVaultFolder(const BackupDestinationConfig& destination) {
    switch (destination.kind) {
    case BackupDestinationKind::localFolder: return platform::expandTilde(destination.localPath);
    case BackupDestinationKind::externalDrive: {
        // A drive without a path has no folder to report on, so the test does without one.
        if (destination.localPath.empty()) return std::nullopt;
        std::filesystem::path folder = destination.localPath;
        // Leading slashes must go, because appending an absolute path replaces the left side:
        // "/media/disk" with "/vault" would become "/vault". Stripped, it becomes
        // "/media/disk/vault".
        std::string_view subpath = destination.volumeSubpath;
        while (!subpath.empty() && subpath.front() == '/') subpath.remove_prefix(1);
        if (!subpath.empty()) folder /= std::string(subpath);
        return folder;
    }
    default: return std::nullopt;
    }
}

// The destination test with `secret`, through the opener of the last disk scan.
BackupDestinationTestReport testPlanDestination(const BackupPlan& plan, const std::optional<std::string>& secret,
                                                const RepositoryOpener& opener) {
    // Tells the test how to open a destination. The captures by reference hold because the test is
    // called below, while this function's arguments are still alive.
    const BackupDestinationTest::BackendResolver resolve =
        [&](const BackupDestinationConfig& destination, const Uuid&, const std::string&,
            const std::optional<std::string>& remoteSecret, const std::optional<std::vector<DiskVolumeInfo>>&) {
            // The opener works on a whole plan, so the destination under test is put into a copy
            // and the caller's plan stays as it is.
            BackupPlan target = plan;
            target.destination = destination;
            return BackupDestinationTest::ResolvedDestination{opener.open(target, remoteSecret),
                                                              localVaultFolder(destination)};
        };
    return BackupDestinationTest::testDestinationConnection(plan, secret, std::nullopt, resolve);
}

}  // namespace

// The destination test.

void BackupStudioViewModel::checkDestination(const BackupPlan& plan, const std::string& typedRemoteSecret,
                                             DestinationCheckCompletion done) {
    // What the worker needs is captured by value, and the opener is fetched here, before the work
    // leaves the caller's thread. The result comes back through `hop`, where `done` is called.
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             typed = text::trimmed(typedRemoteSecret), language = language_,
             done = std::move(done)](std::stop_token) {
        std::optional<std::string> problem;
        try {
            // A field left blank, or holding only spaces, counts as nothing typed. The stored
            // secret is then used for a remote destination, so an existing plan can be checked
            // without entering its key again.
            std::optional<std::string> secret = typed.empty() ? std::nullopt : std::optional(typed);
            if (!secret && isRemote(plan.destination.kind)) secret = store->loadRemoteSecret(plan.id);
            // The report is not needed here: returning without an exception is the success, and
            // `problem` then stays empty for `done`.
            testPlanDestination(plan, secret, *opener);
        } catch (const std::exception& error) {
            problem = localizedDescription(error, language);
        }
        hop([problem, done](BackupStudioViewModel&) {
            if (done) done(problem);
        });
    });
}

void BackupStudioViewModel::testConnection(const BackupPlan& plan,
                                           const std::optional<std::string>& overrideRemoteSecret, Completion done) {
    // The message of an earlier test is cleared before the new one starts, so an old result is not
    // shown while this one runs.
    lastConnectionTestMessage_.reset();
    changed();
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             overrideRemoteSecret, language = language_, done = std::move(done)](std::stop_token) {
        std::optional<std::string> summary;
        std::optional<std::string> failure;
        std::optional<BackupError::HostKeyChange> hostKeyChange;
        try {
            // The stored secret is the starting value, and a non-empty override replaces it. An
            // empty override counts as none and does not blank out the stored one.
            std::optional<std::string> secret =
                isRemote(plan.destination.kind) ? store->loadRemoteSecret(plan.id) : std::nullopt;
            if (overrideRemoteSecret && !overrideRemoteSecret->empty()) secret = overrideRemoteSecret;
            summary = testPlanDestination(plan, secret, *opener).summary;
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
            // A changed host key is kept apart from the error text, because it calls for a
            // question to the user and not just a message.
            if (const auto* backupError = dynamic_cast<const BackupError*>(&error); backupError && backupError->hostKeyChange())
                hostKeyChange = *backupError->hostKeyChange();
        }
        hop([plan, summary, failure, hostKeyChange, done](BackupStudioViewModel& vm) {
            // The key change is set only in the handler that has already set `failure`, so the
            // text can be dereferenced here without a test.
            if (hostKeyChange) {
                vm.lastConnectionTestMessage_ = *failure;
                vm.changed();
                vm.showToast(*failure, true);
                // `done` is handed on with the question, and the return skips the call at the end,
                // so it is not called here as well.
                return vm.offerToTrustHostKey(plan, *hostKeyChange, done);
            }
            if (summary) {
                vm.lastConnectionTestMessage_ = *summary;
                vm.changed();
                vm.showToast("✅ " + *summary, false);
            } else {
                // Without a summary there is a failure: the worker sets one or the other,
                // depending on whether the test threw.
                vm.lastConnectionTestMessage_ = *failure;
                vm.changed();
                vm.showToast(*failure, true);
            }
            if (done) done();
        });
    });
}

// Pin and unpin.

void BackupStudioViewModel::togglePinSnapshot(const SnapshotSummary& snapshot, const BackupPlan& plan,
                                              const std::optional<std::string>& note, Completion done) {
    // The wanted state is fixed when the user acts, and the worker sets that state rather than
    // flipping whatever it finds in the vault.
    const bool pin = !snapshot.isPinned;
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             id = snapshot.id, pin, note, language = language_, done = std::move(done)](std::stop_token) {
        std::optional<BackupSnapshotManifest> updated;
        std::optional<std::string> failure;
        try {
            const MaintenanceVault opened = openMaintenanceVault(plan, *store, *opener);
            updated = RetentionPruner::updateSnapshotPin(id, pin, note, opened.backend(), opened.key());
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([updated = std::move(updated), failure, pin, done](BackupStudioViewModel& vm) {
            if (failure) {
                vm.showToast(*failure, true);
            } else {
                // Only the pin and the note change; the rest of the entry is the manifest's already.
                for (SnapshotSummary& entry : vm.snapshots_) {
                    // The list may have been replaced while the worker ran, so the entry is looked
                    // up again by id. If it is gone, nothing is altered and the toast still
                    // confirms the pin.
                    if (entry.id != updated->id) continue;
                    entry.isPinned = updated->isPinned;
                    entry.note = updated->note;
                    vm.changed();
                    break;
                }
                vm.showToast(pin ? vm.text("Snapshot pinned (protected from GFS pruning).",
                                           "Anlık görüntü sabitlendi (GFS temizliğinden korunur).")
                                 : vm.text("Snapshot unpinned.", "Anlık görüntü sabitlemesi kaldırıldı."),
                             false);
            }
            // Called after success and failure alike, so a caller waiting on it is released in
            // both cases.
            if (done) done();
        });
    });
}

// Delete one snapshot.

void BackupStudioViewModel::deleteSingleSnapshot(const SnapshotSummary& snapshot, const BackupPlan& plan,
                                                 Completion done) {
    // Serves the early returns only. It refers to the parameter `done`, which is moved into the
    // worker further down, so it must not be called after that.
    const auto finished = [&done] {
        if (done) done();
    };
    // Refused before the question is asked: a pinned snapshot has to be unpinned in a step of its
    // own.
    if (snapshot.isPinned) {
        showToast(text("Unpin this milestone snapshot before deleting it.",
                       "Silmeden önce bu anlık görüntünün sabitlemesini kaldırın."),
                  true);
        return finished();
    }
    const StudioAlert alert{
        StudioAlert::Style::warning,
        text("Delete Snapshot " + snapshot.id + "?", snapshot.id + " Anlık Görüntüsü Silinsin mi?"),
        text("This removes the snapshot manifest and sweeps any exclusive orphan chunks. Other snapshots sharing "
             "blocks remain completely intact.",
             "Bu işlem anlık görüntü manifestosunu siler ve yalnızca ona ait yetim blokları temizler. Ortak blokları "
             "kullanan diğer görüntüler etkilenmez."),
        {text("Delete Snapshot", "Görüntüyü Sil"), text("Cancel", "Vazgeç")}};
    // The answer is an optional, so an alert closed without a choice also differs from 0 and
    // counts as a cancel. Only the first button deletes.
    if (runAlert(alert) != 0u) return finished();

    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             id = snapshot.id, language = language_, done = std::move(done)](std::stop_token) {
        std::optional<RetentionPruneResult> result;
        std::optional<std::string> failure;
        try {
            const MaintenanceVault opened = openMaintenanceVault(plan, *store, *opener);
            result = RetentionPruner::deleteSingleSnapshot(id, opened.backend(), opened.key());
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([result, failure, plan, done](BackupStudioViewModel& vm) {
            if (failure) {
                vm.showToast(*failure, true);
                // The list and the reports stay untouched after a failure; `done` is called here
                // because no reload will do it.
                if (done) done();
                return;
            }
            const std::string bytes = VaelByteFormatter::format(result->reclaimedBytes, vm.language());
            vm.showToast(vm.text(fmt::format("Deleted snapshot & reclaimed {}: {}.", bytes,
                                             vaelCount(result->removedOrphanChunks, studio::chunks, VaelLanguage::en)),
                                 fmt::format("Görüntü silindi ve {} geri kazanıldı: {} blok.", bytes,
                                             result->removedOrphanChunks)),
                         false);
            // What was reported about the vault before the deletion no longer describes it, so it
            // is dropped before the snapshots are loaded again.
            vm.forgetVaultReports(plan.id);
            // `done` goes along with the reload and is not called here, so the caller hears back
            // from the load and not before it.
            vm.loadSnapshotsForPlan(plan, done);
        });
    });
}

// The file preview.

void BackupStudioViewModel::dismissFilePreview() {
    // Record and payload are cleared together before the one notification, so observers do not see
    // a record without its payload.
    previewTargetRecord_.reset();
    previewPayload_.reset();
    changed();
}

void BackupStudioViewModel::previewFile(const BackupFileRecord& record, const BackupPlan& plan, Completion done) {
    // Set and published before the worker starts, so the wait is visible at once. The result
    // handler clears it after success and failure alike.
    isLoadingPreview_ = true;
    changed();
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan, record,
             language = language_, done = std::move(done)](std::stop_token stop) {
        // Shared so that the closures can be copied without copying the file's contents. It also
        // lets the payload be moved out at the end, which a plain captured value in a closure that
        // is not mutable would not allow.
        auto preview = std::make_shared<std::optional<SnapshotFilePreview>>();
        std::optional<std::string> failure;
        try {
            // The vault stays open in this variable until the preview is complete, because the
            // backend and the key are borrowed from it. The read is limited to studioPreviewBytes
            // and is given the stop token.
            const MaintenanceVault opened = openMaintenanceVault(plan, *store, *opener);
            *preview = RestoreEngine::previewFileInMemory(record, opened.backend(), opened.key(),
                                                          RestoreEngine::studioPreviewBytes, stop);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([preview, failure, record, done](BackupStudioViewModel& vm) {
            if (failure) {
                vm.showToast(*failure, true);
            } else {
                // The record opens the sheet, which shows the payload set right after it.
                vm.previewTargetRecord_ = record;
                // Both fields are set before changed() is called below, so observers meet the
                // record and its payload together.
                vm.previewPayload_ = std::move(*preview);
            }
            vm.isLoadingPreview_ = false;
            vm.changed();
            if (done) done();
        });
    });
}

// Restore to the original location.

void BackupStudioViewModel::restoreToOriginalLocation(const SnapshotSummary& snapshot, const BackupPlan& plan,
                                                      const std::vector<std::string>& selectedRelativePaths,
                                                      RestoreConflictPolicy conflictPolicy, Completion done) {
    // For the returns made before the worker starts; like its counterpart in deleteSingleSnapshot,
    // it must not be used once `done` has been moved.
    const auto finished = [&done] {
        if (done) done();
    };
    if (selectedRelativePaths.empty()) {
        showToast(text("Select at least one file to restore to its original path.",
                       "Orijinal konuma geri yüklemek için en az bir dosya seçin."),
                  true);
        return finished();
    }
    // Checked before the user is asked anything. The overwrite path checks again after its worker,
    // because another task may have started in between.
    if (isBusy()) {
        showBusyToast();
        return finished();
    }
    if (conflictPolicy != RestoreConflictPolicy::overwrite) {
        // The other policies need no look at the files, so the question is asked at once with an
        // empty conflict list. Any answer but the first button ends here.
        if (runAlert(restoreToOriginalQuestion(selectedRelativePaths.size(), conflictPolicy, {}, language_)) != 0u)
            return finished();
        return startRestoreToOriginal(snapshot.id, plan, selectedRelativePaths, conflictPolicy, std::move(done));
    }
    // What an overwrite would replace is looked at first, so the question can name the files
    // changed since the backup. The manifest the Time-Travel tab shows is used when it is this one.
    std::shared_ptr<const BackupSnapshotManifest> shown;
    // Both the plan and the snapshot id must match before the shown manifest is used. The shared
    // pointer keeps it alive for the worker even if the tab moves on to another snapshot.
    if (selectedPlanID_ == plan.id && selectedManifest_ && selectedManifest_->id == snapshot.id) shown = selectedManifest_;
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             id = snapshot.id, paths = selectedRelativePaths, shown, language = language_,
             done = std::move(done)](std::stop_token) {
        std::vector<RestoreConflict> conflicts;
        std::optional<std::string> failure;
        try {
            std::shared_ptr<const BackupSnapshotManifest> manifest = shown;
            if (!manifest) {
                // Without a shown manifest the vault has to be opened and the snapshot's manifest
                // read from it, so this path also needs the plan's secrets.
                const OpenedPlanVault vault = openPlanVault(plan, *store, *opener);
                snapshotWithID(vault.snapshots, id);
                manifest = std::make_shared<const BackupSnapshotManifest>(vault.openSnapshot(id));
            }
            // Compares the chosen files with what is now at their places; nothing is restored yet.
            // The resulting list is what the question names.
            conflicts = RestoreEngine::originalLocationConflicts(*manifest, paths);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([plan, id, paths, conflicts = std::move(conflicts), failure, done](BackupStudioViewModel& vm) {
            const auto finish = [&done] {
                if (done) done();
            };
            if (failure) {
                vm.showToast(*failure, true);
                return finish();
            }
            // Time has passed on the worker, so the earlier check no longer counts. A task begun
            // meanwhile ends this restore before the user is asked.
            if (vm.isBusy()) {
                vm.showBusyToast();
                return finish();
            }
            // Built in the result handler because it needs the conflicts. The number of chosen
            // files and the files that would be replaced are given separately: 10 chosen files may
            // include 2 conflicts.
            const StudioAlert question =
                restoreToOriginalQuestion(paths.size(), RestoreConflictPolicy::overwrite, conflicts, vm.language_);
            if (vm.runAlert(question) != 0u) return finish();
            vm.startRestoreToOriginal(id, plan, paths, RestoreConflictPolicy::overwrite, done);
        });
    });
}

// The common last step of both paths, called only after the user has agreed. `done` passes to
// runRestore, so neither path calls it after this point.
void BackupStudioViewModel::startRestoreToOriginal(const std::string& snapshotID, const BackupPlan& plan,
                                                   const std::vector<std::string>& selectedRelativePaths,
                                                   RestoreConflictPolicy conflictPolicy, Completion done) {
    // Only the plan's own snapshots: another plan's would put its files over this one's sources.
    // Timers run while the question is open: a backup may have begun meanwhile, and the slot refuses.
    runRestore(plan, {snapshotID, selectedRelativePaths, std::nullopt, conflictPolicy}, std::nullopt, std::move(done));
}

}  // namespace vael
