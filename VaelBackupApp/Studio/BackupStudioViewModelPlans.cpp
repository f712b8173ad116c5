// Plan editing, selection, the snapshot list of the selected plan and the diff between two of its
// snapshots.

#include "VaelBackupApp/Studio/BackupStudioSelectedVault.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/PlanDraft.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/PlanPassphraseCheck.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Mirror/MirrorDestinationRule.hpp"
#include "VaelBackupCore/Operations/BackupDemoVault.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace vael {

// What a snapshot load brings back from its worker thread. loadSnapshots fills it through a shared
// pointer and reads it again on the main thread. A vault plan fills snapshots and vault, a mirror
// plan the two safety net fields, so empty vault fields alone do not mean that the load failed:
// error tells that.
struct BackupStudioViewModel::LoadedSnapshots {
    std::vector<SnapshotSummary> snapshots;
    // Stays null for a mirror, for a destination that holds no vault yet and after a failed load.
    // recomputeCurrentDiff takes null as having nothing to compare.
    std::shared_ptr<SelectedVault> vault;
    std::optional<std::string> error;
    std::vector<MirrorSafetyNetRun> safetyNetRuns;
    std::optional<std::string> safetyNetDestination;
};

namespace {

// The secrets the editor may carry, in the order they are stored.
struct EditorSecret {
    std::string value;
    // The store method that writes this secret. saveEditedPlan also compares it to find the
    // passphrase, the one entry that is checked against the vault before it is stored.
    void (BackupConfigStore::*save)(std::string_view, const Uuid&);
    // The views here point at string literals, so a Failure may keep one after the list of secrets
    // is gone. Text built at run time needs a std::string instead.
    std::string_view category;
    std::string_view logPrefix;
    std::string_view nameEN;
    std::string_view nameTR;
};

}  // namespace

// Prepares a draft and opens the editor on it. The plan list is left alone: the draft's fresh id
// matches no listed plan, so saveEditedPlan later inserts it at the front. An external volume
// turns the draft into a plan for that drive; a drive named "Photos" gives the name "Photos
// Backup".
void BackupStudioViewModel::beginCreatingNewPlan(const std::optional<std::string>& prefillSourcePath,
                                                 const std::optional<DiskVolumeInfo>& prefillExternalVolume) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.name = prefillExternalVolume ? prefillExternalVolume->name + " Backup"
                                      : text("My Computer Vault", "Bilgisayar Yedek Kasam");
    if (prefillSourcePath) plan.sourcePaths = {*prefillSourcePath};
    plan.exclusionPresets = {SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise,
                             SmartExclusionPreset::browserAndAppCaches};
    plan.createdAt = services_.clock->now();
    plan.safetyNetKeepDays = BackupPlan::newPlanSafetyNetKeepDays;
    if (prefillExternalVolume) {
        const std::string computer = services_.computerName();
        plan.destination.kind = BackupDestinationKind::externalDrive;
        // A volume without a mount point leaves the path empty. The UUID and name stored below
        // describe the drive apart from where it is mounted.
        plan.destination.localPath = prefillExternalVolume->mountPoint.value_or("");
        plan.destination.volumeUUID = prefillExternalVolume->uuid;
        plan.destination.volumeName = prefillExternalVolume->name;
        // A folder per computer keeps machines that share one drive apart: a computer named "desk"
        // gets "VaelBackup/desk".
        plan.destination.volumeSubpath = "VaelBackup/" + computer;
        plan.schedule = BackupScheduleKind::onDriveConnect;
        plan.autoBackupOnDriveMount = true;
    }
    editingPlan_ = std::move(plan);
    // Secrets typed for an earlier draft must not reach this plan, since saveEditedPlan stores
    // whatever non-empty text it is given under the plan's id.
    editingPlanPassphrase_.clear();
    editingPlanRemoteSecret_.clear();
    editingPlanSecondarySecret_.clear();
    isPresentingPlanEditor_ = true;
    changed();
}

