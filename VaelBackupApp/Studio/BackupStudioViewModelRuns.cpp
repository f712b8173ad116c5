// One backup run of one plan, from the user's request to the finish, and the controls that pause,
// resume and stop the running operation.
//
// The run itself is the library's plan run on a worker thread: it prepares the vault, runs the
// pre-run hook, backs up or mirrors and performs the whole after-run chain (the plan's last-run
// facts and the history record in the store, replication and pruning). The studio shows what it
// reports, records a run that ended early, and adds what belongs to a desktop: the recovery key
// dialog, the toast, the notification, the snapshot reload and the auto-eject. The post-run hook
// and the webhook hold nothing up: they run on threads of their own once the run is recorded.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace vael {

struct BackupStudioViewModel::RunOutcome {
    // Stored: the snapshot or the mirror is recorded, whatever a later step did. Refused: the
    // vault's lock is held by another live process, so the run never began and is no failure.
    // Held: a safety guard held the run back before it stored anything (a mass deletion, free
    // space below the floor); it is no failure either, but waits for the user.
    enum class Kind { stored, failed, cancelled, refused, held };
    Kind kind = Kind::failed;
    std::optional<PlanRunStored> stored;
    // Why a run ended early, as recorded in the history.
    std::string message;
    // Whether a refusal was written to the history: only the first of the plan's refusals for
    // one reason is, and only that one is told away from the window.
    bool refusalRecorded = false;
    // The library's error behind it, when it was one.
    std::optional<BackupError> error;
    // A step after the stored run that failed (replication, pruning).
    std::optional<std::string> followUpError;
    // The after-run copy to the secondary destination and the retention prune, when they ran.
    std::optional<VaultReplicationReport> replicated;
    std::optional<RetentionPruneResult> pruned;
    // The last step the run began, which is the one that failed when the run failed.
    std::optional<PlanRunStep> lastStep;
    // The store's lists after the run.
    std::vector<BackupPlan> plans;
    std::vector<BackupRunHistoryRecord> history;
    // The volumes the run's destination was looked up among.
    std::vector<DiskVolumeInfo> volumes;
};

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// " · 3 excluded (1.2 MB)" after a summary, when the rules left anything out.
std::string excludedSuffix(const ExclusionReport& exclusions, VaelLanguage language) {
    if (exclusions.empty()) return {};
    const std::string bytes = VaelByteFormatter::format(exclusions.byteCount());
    return vaelText(fmt::format(" · {} excluded ({})", exclusions.itemCount(), bytes),
                    fmt::format(" · {} hariç tutuldu ({})", exclusions.itemCount(), bytes), language);
}

// The log names this many of the items a run's exclusion rules left out.
constexpr std::size_t excludedPathsLogged = 20;

// The summary of a stored run, as its history record keeps it and its toast shows it.
std::string runSummary(const PlanRunStored& stored, VaelLanguage language) {
    if (const auto& mirror = stored.mirror)
        return vaelText(
                   fmt::format("Mirror: {} synced ({} btrfs clones) · {} archived to _VaelSafetyNet",
                               mirror->filesCopiedOrUpdated, mirror->apfsCloneHits, mirror->filesArchivedToSafetyNet),
                   fmt::format("Ayna Klon: {} kopyalandı ({} btrfs klon) · {} dosya _VaelSafetyNet'e korundu",
                               mirror->filesCopiedOrUpdated, mirror->apfsCloneHits, mirror->filesArchivedToSafetyNet),
                   language) +
               excludedSuffix(stored.exclusions, language);
    const BackupRunHistoryRecord& record = stored.record;
    const std::string bytes = VaelByteFormatter::format(record.newlyStoredBytes);
    return vaelText(fmt::format("{} · +{} new · {}", vaelCount(record.totalFiles, studio::files, VaelLanguage::en),
                                bytes,
                                vaelCount(stored.reusedChunksCount, {"dedup block", "dedup blocks", ""},
                                          VaelLanguage::en)),
                    fmt::format("{} dosya · +{} yeni · {} tekilleştirilmiş blok", record.totalFiles, bytes,
                                stored.reusedChunksCount),
                    language) +
           excludedSuffix(stored.exclusions, language);
}

