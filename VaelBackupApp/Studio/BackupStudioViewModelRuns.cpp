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
#include "VaelBackupApp/Studio/DashboardViewState.hpp"

#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/PlanDraft.hpp"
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
// A stored run's warnings named in its toast and notification.
constexpr std::size_t warningsShownOnRun = 3;

// " · mended 2 damaged chunks · 1 file stays damaged" after a vault run's summary, when its vault
// had known damage.
std::string damageSuffix(const PlanRunStored& stored, VaelLanguage language) {
    std::string suffix;
    if (const std::int64_t mended = stored.mendedChunks; mended > 0)
        suffix += vaelText(fmt::format(" · mended {}", vaelCount(mended, {"damaged chunk", "damaged chunks", ""}, VaelLanguage::en)),
                           fmt::format(" · {} hasarlı blok onarıldı", mended), language);
    if (const std::size_t files = stored.stillDamaged.size(); files > 0)
        suffix += vaelText(fmt::format(" · {} damaged", vaelCount(std::int64_t(files), {"file stays", "files stay", ""}, VaelLanguage::en)),
                           fmt::format(" · {} dosya hasarlı kalıyor", files), language);
    return suffix;
}

// A toast names this many of the files a vault's damage still breaks; the log names them all.
constexpr std::size_t damagedFilesInToast = 3;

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
           excludedSuffix(stored.exclusions, language) + damageSuffix(stored, language);
}

// What a run that stored nothing says away from the window: what stopped it, and the way on where
// the user has one.
// The way on from a run that stored nothing, where the user has one, naming the place in the
// window where it is taken: the window's toast and the notification say the same.
std::optional<std::string> runNextStep(const BackupPlan& plan, const std::optional<BackupError>& error,
                                       VaelLanguage language) {
    using Case = BackupError::Case;
    if (!error) return std::nullopt;
    const auto pick = [language](const std::string& en, const std::string& tr) { return vaelText(en, tr, language); };
    const std::string where = plan.destination.summaryText();
    const bool diskFull = (error->errorCase() == Case::insufficientDiskSpace &&
                           std::get<BackupError::DiskSpace>(error->payload()).availableBytes <= 0) ||
                          (error->errorCase() == Case::ioFailed &&
                           error->detail().find("No space left on device") != std::string::npos);
    if (diskFull)
        return pick("Free space on " + where + ", then run the plan again.",
                    where + " üzerinde yer açın, ardından planı yeniden çalıştırın.");
    if (error->errorCase() == Case::insufficientDiskSpace)
        return pick("Free space on " + where + ", or lower the free-space floor in Settings & Logs.",
                    where + " üzerinde yer açın veya Ayarlar ve Günlükler'de boş alan sınırını düşürün.");
    if (error->errorCase() == Case::passphraseRequired)
        // A run nobody watched cannot ask; a run of the plan asked for in the window does.
        return pick("Run the plan in VaelBackup to enter its passphrase; the secret store keeps it for the next runs.",
                    "Parolasını girmek için planı VaelBackup'ta çalıştırın; gizli bilgi deposu onu sonraki "
                    "çalıştırmalar için saklar.");
    if (error->errorCase() == Case::ransomwareAnomalyBlocked) {
        const std::string limit = maxDeletePercentLabel(plan.ransomwareMaxDeletePercent, language);
        const std::string quoted = "\"" + shownName(plan.name) + "\"";
        // The guard's own message says how far to raise the limit; this says where it is.
        return pick("The deletion limit and the guard's switch are in Plans › " + quoted +
                        " › Edit, among the shields (" + limit + ").",
                    "Silme sınırı ve korumanın anahtarı Planlar › " + quoted + " › Düzenle içinde, kalkanlar "
                        "arasındadır (" + limit + ").");
    }
    return std::nullopt;
}