// Works on a copy, so edits stay out of the list until saveEditedPlan finds the plan by its id and
// replaces it. The secret fields start blank, and a field left blank keeps what the store already
// holds.
void BackupStudioViewModel::beginEditingPlan(const BackupPlan& plan) {
    editingPlan_ = plan;
    editingPlanPassphrase_.clear();
    editingPlanRemoteSecret_.clear();
    editingPlanSecondarySecret_.clear();
    isPresentingPlanEditor_ = true;
    changed();
}

// Returns the reason in the user's language, or nullopt when the destination is accepted. The rule
// concerns mirrors on local destinations; vault plans and remote destinations pass without a look
// at the disk.
std::optional<std::string> BackupStudioViewModel::mirrorDestinationRefusal(const BackupPlan& plan) const {
    if (plan.backupMode != BackupPlanMode::mirrorCloneSafetyNet || isRemote(plan.destination.kind)) return std::nullopt;
    std::optional<std::filesystem::path> located;
    try {
        // The opener finds where the destination is at this moment, which may differ from the path
        // stored in the plan. The rule gets both, and located stays empty when opening fails.
        located = services_.openerFor(mountedVolumes())->open(plan, std::nullopt)->localRootFolder();
    } catch (const std::exception&) {
        // A drive that is not there is judged at its stored place; the run judges it where it is found.
    }
    if (const std::optional<BackupError> refused = MirrorDestinationRule::refusalForPlan(plan, located))
        return refused->localizedDescription(language_);
    return std::nullopt;
}