// What a run that stored nothing says away from the window: what stopped it, and the way on where
// the user has one.
StudioNotification failureNotification(const BackupPlan& plan, bool cancelled, const std::string& message,
                                       const std::optional<BackupError>& error, VaelLanguage language) {
    using Case = BackupError::Case;
    const auto pick = [language](const std::string& en, const std::string& tr) { return vaelText(en, tr, language); };
    const std::string where = plan.destination.summaryText();
    const std::string name = shownName(plan.name);
    std::string title = cancelled ? pick("Backup cancelled · " + name, "Yedekleme iptal edildi · " + name)
                                  : pick("Backup failed · " + name, "Yedekleme başarısız · " + name);
    std::optional<std::string> nextStep;
    const bool diskFull = error && ((error->errorCase() == Case::insufficientDiskSpace &&
                                     std::get<BackupError::DiskSpace>(error->payload()).availableBytes <= 0) ||
                                    (error->errorCase() == Case::ioFailed &&
                                     error->detail().find("No space left on device") != std::string::npos));
    if (diskFull) {
        nextStep = pick("Free space on " + where + ", then run the plan again.",
                        where + " üzerinde yer açın, ardından planı yeniden çalıştırın.");
    } else if (error && error->errorCase() == Case::insufficientDiskSpace) {
        title = pick("Backup held back · " + name, "Yedekleme durduruldu · " + name);
        nextStep = pick("Free space on " + where + ", or lower the free-space floor in Settings & Logs.",
                        where + " üzerinde yer açın veya Ayarlar ve Günlükler'de boş alan sınırını düşürün.");
    } else if (error && error->errorCase() == Case::ransomwareAnomalyBlocked) {
        title = pick("Backup held back · " + name, "Yedekleme durduruldu · " + name);
        const std::string limit = std::to_string(plan.ransomwareMaxDeletePercent);
        nextStep = pick("If you deleted these files on purpose, confirm the deletions in the plan's guards: raise the "
                        "deletion limit (now " + limit + " %), then run the plan again.",
                        "Bu dosyaları bilerek sildiyseniz planın korumalarında silmeleri onaylayın: silme sınırını "
                        "yükseltin (şu an %" + limit + "), ardından planı yeniden çalıştırın.");
    }
    return {std::move(title), nextStep ? message + "\n" + *nextStep : message, !cancelled};
}

// The volume that holds `folder`: among the mounted ones whose mount point contains it, the one
// mounted deepest, so a drive mounted below another's folder is told apart from it.
std::optional<DiskVolumeInfo> volumeHolding(const std::filesystem::path& folder,
                                            const std::vector<DiskVolumeInfo>& volumes) {
    const std::filesystem::path inside = folder.lexically_normal();
    std::optional<DiskVolumeInfo> holder;
    std::size_t holderDepth = 0;
    for (const DiskVolumeInfo& volume : volumes) {
        if (!volume.isMounted || !volume.mountPoint || volume.mountPoint->empty()) continue;
        const std::filesystem::path mount = std::filesystem::path(*volume.mountPoint).lexically_normal();
        const std::filesystem::path relative = inside.lexically_relative(mount);
        if (relative.empty() || *relative.begin() == "..") continue;
        const auto depth = static_cast<std::size_t>(std::distance(mount.begin(), mount.end()));
        if (!holder || depth > holderDepth) {
            holder = volume;
            holderDepth = depth;
        }
    }
    return holder;
}

}  // namespace

// The user's request.