StudioNotification failureNotification(const BackupPlan& plan, bool cancelled, const std::string& message,
                                       const std::optional<BackupError>& error, VaelLanguage language) {
    using Case = BackupError::Case;
    const auto pick = [language](const std::string& en, const std::string& tr) { return vaelText(en, tr, language); };
    const std::string name = shownName(plan.name);
    std::string title = cancelled ? pick("Backup cancelled · " + name, "Yedekleme iptal edildi · " + name)
                                  : pick("Backup failed · " + name, "Yedekleme başarısız · " + name);
    const bool held = error && (error->errorCase() == Case::ransomwareAnomalyBlocked ||
                                (error->errorCase() == Case::insufficientDiskSpace &&
                                 std::get<BackupError::DiskSpace>(error->payload()).availableBytes > 0));
    if (held) title = pick("Backup held back · " + name, "Yedekleme durduruldu · " + name);
    const std::optional<std::string> nextStep = runNextStep(plan, error, language);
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

void BackupStudioViewModel::refuseRunWhileBusy() {
    showToast(text("Another backup operation is already running.", "Şu anda başka bir yedekleme işlemi çalışıyor."),
              true);
}

void BackupStudioViewModel::runBackup(const BackupPlan& plan) {
    if (isBusy()) return refuseRunWhileBusy();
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
    if (!lacksStoredPassphrase(plan)) return startBackupTask(plan, std::nullopt);

    const std::optional<std::string> typed = promptForPassphrase(plan);
    if (!typed || typed->empty()) return;
    // Timers fire while the prompt is open: another operation may have begun meanwhile.
    if (isBusy()) return refuseRunWhileBusy();
    startBackupTask(plan, typed);
}

bool BackupStudioViewModel::lacksStoredPassphrase(const BackupPlan& plan) const {
    return plan.backupMode == BackupPlanMode::encryptedVault && plan.encryptionEnabled &&
           !store().hasStoredKeychainItem(BackupConfigStore::vaultPassphraseAccount(plan.id));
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
    const auto token = beginOperation(plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet ? StudioOperationKind::mirror
                                                                                    : StudioOperationKind::backup,
                                      plan.id, plan.name, plan.name, BackupPhase::preparing, stop);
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
             kind = slot_->kind, stopCause = slot_->stopCause, done = std::move(done)](std::stop_token) {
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
            showOperationStatus(hop, token, plan.id, plan.name, std::move(status), counted);
        };
        const auto onEvent = [&](const PlanRunEvent& event) {
            std::visit(Overloaded{
                           [&](const BackupProgressUpdate& update) { progress.offer(update); },
                           [&](const PlanRunRecoveryKey& key) {
                               hop([key, planID = plan.id](BackupStudioViewModel& vm) {
                                   // Shown when the run ends, however it ends; the store keeps it
                                   // marked as not yet shown until the user has seen it.
                                   vm.recoveryKeysToShow_[planID] = key.recoveryKey;
                                   vm.unseenRecoveryKeyPlans_.insert(planID);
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
                                   case PlanRunStep::preBackupHook: {
                                       // Every plan waits for it: its limit is said where its time counts.
                                       const std::string limit = hookTimeLimitText(language);
                                       return showStatus(
                                           vaelText("Running pre-backup command (stopped after " + limit + ")…",
                                                    "Yedekleme öncesi komut çalıştırılıyor (" + limit +
                                                        " sonra durdurulur)…",
                                                    language),
                                           true);
                                   }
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
        // The run's history and its toast say what ran and what stopped it.
        if (outcome->kind == RunOutcome::Kind::cancelled)
            outcome->message = studioOperationStoppedText(kind, plan.name, stopCause->load(), language);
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
    // A run mends what it can of its vault's known damage.
    reloadVaultDamage();
    const auto finish = [this, token, done] {
        endOperation(token);
        publishSuiteTile(std::nullopt);
        if (done) done();
    };

    // The key of a vault the run made, whatever ended the run: in the dialog over the window the
    // user asked from; else, as for a run nobody asked for or one asked for from the tray while
    // the window is hidden, waiting on the plan's page.
    if (const auto key = recoveryKeysToShow_.find(plan.id); key != recoveryKeysToShow_.end()) {
        const bool windowShown = !services_.isWindowShown || services_.isWindowShown();
        if (request == RunRequest::user && windowShown) {
            presentRecoveryKey(plan.id, plan.name, key->second);
        } else {
            unseenRecoveryKeys_[plan.id] = key->second;
            sendNotification(text("Save the recovery key · " + shownName(plan.name),
                                  "Kurtarma anahtarını saklayın · " + shownName(plan.name)),
                             text("A backup made a new encrypted vault. Open the plan in VaelBackup and press "
                                  "Recovery Key to see its key and keep it somewhere safe.",
                                  "Bir yedek yeni bir şifreli kasa oluşturdu. Anahtarını görmek için VaelBackup'ta "
                                  "planı açıp Kurtarma Anahtarı'na basın ve güvenli bir yerde saklayın."));
        }
        recoveryKeysToShow_.erase(key);
        changed();
    }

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
        const std::optional<std::string> nextStep = runNextStep(plan, outcome.error, language_);
        showWarningToast(nextStep ? outcome.message + "\n" + *nextStep : outcome.message);
        if (unwatched) {
            const StudioNotification notice =
                failureNotification(plan, false, outcome.message, outcome.error, language_);
            sendNotification(notice.title, notice.body, notice.urgent);
        }
        return finish();
    }
    if (outcome.kind != RunOutcome::Kind::stored) {
        const bool cancelled = outcome.kind == RunOutcome::Kind::cancelled;
        log(cancelled ? VaelLogLevel::warn : VaelLogLevel::error, "backup",
            fmt::format("Backup {} for \"{}\": {}", cancelled ? "stopped" : "failed", plan.name, outcome.message));
        // A stopped run is neither a success nor a failure.
        if (cancelled) {
            dropStoppingToast();
            showWarningToast(outcome.message);
        } else {
            showToast(outcome.message, true);
        }
        if (unwatched) {
            const StudioNotification notice =
                failureNotification(plan, cancelled, outcome.message, outcome.error, language_);
            sendNotification(notice.title, notice.body, notice.urgent);
        }
        // A changed server key is compared and may be trusted where the user is, after the run.
        if (const BackupError::HostKeyChange* change = outcome.error ? outcome.error->hostKeyChange() : nullptr;
            change && !unwatched) {
            finish();
            return offerToTrustHostKey(plan, *change);
        }
        return finish();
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
    // A run that left something out names it: every warning in the log, the first ones wherever
    // the run is reported, and a toast that stays until it is read.
    const std::optional<std::string> warned =
        runWarningsExcerpt(stored.warnings, std::int64_t(stored.warnings.size()), warningsShownOnRun, language_);
    const std::string counted =
        fmt::format("{} warning{}", stored.warnings.size(), stored.warnings.size() == 1 ? "" : "s");
    const auto reportRun = [&](const std::string& logLine, const std::string& toast, const std::string& title) {
        log(warned ? VaelLogLevel::warn : VaelLogLevel::info, "backup",
            logLine + (warned ? fmt::format(" ({})", counted) : std::string()));
        for (const std::string& warning : stored.warnings)
            log(VaelLogLevel::warn, "backup", fmt::format("Warning of \"{}\": {}", plan.name, warning));
        if (warned)
            showWarningToast(toast + "\n" + *warned);
        else
            showToast(toast, false);
        sendNotification(title, warned ? summary + "\n" + *warned : summary);
    };
    if (stored.mirror) {
        reportRun(fmt::format("Mirror clone complete for \"{}\": {}", plan.name, summary), summary,
                  "VaelBackup Mirror · " + shownName(plan.name));
    } else {
        reportRun(fmt::format("Backup succeeded for \"{}\": {}", plan.name, summary),
                  text("Backup complete: " + shownName(plan.name) + " · " + summary,
                       "Yedek tamamlandı: " + shownName(plan.name) + " · " + summary),
                  "VaelBackup · " + shownName(plan.name));
    }
    reportDamageLeft(plan, stored);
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

void BackupStudioViewModel::reportDamageLeft(const BackupPlan& plan, const PlanRunStored& stored) {
    if (stored.mendedChunks > 0)
        log(VaelLogLevel::info, "backup",
            fmt::format("Stored fresh copies of {} missing or damaged chunks of the vault of \"{}\"", stored.mendedChunks,
                        plan.name));
    if (stored.stillDamaged.empty()) return;
    std::vector<std::string> names;
    for (const DamagedFile& file : stored.stillDamaged) {
        log(VaelLogLevel::warn, "backup",
            fmt::format("Still damaged in {} of \"{}\" (the sources no longer hold it): {}",
                        vaelCount(std::int64_t(file.snapshotIDs.size()), {"earlier snapshot", "earlier snapshots", ""},
                                  VaelLanguage::en),
                        plan.name, file.relativePath));
        if (names.size() < damagedFilesInToast) names.push_back(file.relativePath);
    }
    std::string list = fmt::format("{}", fmt::join(names, ", "));
    if (stored.stillDamaged.size() > names.size())
        list += text(fmt::format(" and {} more", stored.stillDamaged.size() - names.size()),
                     fmt::format(" ve {} tane daha", stored.stillDamaged.size() - names.size()));
    showWarningToast(text(fmt::format("{} damaged in earlier snapshots of {} that the sources no longer hold: {}.",
                                      vaelCount(std::int64_t(stored.stillDamaged.size()), {"file", "files", ""},
                                                VaelLanguage::en),
                                      shownPlanName(plan.name), list),
                          fmt::format("{} planının önceki anlık görüntülerinde {} dosya hasarlı kalıyor; "
                                      "kaynaklarda artık yoklar: {}.",
                                      shownPlanName(plan.name), stored.stillDamaged.size(), list)));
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
        // The cause first: a run released from the pause gate reads it at once.
        stopOperation(StudioStopCause::stopButton);
        slot_->pauseGate->cancelAll();
    }
    showToast(stoppingText(), false);
}

void BackupStudioViewModel::cancelAndWaitForSafeShutdown(Completion completion, StudioStopCause cause) {
    if (!slot_) {
        post(std::move(completion));
        return;
    }
    // A run held in the paused gate is released by the gate itself when its stop is requested.
    stopOperation(cause);
    slotReleaseWaiters_.push_back(std::move(completion));
}

}  // namespace vael