// Saves in two stages. The plan goes into the list at once on the calling thread; the typed
// secrets are checked and stored on a worker, which then hops back to report failures and reload
// the snapshots. A refused mirror destination returns before anything is changed.
void BackupStudioViewModel::saveEditedPlan(BackupPlan plan, const std::string& passphrase,
                                           const std::string& remoteSecret, const std::string& secondarySecret) {
    // The editor stays open on the draft, for another destination.
    if (const std::optional<std::string> refused = mirrorDestinationRefusal(plan)) {
        runAlert({StudioAlert::Style::warning, text("Choose Another Mirror Destination", "Başka Bir Ayna Hedefi Seçin"),
                  *refused, {text("OK", "Tamam")}});
        return;
    }
    plan.name = text::trimmed(plan.name);
    if (plan.name.empty()) plan.name = text("Untitled Backup Plan", "İsimsiz Yedek Planı");
    // The result decides just whether the success message appears. Selecting the plan, closing the
    // editor and storing the secrets go ahead either way.
    const bool saved = changePlans([&](std::vector<BackupPlan>& plans) {
        const auto existing = std::find_if(plans.begin(), plans.end(), [&](const BackupPlan& p) { return p.id == plan.id; });
        if (existing != plans.end()) {
            // Has to run before the assignment below, which overwrites the listed plan that the
            // recorded facts are taken from.
            keepRecordedFacts(plan, *existing);
            *existing = plan;
        } else {
            plans.insert(plans.begin(), plan);
        }
    });
    selectedPlanID_ = plan.id;
    isPresentingPlanEditor_ = false;
    editingPlan_.reset();
    changed();
    if (onPlansUpdated) onPlansUpdated(plans_);
    log(VaelLogLevel::info, "plan",
        fmt::format("Saved backup plan \"{}\" ({})", plan.name, rawValue(plan.destination.kind)));
    if (saved)
        showToast(text("Saved plan " + shownPlanName(plan.name) + ".", shownPlanName(plan.name) + " planı kaydedildi."),
                  false);

    // The passphrase stands first, so when its turn comes a newly typed remote secret is not in
    // the store yet. That is why the typed remote secret is also handed to the worker separately.
    std::vector<EditorSecret> secrets{
        {text::trimmed(passphrase), &BackupConfigStore::saveVaultPassphrase, "crypto",
         "Secret store passphrase save failed: ", "the vault passphrase", "kasa parolası"},
        {text::trimmed(remoteSecret), &BackupConfigStore::saveRemoteSecret, "storage",
         "Secret store remote secret save failed: ", "the destination's secret", "hedefin gizli bilgisi"},
        {text::trimmed(secondarySecret), &BackupConfigStore::saveSecondaryRemoteSecret, "storage",
         "Secret store secondary secret save failed: ", "the secondary destination's secret",
         "ikincil hedefin gizli bilgisi"},
    };
    // A blank field means no change. Without this step an empty string would be written over a
    // stored secret. Text made of spaces alone counts as blank too, as the values are trimmed
    // above.
    std::erase_if(secrets, [](const EditorSecret& secret) { return secret.value.empty(); });
    // What the store holds is asked again once the secrets typed here are in it: an answer to an
    // earlier question would call them missing.
    ++secretsGeneration_;
    // The snapshot load reads the passphrase from the secret store, so it waits for the saves.
    offMain([hop = mainHop(), store = services_.store, secrets = std::move(secrets), plan, language = language_,
             opener = services_.openerFor(mountedVolumes()), typedRemoteSecret = text::trimmed(remoteSecret)](
                std::stop_token) {
        struct Failure {
            std::string_view category;
            std::string logMessage;
            std::string named;
        };
        std::vector<Failure> failures;
        // A passphrase that does not open the plan's existing vault would fail every later run.
        std::optional<std::string> refusedPassphrase;
        // One secret that fails does not stop the others: a refused passphrase skips to the next
        // entry, and a store error is collected while the loop goes on.
        for (const EditorSecret& secret : secrets) {
            if (secret.save == &BackupConfigStore::saveVaultPassphrase) {
                std::optional<std::string> vaultSecret;
                try {
                    // The check has to reach the vault with the credentials the plan will have
                    // after this save, so a secret typed now wins over the stored one.
                    vaultSecret = typedRemoteSecret.empty() ? store->loadRemoteSecret(plan.id)
                                                            : std::optional(typedRemoteSecret);
                } catch (const std::exception&) {
                    // Without its secret a remote vault cannot be reached; the check says so.
                }
                const TypedPassphraseCheck check = checkTypedPassphrase(plan, secret.value, vaultSecret, *opener, language);
                if (!check.store) {
                    refusedPassphrase = check.errorMessage;
                    continue;
                }
            }
            try {
                ((*store).*secret.save)(secret.value, plan.id);
            } catch (const std::exception& error) {
                // The same failure is worded twice: in English for the log and in the user's
                // language for the message on screen.
                const std::string_view name = language == VaelLanguage::tr ? secret.nameTR : secret.nameEN;
                failures.push_back({secret.category,
                                    std::string(secret.logPrefix) + localizedDescription(error, VaelLanguage::en),
                                    std::string(name) + " (" + localizedDescription(error, language) + ")"});
            }
        }
        hop([plan, failures = std::move(failures), refusedPassphrase](BackupStudioViewModel& vm) {
            if (refusedPassphrase) {
                vm.log(VaelLogLevel::warn, "crypto",
                       "Typed passphrase does not unlock the plan's existing vault; the stored one is kept");
                vm.showToast(*refusedPassphrase, true);
            }
            std::string named;
            for (const Failure& failure : failures) {
                vm.log(VaelLogLevel::warn, failure.category, failure.logMessage);
                // Several failures become one message, in the form "the vault passphrase (reason);
                // the destination's secret (reason)".
                named += (named.empty() ? "" : "; ") + failure.named;
            }
            // The plan is saved; what the store refused has to be typed again, so the user hears of it.
            if (!named.empty())
                vm.showToast(vm.text("Not kept in the secret store: ", "Gizli bilgi deposunda saklanamadı: ") + named,
                             true);
            // Both calls also run when no secret was typed or one was refused, because the saved
            // plan itself may point to another destination.
            vm.refreshMissingSecrets();
            vm.loadSnapshotsForPlan(plan);
        });
    });
}