void BackupStudioViewModel::runBackup(const BackupPlan& plan) {
    const auto refuseBusy = [this] {
        showToast(text("Another backup operation is already running.", "Şu anda başka bir yedekleme işlemi çalışıyor."),
                  true);
    };
    if (isBusy()) return refuseBusy();
    const auto askToEdit = [&](std::string title, std::string informative) {
        const StudioAlert alert{StudioAlert::Style::informational, std::move(title), std::move(informative),
                                {text("Edit Plan…", "Planı Düzenle…"), text("Cancel", "Vazgeç")}};
        if (runAlert(alert) == 0u) beginEditingPlan(plan);
    };
    const std::string quotedName = shownPlanName(plan.name);
    if (plan.sourcePaths.empty())
        return askToEdit(text("No Source Folders Selected", "Kaynak Klasör Seçilmedi"),
                         text("Add at least one folder to " + quotedName + " before starting a backup.",
                              "Yedeklemeye başlamadan önce " + quotedName + " planına en az bir klasör ekleyin."));
    if (plan.destination.kind == BackupDestinationKind::localFolder && plan.destination.localPath.empty())
        return askToEdit(text("Destination Folder Not Configured", "Hedef Klasör Belirlenmedi"),
                         text("Choose a local folder, NAS mount, external SSD, or S3/R2/SFTP destination for " +
                                  quotedName + ".",
                              quotedName + " planı için bir yerel klasör, harici SSD veya S3/R2/SFTP hedefi seçin."));
    const bool needsPassphrase = plan.backupMode == BackupPlanMode::encryptedVault && plan.encryptionEnabled &&
                                 !store().hasStoredKeychainItem(BackupConfigStore::vaultPassphraseAccount(plan.id));
    if (!needsPassphrase) return startBackupTask(plan, std::nullopt);

    const std::optional<std::string> typed = promptForPassphrase(plan);
    if (!typed || typed->empty()) return;
    // Timers fire while the prompt is open: another operation may have begun meanwhile.
    if (isBusy()) return refuseBusy();
    startBackupTask(plan, typed);
}

std::optional<std::string> BackupStudioViewModel::promptForPassphrase(const BackupPlan& plan) {
    if (!services_.dialogs) return std::nullopt;
    const std::string quotedName = shownPlanName(plan.name);
    return services_.dialogs->promptSecret(StudioSecretPrompt{
        text("Vault Passphrase Required", "Kasa Parolası Gerekiyor"),
        text("Enter the AES-256-GCM passphrase for " + quotedName + ". It will be stored securely in the secret store.",
             quotedName + " için AES-256-GCM kasa parolasını girin. Parola gizli bilgi deposunda güvenle saklanacaktır."),
        text("Enter vault passphrase…", "Kasa parolasını girin…"), text("Unlock & Save", "Kilidi Aç ve Kaydet"),
        text("Cancel", "Vazgeç")});
}

void BackupStudioViewModel::startBackupTask(const BackupPlan& plan, std::optional<std::string> typedPassphrase) {
    executeSingleBackupAsync(plan, RunRequest::user, {}, std::stop_source(), std::move(typedPassphrase));
}

// The run.