// Takes the plan by value because the caller's reference may point into the list that the first
// step shrinks, while the id and name are still needed afterwards. It removes the plan and its
// secrets and leaves the backup files where they are.
void BackupStudioViewModel::deletePlan(BackupPlan plan) {
    changePlans([&](std::vector<BackupPlan>& plans) {
        std::erase_if(plans, [&](const BackupPlan& p) { return p.id == plan.id; });
    });
    if (onPlansUpdated) onPlansUpdated(plans_);
    // Keys still waiting to be shown live in memory, apart from the secret store, so they have to
    // be dropped here as well.
    unseenRecoveryKeys_.erase(plan.id);
    unseenRecoveryKeyPlans_.erase(plan.id);
    offMain([store = services_.store, id = plan.id](std::stop_token) { store->deleteAllSecrets(id); });
    // Removing another plan leaves the view as it is. Otherwise the first remaining plan becomes
    // the selected one, or none if the list is empty, and what was shown of the old vault is
    // cleared. A load still running for the removed plan is ignored on arrival, since its id no
    // longer matches the selection.
    if (selectedPlanID_ == plan.id) {
        selectedPlanID_ = plans_.empty() ? std::nullopt : std::optional<Uuid>(plans_.front().id);
        snapshots_.clear();
        selectedSnapshotID_.reset();
        currentSnapshotDiff_.reset();
        dropSelectedVault();
    }
    changed();
    log(VaelLogLevel::info, "plan",
        fmt::format("Deleted backup plan \"{}\" (repository files on disk preserved)", plan.name));
    showToast(text("Plan removed (stored backup data untouched).", "Plan kaldırıldı (diskteki yedek verileri korundu)."),
              false);
}

void BackupStudioViewModel::confirmAndDeletePlan(const BackupPlan& plan) {
    // A copy: the list may change while the question is open, and removal reads the plan after
    // taking it out of the list.
    const BackupPlan target = plan;
    const PlanRemovalConfirmation question = planRemovalConfirmation(target, language_);
    StudioAlert alert{
        StudioAlert::Style::warning, question.title, question.message, {question.removeTitle, question.cancelTitle}};
    // Button 0 removes and button 1 cancels, so the default answer keeps the plan. The comparison
    // below relies on this order of the titles.
    alert.defaultButton = 1;
    if (runAlert(alert) == 0u) deletePlan(target);
}

// Shows the recovery key once the user has proved to know the passphrase. The typed text is
// compared with the stored passphrase first, which needs no access to the vault; if that does not
// settle it, a worker tries to unlock the vault. The completion runs on each way out, including
// cancelling and failure.
void BackupStudioViewModel::revealRecoveryKey(const BackupPlan& plan, Completion done) {
    // Holds done by reference, so it may be used just up to the point where done is moved into the
    // worker's capture. From there the final hop calls the completion itself.
    const auto finished = [&done] {
        if (done) done();
    };
    const auto unseen = unseenRecoveryKeys_.find(plan.id);
    // A key not yet shown comes before the stored one, the same order as in showRecoveryKeyOf, so
    // both methods speak of the same key.
    const std::optional<std::string> key =
        unseen != unseenRecoveryKeys_.end() ? std::optional(unseen->second) : store().loadRecoveryKey(plan.id);
    if (!key || key->empty()) {
        showToast(text("No saved recovery key found in the secret store for this plan yet. Run the first backup to "
                       "generate one.",
                       "Bu plan için gizli bilgi deposunda kayıtlı kurtarma anahtarı yok. Üretmek için ilk yedeği "
                       "çalıştırın."),
                  true);
        return finished();
    }
    // The demo vault's key opens sample files, under a passphrase nobody was ever shown.
    const std::filesystem::path demoVault = store().baseDirectory() / std::string(BackupDemoVault::sandboxFolderName) /
                                            std::string(BackupDemoVault::vaultFolderName);
    if (plan.destination.kind == BackupDestinationKind::localFolder &&
        std::filesystem::path(plan.destination.localPath) == demoVault) {
        showRecoveryKeyOf(plan);
        return finished();
    }
    // The key opens the vault without its passphrase: whoever sits at the unlocked session must
    // know the passphrase before seeing it.
    const std::string quotedName = "\"" + plan.name + "\"";
    // Without a dialog service there is no way to ask, which counts as cancelling: the key stays
    // hidden.
    const std::optional<std::string> typed =
        services_.dialogs ? services_.dialogs->promptSecret(StudioSecretPrompt{
                                text("Passphrase Required", "Parola Gerekiyor"),
                                text("Enter the vault passphrase of " + quotedName + " to show its recovery key.",
                                     "Kurtarma anahtarını görmek için " + quotedName + " kasa parolasını girin."),
                                text("Enter vault passphrase…", "Kasa parolasını girin…"),
                                text("Show Recovery Key", "Kurtarma Anahtarını Göster"), text("Cancel", "Vazgeç")})
                          : std::nullopt;
    if (!typed || typed->empty()) return finished();
    std::optional<std::string> known;
    try {
        known = store().loadVaultPassphrase(plan.id);
    } catch (const std::exception&) {
        // The vault itself answers below.
    }
    // saveEditedPlan stores the passphrase trimmed, so a typed " abc " has to match a stored
    // "abc". The untrimmed text is tried as well, for a passphrase stored with its spaces.
    if (known && (*typed == *known || text::trimmed(*typed) == *known)) {
        showRecoveryKeyOf(plan);
        return finished();
    }
    // The stored passphrase may be missing or out of date: the vault decides.
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             typed = *typed, language = language_, done = std::move(done)](std::stop_token) {
        bool opens = false;
        std::optional<std::string> unreachable;
        try {
            const PreparedVault prepared = prepareVault(plan, *store, *opener);
            const RepositoryConfig config = prepared.backend->readConfig();
            // A wrong passphrase moves on to the trimmed candidate. Any other error is thrown on
            // to the outer handler, because it says nothing about the passphrase and must not be
            // reported as a mismatch.
            for (const std::string& candidate : {typed, text::trimmed(typed)}) {
                try {
                    // Unlocking serves as the test alone, so the session's key material is wiped
                    // at once.
                    VaultAccess::unlockVault(config, candidate).session->zeroize();
                    opens = true;
                    break;
                } catch (const BackupError& error) {
                    if (error.errorCase() != BackupError::Case::invalidPassphraseOrCorruptKey) throw;
                }
            }
        } catch (const std::exception& error) {
            unreachable = localizedDescription(error, language);
        }
        // Three outcomes arrive here: the vault opened, no candidate fitted, or the check could
        // not be carried out. unreachable is set in the last case and selects the message with the
        // reason.
        hop([plan, opens, unreachable, done](BackupStudioViewModel& vm) {
            if (opens) {
                vm.showRecoveryKeyOf(plan);
            } else {
                const std::string quoted = "\"" + plan.name + "\"";
                vm.log(VaelLogLevel::warn, "crypto",
                       fmt::format("The recovery key of \"{}\" stays hidden: the passphrase typed was not checked "
                                   "as the vault's",
                                   plan.name));
                vm.showToast(unreachable ? vm.text("The passphrase could not be checked against the vault of " + quoted +
                                                       ", so its recovery key stays hidden: ",
                                                   "Parola " + quoted +
                                                       " kasasıyla denetlenemedi; kurtarma anahtarı gizli kalıyor: ") +
                                               *unreachable
                                         : vm.text("That passphrase does not open the vault of " + quoted +
                                                       ": its recovery key stays hidden.",
                                                   "Bu parola " + quoted +
                                                       " kasasını açmıyor: kurtarma anahtarı gizli kalıyor."),
                             true);
            }
            if (done) done();
        });
    });
}