void BackupStudioViewModel::executeSingleBackupAsync(const BackupPlan& plan, RunRequest request, Completion done,
                                                     std::stop_source stop,
                                                     std::optional<std::string> typedPassphrase) {
    const Date startedAt = services_.clock->now();
    const auto token = beginOperation(plan.id, plan.name, BackupPhase::preparing, stop);
    if (!token) {
        if (done) done();
        return;
    }
    publishSuiteTile(text("Backing up " + shownName(plan.name) + "…", shownName(plan.name) + " yedekleniyor…"));
    PlanRunOptions options;
    options.pauseGate = slot_->pauseGate.get();
    options.minimumFreeSpaceBytes = minimumFreeSpaceBytes(settings_.minimumFreeSpaceGB);
    options.passphrase = std::move(typedPassphrase);
    options.logger = services_.logger;
    options.describe = [language = language_](const PlanRunStored& stored) { return runSummary(stored, language); };
    options.deferEpilogue = epilogueStarter();

    std::vector<DiskVolumeInfo> volumes = mountedVolumes();
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(volumes), volumes,
             engineServices = services_.engineServices, clock = services_.clock, gate = slot_->pauseGate, plan, request,
             startedAt, options, stop = stop.get_token(), language = language_, token = *token,
             done = std::move(done)](std::stop_token) {
        if (options.passphrase) {
            try {
                store->saveVaultPassphrase(*options.passphrase, plan.id);
            } catch (const std::exception& error) {
                // The run has the passphrase as typed; only the next run would miss it.
                hop([why = localizedDescription(error, language)](BackupStudioViewModel& vm) {
                    vm.showToast(vm.text("The passphrase was not kept in the secret store (", "Parola gizli bilgi "
                                                                                              "deposunda saklanamadı (") +
                                     why + vm.text("); this run uses it as typed.", "); bu çalıştırma onu girildiği gibi kullanıyor."),
                                 true);
                });
            }
        }
        const PlanRunner runner(*store, *opener, engineServices);
        LiveProgressHop progress(*clock, [&hop, token](const BackupProgressUpdate& update) {
            hop([update, token](BackupStudioViewModel& vm) { vm.applyProgress(token, update); });
        });
        auto outcome = std::make_shared<RunOutcome>();
        outcome->volumes = volumes;
        // What the run is doing where no progress record says it: the banner's line under the bar.
        // A step that may take long without a word (a command of the user's) has its time counted.
        const auto showStatus = [&](std::string status, bool counted = false) {
            progress.flush();
            hop([token, counted, update = BackupProgressUpdate{.planID = plan.id,
                                                               .planName = plan.name,
                                                               .phase = BackupPhase::preparing,
                                                               .currentFile = std::move(status)}](
                    BackupStudioViewModel& vm) {
                vm.applyProgress(token, update);
                if (counted && vm.slot_ && vm.slot_->token == token)
                    vm.liveProgress_.setStatusSince(vm.services_.clock->steadyNow());
            });
        };
        const auto onEvent = [&](const PlanRunEvent& event) {
            std::visit(Overloaded{
                           [&](const BackupProgressUpdate& update) { progress.offer(update); },
                           [&](const PlanRunRecoveryKey& key) {
                               hop([key, planID = plan.id](BackupStudioViewModel& vm) {
                                   // Shown once the vault holds a snapshot, whichever run stores it.
                                   vm.recoveryKeysToShow_[planID] = key.recoveryKey;
                                   if (key.notSaved)
                                       vm.showToast(vm.text("The recovery key was not kept in the secret store: ",
                                                            "Kurtarma anahtarı gizli bilgi deposunda saklanamadı: ") +
                                                        *key.notSaved,
                                                    true);
                               });
                           },
                           [&](const PlanRunStored& stored) { outcome->stored = stored; },
                           [&](const PlanRunStepStarted& started) {
                               outcome->lastStep = started.step;
                               switch (started.step) {
                                   case PlanRunStep::preBackupHook:
                                       return showStatus(vaelText("Running pre-backup command…",
                                                                  "Yedekleme öncesi komut çalıştırılıyor…", language),
                                                         true);
                                   case PlanRunStep::backup:
                                   case PlanRunStep::mirror: return showStatus({});
                                   case PlanRunStep::replication: break;
                                   default: return;
                               }
                               // The copy shows under the plan's name marked as the offsite copy,
                               // in the same operation slot, until its own records arrive. A pause
                               // pressed before it began still holds the gate the copy waits in:
                               // the banner keeps saying so, and Resume frees it.
                               progress.flush();
                               hop([plan, token](BackupStudioViewModel& vm) {
                                   if (!vm.slot_ || vm.slot_->token != token) return;
                                   vm.liveProgress_.begin(plan.id, plan.name + " → 3-2-1 Sync",
                                                          BackupPhase::replicating);
                                   if (vm.slot_->pauseGate->isPaused()) vm.liveProgress_.setPaused(true);
                               });
                           },
                           [&](const PlanRunReplicated& replicated) { outcome->replicated = replicated.report; },
                           [&](const PlanRunPruned& pruned) { outcome->pruned = pruned.result; },
                           [&](const PlanRunVaultElsewhere& elsewhere) {
                               hop([plan, note = elsewhere.note](BackupStudioViewModel& vm) {
                                   vm.noteLocation(plan, note);
                               });
                           },
                           [](const auto&) {},
                       },
                       event);
        };
        try {
            runner.run(plan, options, onEvent, stop);
            outcome->kind = RunOutcome::Kind::stored;
        } catch (const OperationCancelled&) {
            outcome->kind = RunOutcome::Kind::cancelled;
            outcome->message = vaelText("Cancelled by user.", "Kullanıcı tarafından iptal edildi.", language);
        } catch (const BackupError& error) {
            switch (PlanRunner::statusOfUnstoredRun(error)) {
                case BackupRunStatus::cancelled: outcome->kind = RunOutcome::Kind::cancelled; break;
                case BackupRunStatus::refused: outcome->kind = RunOutcome::Kind::refused; break;
                case BackupRunStatus::held: outcome->kind = RunOutcome::Kind::held; break;
                default: outcome->kind = RunOutcome::Kind::failed; break;
            }
            outcome->message = error.localizedDescription(language);
            outcome->error = error;
        } catch (const std::exception& error) {
            outcome->message = localizedDescription(error, language);
        }
        progress.flush();
        if (outcome->stored && outcome->kind != RunOutcome::Kind::stored) {
            outcome->followUpError = outcome->message;
            outcome->kind = RunOutcome::Kind::stored;
        }
        try {
            using Kind = RunOutcome::Kind;
            if (outcome->kind != Kind::stored) {
                const BackupRunStatus status = outcome->kind == Kind::refused     ? BackupRunStatus::refused
                                               : outcome->kind == Kind::cancelled ? BackupRunStatus::cancelled
                                               : outcome->kind == Kind::held      ? BackupRunStatus::held
                                                                                  : BackupRunStatus::failed;
                const bool recorded =
                    runner.recordUnstoredRun(plan, startedAt, status, outcome->message, options).has_value();
                if (outcome->kind == Kind::refused) outcome->refusalRecorded = recorded;
            }
        } catch (const std::exception&) {
            // The store logged its write failure; the toast still says why the run ended.
        }
        outcome->plans = store->loadPlans();
        outcome->history = store->loadHistory();
        hop([outcome, plan, request, token, done](BackupStudioViewModel& vm) {
            vm.finishRun(token, plan, request, std::move(*outcome), done);
        });
    });
}