void BackupStudioViewModel::showRecoveryKeyOf(const BackupPlan& plan) {
    // A key that waited for the user is the one shown, even when the secret store refused it. It
    // counts as seen once the user closes the dialog.
    if (const auto unseen = unseenRecoveryKeys_.find(plan.id); unseen != unseenRecoveryKeys_.end()) {
        presentRecoveryKey(plan.id, plan.name, unseen->second);
        return;
    }
    // Read again, as the store may have changed while the passphrase was being checked. With no
    // key left, nothing is shown.
    if (const std::optional<std::string> key = store().loadRecoveryKey(plan.id); key && !key->empty())
        presentRecoveryKey(plan.id, plan.name, *key);
}

// Selecting the plan that is already selected keeps its reports but still reloads its snapshots.
// The load is posted with a copy of the plan, so it does not depend on the caller's reference.
void BackupStudioViewModel::selectPlan(const BackupPlan& plan) {
    if (selectedPlanID_ != plan.id) {
        // The reports of the previous plan's vault; a restore's stays, it names its own folder.
        lastDryRunEstimate_.reset();
        lastVerifyReport_.reset();
        lastPrunePlan_.reset();
        lastPruneResult_.reset();
        lastSelfHealReport_.reset();
        lastRestoreDrillReport_.reset();
    }
    selectedPlanID_ = plan.id;
    changed();
    // The previous plan's snapshots stay visible until the load replaces them.
    post([this, plan] { loadSnapshotsForPlan(plan); });
}

// Accepts an id or a name, ignoring case, and returns whether a plan was found. The first match in
// list order wins, so of two plans with the same name the earlier one is selected.
bool BackupStudioViewModel::selectPlan(const std::string& matching) {
    for (const BackupPlan& plan : plans_) {
        if (text::equalsIgnoringCase(matching, plan.id.string()) || text::equalsIgnoringCase(matching, plan.name)) {
            selectPlan(plan);
            return true;
        }
    }
    return false;
}

void BackupStudioViewModel::loadSnapshotsForPlan(const BackupPlan& plan, Completion done) {
    loadSnapshots(plan, false, std::move(done));
}

void BackupStudioViewModel::followSelectedVaultChange() {
    // Cleared first and set again below if the vault is still held elsewhere, so that the change
    // is remembered until it can be read.
    selectedVaultChangedElsewhere_ = false;
    const BackupPlan* plan = selectedPlan();
    if (!plan) return;
    // Its own operation on the plan reloads the list when it ends; a run elsewhere that still
    // holds the vault is read once it lets go.
    if (isBusy() && liveProgress_.activePlanID() == plan->id) return;
    if (planCircumstances(plan->id).heldElsewhere) {
        selectedVaultChangedElsewhere_ = true;
        return;
    }
    loadSnapshots(*plan, true, {});
}