void BackupStudioViewModel::finishRun(std::uint64_t token, const BackupPlan& plan, RunRequest request,
                                      RunOutcome outcome, Completion done) {
    plans_ = std::move(outcome.plans);
    history_ = std::move(outcome.history);
    changed();
    const auto finish = [this, token, done] {
        endOperation(token);
        publishSuiteTile(std::nullopt);
        if (done) done();
    };

    // A toast is seen only in the window: a run nobody watches says so where the user is.
    const bool unwatched = request == RunRequest::automatic || (services_.isWindowShown && !services_.isWindowShown());
    if (outcome.kind == RunOutcome::Kind::refused) {
        log(VaelLogLevel::info, "backup",
            fmt::format("Backup of \"{}\" not started, its vault is in use: {}", plan.name, outcome.message));
        // A plan on the clock stays due and starts at a later check once the vault is free.
        const bool startsByItself = request == RunRequest::automatic && plan.isDue(services_.clock->now());
        const std::string nextStep =
            startsByItself ? text("It starts by itself once the vault is free.", "Kasa boşalınca kendiliğinden başlar.")
                           : text("Run it again once the other operation has finished.",
                                  "Diğer işlem bitince yeniden çalıştırın.");
        // A plan the schedule keeps trying says so once, not at every tick.
        if (request == RunRequest::user || outcome.refusalRecorded)
            showWarningToast(text(shownPlanName(plan.name) + " did not start: ", shownPlanName(plan.name) + " başlamadı: ") +
                             outcome.message + " " + nextStep);
        if (unwatched && outcome.refusalRecorded)
            sendNotification(text("Backup not started · ", "Yedekleme başlamadı · ") + shownName(plan.name),
                             outcome.message + "\n" + nextStep);
        return finish();
    }
    if (outcome.kind == RunOutcome::Kind::held) {
        log(VaelLogLevel::warn, "backup", fmt::format("Backup held back for \"{}\": {}", plan.name, outcome.message));
        showWarningToast(outcome.message);
        if (unwatched) {
            const StudioNotification notice =
                failureNotification(plan, false, outcome.message, outcome.error, language_);
            sendNotification(notice.title, notice.body, notice.urgent);
        }
        return finish();
    }
    if (outcome.kind != RunOutcome::Kind::stored) {
        const bool cancelled = outcome.kind == RunOutcome::Kind::cancelled;
        log(VaelLogLevel::error, "backup",
            fmt::format("Backup {} for \"{}\": {}", cancelled ? "cancelled" : "failed", plan.name, outcome.message));
        showToast(outcome.message, !cancelled);
        if (unwatched) {
            const StudioNotification notice =
                failureNotification(plan, cancelled, outcome.message, outcome.error, language_);
            sendNotification(notice.title, notice.body, notice.urgent);
        }
        return finish();
    }

    if (const auto key = recoveryKeysToShow_.find(plan.id); key != recoveryKeysToShow_.end()) {
        // The dialog only over a window the user has in front of them: a run nobody asked for, or
        // one asked for from the tray while the window is hidden, keeps the key on the plan.
        const bool windowShown = !services_.isWindowShown || services_.isWindowShown();
        if (request == RunRequest::user && windowShown) {
            presentRecoveryKey(plan.name, key->second);
        } else {
            unseenRecoveryKeys_[plan.id] = key->second;
            sendNotification(text("Save the recovery key · " + shownName(plan.name),
                                  "Kurtarma anahtarını saklayın · " + shownName(plan.name)),
                             text("The first backup made a new encrypted vault. Open the plan in VaelBackup and press "
                                  "Recovery Key to see its key and keep it somewhere safe.",
                                  "İlk yedek yeni bir şifreli kasa oluşturdu. Anahtarını görmek için VaelBackup'ta planı "
                                  "açıp Kurtarma Anahtarı'na basın ve güvenli bir yerde saklayın."));
        }
        recoveryKeysToShow_.erase(key);
        changed();
    }
    const PlanRunStored& stored = *outcome.stored;
    if (!stored.mirror) forgetVaultReports(plan.id);
    // The history keeps the same summary, in the language the run began in.
    const std::string& summary = stored.record.summaryMessage;
    const bool ejects = plan.destination.kind == BackupDestinationKind::externalDrive && plan.autoEjectAfterBackup;
    if (!stored.exclusions.empty())
        log(VaelLogLevel::info, "backup",
            fmt::format("Left out by exclusions for \"{}\" ({}): {}", plan.name, stored.exclusions.totalsText(),
                        stored.exclusions.firstPaths(excludedPathsLogged)));
    if (stored.mirror) {
        log(VaelLogLevel::info, "backup", fmt::format("Mirror clone complete for \"{}\": {}", plan.name, summary));
        showToast(summary, false);
        sendNotification("VaelBackup Mirror · " + shownName(plan.name), summary);
    } else {
        log(VaelLogLevel::info, "backup", fmt::format("Backup succeeded for \"{}\": {}", plan.name, summary));
        showToast(text("Backup complete: " + shownName(plan.name) + " · " + summary,
                       "Yedek tamamlandı: " + shownName(plan.name) + " · " + summary),
                  false);
        sendNotification("VaelBackup · " + shownName(plan.name), summary);
    }
    if (outcome.replicated) reportReplication(plan, *outcome.replicated);
    if (outcome.pruned) reportAutoPrune(*outcome.pruned);
    if (outcome.followUpError) {
        if (outcome.lastStep == PlanRunStep::replication) {
            log(VaelLogLevel::error, "replicate", "3-2-1 Replication failed: " + *outcome.followUpError);
            showToast(*outcome.followUpError, true);
        } else if (outcome.lastStep == PlanRunStep::autoPrune) {
            // Pruning reports only to the log; the next run prunes again.
            log(VaelLogLevel::warn, "prune", "Auto-prune skipped: " + *outcome.followUpError);
        } else {
            log(VaelLogLevel::error, "backup",
                fmt::format("After-run step failed for \"{}\": {}", plan.name, *outcome.followUpError));
            showToast(*outcome.followUpError, true);
        }
    }

    const auto ejectThenFinish = [this, ejects, finish, root = stored.destinationRoot,
                                  volumes = std::move(outcome.volumes)] {
        if (ejects && root)
            trySafeAutoEject(*root, volumes, finish);
        else
            finish();
    };
    // A vault's snapshots, or a mirror's safety net, as the run left them.
    if (const BackupPlan* shown = selectedPlan(); shown && shown->id == plan.id)
        loadSnapshotsForPlan(plan, ejectThenFinish);
    else
        ejectThenFinish();
}