// Reads the plan's snapshots, or a mirror's safety net, on a worker and applies them on the main
// thread. Two checks guard the result: it must come from the latest load, and the plan must still
// be selected. The completion runs even for a result that is thrown away.
void BackupStudioViewModel::loadSnapshots(const BackupPlan& plan, bool followingChange, Completion done) {
    // A change made elsewhere is read quietly: the list stays as it is until the new one is here.
    if (!followingChange) {
        isLoadingSnapshots_ = true;
        snapshotLoadError_.reset();
        changed();
    }
    // If load 5 is still running when load 6 starts, the result of 5 finds the counter at 6 and is
    // dropped, whichever ends first.
    const std::uint64_t generation = ++snapshotLoadGeneration_;
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             language = language_, generation, followingChange, done = std::move(done)](std::stop_token) {
        auto loaded = std::make_shared<LoadedSnapshots>();
        try {
            if (plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet) {
                // A mirror has no vault: what it keeps of earlier versions is its safety net.
                const auto root = opener->open(plan, std::nullopt)->localRootFolder();
                if (root) {
                    loaded->safetyNetDestination = root->string();
                    loaded->safetyNetRuns = MirrorSafetyNet::list(*root);
                }
            } else {
            PreparedVault prepared = prepareVault(plan, *store, *opener);
            // A destination without a vault simply has no snapshots yet.
            if (prepared.backend->isInitialized()) {
                auto vault = std::make_shared<SelectedVault>();
                vault->opened.plan = plan;
                vault->opened.prepared = std::move(prepared);
                vault->opened.vault = VaultAccess::openVault(vault->opened.backend(), vault->opened.prepared.passphrase);
                vault->opened.snapshots = loadSnapshotSummaries(vault->opened.backend(), vault->opened.vault);
                loaded->snapshots = vault->opened.snapshots;
                // Handed over last, so an error in any earlier step leaves the vault null beside
                // the error text.
                loaded->vault = std::move(vault);
            }
            }
        } catch (const std::exception& error) {
            loaded->error = localizedDescription(error, language);
        }
        hop([loaded, plan, generation, followingChange, done](BackupStudioViewModel& vm) {
            const BackupPlan* selected = vm.selectedPlan();
            if (generation == vm.snapshotLoadGeneration_ && followingChange) {
                // A quiet load does not raise this flag, but it may have overtaken an ordinary
                // load that did. That one's result is now ignored, so the flag has to be lowered
                // here.
                vm.isLoadingSnapshots_ = false;
                if (selected && selected->id == plan.id) vm.followLoadedSnapshots(*loaded);
                vm.changed();
            } else if (generation == vm.snapshotLoadGeneration_) {
                vm.isLoadingSnapshots_ = false;
                if (selected && selected->id == plan.id) {
                    vm.snapshots_ = loaded->snapshots;
                    vm.selectedSnapshotID_ =
                        loaded->snapshots.empty() ? std::nullopt : std::optional<std::string>(loaded->snapshots.front().id);
                    vm.snapshotLoadError_ = loaded->error;
                    vm.selectedVault_ = loaded->vault;
                    vm.safetyNetRuns_ = loaded->safetyNetRuns;
                    vm.safetyNetDestination_ = loaded->safetyNetDestination;
                    if (loaded->error) vm.currentSnapshotDiff_.reset();
                    // Comes after the assignments because it works from the snapshots, the
                    // selection and the vault just set. For a mirror the vault is null, which
                    // clears the diff.
                    vm.recomputeCurrentDiff();
                }
                vm.changed();
            }
            if (done) done();
        });
    });
}

void BackupStudioViewModel::followLoadedSnapshots(const LoadedSnapshots& loaded) {
    // What is shown stays put: the same list keeps everything as it is, and a changed one keeps
    // the chosen snapshot, with its open manifest, while it is still listed.
    if (loaded.error) return;
    if (loaded.snapshots == snapshots_ && loaded.safetyNetRuns == safetyNetRuns_ &&
        loaded.safetyNetDestination == safetyNetDestination_)
        return;
    const bool keepsChosen = selectedSnapshotID_ && std::any_of(loaded.snapshots.begin(), loaded.snapshots.end(),
                                                                [&](const SnapshotSummary& s) { return s.id == *selectedSnapshotID_; });
    snapshots_ = loaded.snapshots;
    if (!keepsChosen)
        selectedSnapshotID_ = snapshots_.empty() ? std::nullopt : std::optional<std::string>(snapshots_.front().id);
    snapshotLoadError_.reset();
    // Decided before the vault is replaced. The manifest request of the kept snapshot is then tied
    // to the new vault ahead of recomputeCurrentDiff, which begins by refreshing the selected
    // manifest.
    const bool sameManifest = keepsChosen && requestedManifestID_ == selectedSnapshotID_;
    selectedVault_ = loaded.vault;
    if (sameManifest) requestedManifestVault_ = selectedVault_;
    safetyNetRuns_ = loaded.safetyNetRuns;
    safetyNetDestination_ = loaded.safetyNetDestination;
    recomputeCurrentDiff();
}

void BackupStudioViewModel::selectSnapshot(const std::string& snapshotID) {
    selectedSnapshotID_ = snapshotID;
    // A snapshot cannot be its own base. Dropping the choice lets recomputeCurrentDiff fall back
    // to the next snapshot in the list.
    if (diffBaseSnapshotID_ == snapshotID) diffBaseSnapshotID_.reset();
    recomputeCurrentDiff();
}

void BackupStudioViewModel::setDiffBaseSnapshotID(std::optional<std::string> snapshotID) {
    diffBaseSnapshotID_ = std::move(snapshotID);
    recomputeCurrentDiff();
}

// Compares the selected snapshot with the chosen base, or with the entry after it in the list if
// no usable base is chosen. With C, B, A listed and B selected, the base is A; with A selected
// there is none, and compute gets a null base. The work runs on a worker, and a later call makes
// its result obsolete.
void BackupStudioViewModel::recomputeCurrentDiff() {
    refreshSelectedManifest();
    // Raised before the early return, so that a diff still being computed cannot reappear after
    // the view was cleared.
    const std::uint64_t generation = ++diffGeneration_;
    const SnapshotSummary* target = selectedSnapshot();
    if (!target || !selectedVault_) {
        currentSnapshotDiff_.reset();
        changed();
        return;
    }
    const auto position = std::find_if(snapshots_.begin(), snapshots_.end(),
                                       [&](const SnapshotSummary& s) { return s.id == target->id; });
    std::optional<std::string> baseID;
    // A chosen base counts only while it is in the current list and differs from the target. It
    // may be left over from another plan or from a snapshot that has since gone.
    const bool chosenBaseListed =
        diffBaseSnapshotID_ && *diffBaseSnapshotID_ != target->id &&
        std::any_of(snapshots_.begin(), snapshots_.end(), [&](const SnapshotSummary& s) { return s.id == *diffBaseSnapshotID_; });
    if (chosenBaseListed)
        baseID = diffBaseSnapshotID_;
    else if (position + 1 < snapshots_.end())
        baseID = (position + 1)->id;
    changed();

    // The shared pointer keeps the vault alive for the worker even if dropSelectedVault lets go of
    // it meanwhile. The ids are copied, since the snapshot list may be replaced before the worker
    // reads them.
    offMain([hop = mainHop(), vault = selectedVault_, targetID = target->id, baseID, generation](std::stop_token) {
        std::optional<SnapshotDiffSummary> diff;
        try {
            // Diffs started in quick succession share one vault object, so they take turns opening
            // manifests from it.
            std::lock_guard lock(vault->mutex);
            const BackupSnapshotManifest targetManifest = vault->opened.openSnapshot(targetID);
            std::optional<BackupSnapshotManifest> base;
            if (baseID) base = vault->opened.openSnapshot(*baseID);
            diff = SnapshotDiffSummary::compute(base ? &*base : nullptr, targetManifest);
        } catch (const std::exception&) {
            // A manifest that no longer opens shows no diff.
        }
        hop([diff = std::move(diff), generation](BackupStudioViewModel& vm) {
            if (generation != vm.diffGeneration_) return;
            vm.currentSnapshotDiff_ = diff;
            vm.changed();
        });
    });
}

// Raising the counter discards any diff still being computed from the old vault. The diff on
// display is left to the caller, and deletePlan clears it beforehand.
void BackupStudioViewModel::dropSelectedVault() {
    selectedVault_.reset();
    ++diffGeneration_;
}

}  // namespace vael