void BackupStudioViewModel::trySafeAutoEject(const std::filesystem::path& destinationRoot,
                                             const std::vector<DiskVolumeInfo>& runVolumes, Completion done) {
    // The volume the run's own lookup chose, found by where the run wrote, never by the plan's
    // name or UUID again; and only while the disk list still shows it mounted there.
    std::optional<DiskVolumeInfo> match;
    if (const auto resolved = volumeHolding(destinationRoot, runVolumes))
        for (const DiskVolumeInfo& volume : mountedVolumes())
            if (volume.id == resolved->id && volume.mountPoint == resolved->mountPoint) match = volume;
    const bool ejectable = match && !match->isBootVolume && !match->isInternal &&
                           (match->isMounted || match->isEjectable || match->isDiskImage || match->isRemovable);
    if (!ejectable) {
        if (done) done();
        return;
    }
    offMain([hop = mainHop(), eject = services_.ejectDisk, volume = *match, done = std::move(done)](std::stop_token) {
        std::optional<std::string> failure;
        try {
            eject(volume.wholeDiskID);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, VaelLanguage::en);
        }
        hop([failure, name = volume.name, done](BackupStudioViewModel& vm) {
            if (failure) {
                vm.log(VaelLogLevel::warn, "drive", fmt::format("Auto-eject skipped ({}): {}", name, *failure));
                if (done) done();
                return;
            }
            vm.log(VaelLogLevel::info, "drive", fmt::format("Auto-ejected \"{}\" after backup completion", name));
            vm.showToast(vm.text("Backup done & \"" + name + "\" safely ejected.",
                                 "Yedek tamamlandı ve \"" + name + "\" güvenle çıkarıldı."),
                         false);
            vm.refreshDrivesOnly(done);
        });
    });
}

// Pause, resume and stop.

void BackupStudioViewModel::togglePauseResume() {
    if (!liveProgress_.isActive() || !slot_) return;
    BackupPauseGate& gate = *slot_->pauseGate;
    if (liveProgress_.isPaused()) {
        liveProgress_.setPaused(false);
        gate.resume();
        showToast(text("Resumed active backup.", "Aktif yedekleme devam ettirildi."), false);
    } else {
        liveProgress_.setPaused(true);
        gate.pause();
        showToast(text("Paused active backup.", "Aktif yedekleme duraklatıldı."), false);
    }
}

void BackupStudioViewModel::cancelActiveOperation() {
    if (slot_) {
        slot_->pauseGate->cancelAll();
        slot_->stop.request_stop();
    }
    showToast(text("Stopping operation safely…", "İşlem güvenle durduruluyor…"), false);
}

void BackupStudioViewModel::cancelAndWaitForSafeShutdown(Completion completion) {
    if (!slot_) {
        post(std::move(completion));
        return;
    }
    // A run held in the paused gate is released by the gate itself when its stop is requested.
    slot_->stop.request_stop();
    slotReleaseWaiters_.push_back(std::move(completion));
}

}  // namespace vael
