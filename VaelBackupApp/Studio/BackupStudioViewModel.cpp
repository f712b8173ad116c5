// The view model's state, construction, toast and settings, and the machinery the operations
// share: the worker threads, the hop back to the GUI thread and the operation slot.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioFileWatch.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"
#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Concurrency/VaelMainExecutor.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <algorithm>
#include <limits>

namespace vael {

namespace {
// Room for every task the studio can have waiting; a full queue would block the GUI thread.
constexpr std::size_t kWorkerQueueCapacity = 1024;

// The server a remote destination talks to, as its errors name it; nothing for a folder or a drive.
std::optional<std::string> remoteHostName(const BackupDestinationConfig& destination, const BackupPlan& plan) {
    if (!isRemote(destination.kind)) return std::nullopt;
    if (destination.kind == BackupDestinationKind::sftp)
        return destination.remoteHost.empty() ? std::nullopt : std::optional(destination.remoteHost);
    const std::optional<ConnectionProfile> profile = destination.toBeamConnectionProfile(plan.id, plan.name);
    if (!profile) return std::nullopt;
    std::string host = profile->resolvedObjectStorageEndpoint();
    if (const auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    host = host.substr(0, host.find('/'));
    return host.empty() ? std::nullopt : std::optional(host);
}
}  // namespace

// The post-run hooks and webhooks of recorded runs, on threads of their own: a hook may take its
// two minutes without holding a worker of the studio's operations. When the studio goes, what is
// still queued runs with its stop requested, so hooks end at once and webhooks still go out.
class BackupStudioViewModel::Epilogues {
public:
    void start(PlanRunEpilogue epilogue) {
        group_.submit([stop = stop_.get_token(), epilogue = std::move(epilogue)](std::stop_token) {
            // A task that threw would stop the group and drop the webhooks queued after it.
            try {
                epilogue.run(stop);
            } catch (...) {
            }
        });
    }
    void finish() {
        stop_.request_stop();
        try {
            group_.wait();
        } catch (...) {
        }
    }

private:
    std::stop_source stop_;
    TaskGroup group_{2, 256};
};

BackupStudioViewModel::BackupStudioViewModel(BackupStudioServices services)
    : services_(std::move(services).withDefaults()), language_(currentLanguage()) {
    workers_ = std::make_unique<TaskGroup>(services_.workerCount, kWorkerQueueCapacity);
    epilogues_ = std::make_shared<Epilogues>();
    settings_ = store().loadSettings();
    // Shared with the command-line program, so each tells a vault lock the other left behind
    // (its vault out of reach at the end) from one it holds.
    RepositoryLock::setNotesFolder(store().lockNotesFolderURL());
    // A plans file that cannot be read is reported, never shown as no plans.
    readPlansFile();
    history_ = store().loadHistory();
    vaultDamage_ = store().loadVaultDamage();
    unseenRecoveryKeyPlans_ = store().unseenRecoveryKeys();
    if (!plans_.empty()) selectedPlanID_ = plans_.front().id;
    plansFollowed_ = plans_;
    refreshMissingSecrets();
}

BackupStudioViewModel::~BackupStudioViewModel() {
    if (slot_) {
        slot_->stop.request_stop();
        slot_->pauseGate->cancelAll();
    }
    life_.reset();
    fileWatch_.reset();
    // Queued work still runs: a secret save or removal the user asked for must not be lost at
    // quit. The running operation was stopped above, so what remains is short.
    try {
        workers_->wait();
    } catch (...) {
    }
    workers_.reset();
    epilogues_->finish();
    if (RepositoryLock::notesFolder() == store().lockNotesFolderURL()) RepositoryLock::setNotesFolder(std::nullopt);
}

std::function<void(PlanRunEpilogue)> BackupStudioViewModel::epilogueStarter() const {
    return [epilogues = epilogues_](PlanRunEpilogue epilogue) { epilogues->start(std::move(epilogue)); };
}

std::string BackupStudioViewModel::text(std::string_view en, std::string_view tr) const {
    return vaelText(en, tr, language_);
}

void BackupStudioViewModel::log(VaelLogLevel level, std::string_view category, const std::string& message) const {
    services_.logger->log(level, category, message);
}

void BackupStudioViewModel::offMain(std::function<void(std::stop_token)> work) {
    workers_->submit([work = std::move(work)](std::stop_token stop) {
        // A task that threw would stop the whole group: every failure is the task's own to report.
        try {
            work(stop);
        } catch (...) {
        }
    });
}

void BackupStudioViewModel::post(std::function<void()> task) {
    services_.mainExecutor->post([life = std::weak_ptr<int>(life_), task = std::move(task)] {
        if (life.lock()) task();
    });
}

StudioMainHop BackupStudioViewModel::mainHop() {
    return StudioMainHop{services_.mainExecutor, life_, this};
}

void StudioMainHop::operator()(std::function<void(BackupStudioViewModel&)> task) const {
    executor->post([life = life, viewModel = viewModel, task = std::move(task)] {
        if (life.lock()) task(*viewModel);
    });
}

// The slot.

std::optional<std::uint64_t> BackupStudioViewModel::beginOperation(StudioOperationKind kind, const Uuid& planID,
                                                                   const std::string& planName,
                                                                   const std::string& shownName, BackupPhase phase,
                                                                   std::stop_source stop) {
    if (slot_) return std::nullopt;
    slot_ = OperationSlot{++lastToken_, std::move(stop), std::make_shared<BackupPauseGate>(), kind, planName};
    liveProgress_.begin(planID, shownName, phase);
    lastRecordAt_ = services_.clock->steadyNow();
    watchForStall(slot_->token, stallAfter);
    return slot_->token;
}

void BackupStudioViewModel::endOperation(std::uint64_t token) {
    if (!slot_ || slot_->token != token) return;
    slot_.reset();
    liveProgress_.finish();
    // A waiter may start the next operation, which must find the slot free.
    auto waiters = std::exchange(slotReleaseWaiters_, {});
    for (auto& waiter : waiters) waiter();
    // After whatever the ended operation's caller starts next: a loop over several plans keeps
    // the slot, and the waiting change runs after the loop.
    if (!pendingContinuousRuns_.empty()) post([this] { runPendingContinuousRun(); });
    retryLockReleasesLater();
}

void BackupStudioViewModel::retryLockReleasesLater() {
    if (lockRetryScheduled_ || RepositoryLock::pendingReleaseCount() == 0) return;
    lockRetryScheduled_ = true;
    services_.mainExecutor->postAfter(lockRetryDelay_, [this, life = std::weak_ptr<int>(life_)] {
        if (!life.lock()) return;
        offMain([hop = mainHop()](std::stop_token) {
            const std::size_t left = RepositoryLock::retryPendingReleases();
            hop([left](BackupStudioViewModel& vm) {
                vm.lockRetryScheduled_ = false;
                vm.lockRetryDelay_ =
                    left == 0 ? lockRetryFirstDelay : std::min(vm.lockRetryDelay_ * 2, lockRetryLongestDelay);
                vm.retryLockReleasesLater();
            });
        });
    });
}

void BackupStudioViewModel::stopOperation(StudioStopCause cause) {
    if (!slot_) return;
    // The first cause stands: a quit after the Stop button changes nothing of why it stopped.
    StudioStopCause none = StudioStopCause::none;
    slot_->stopCause->compare_exchange_strong(none, cause);
    slot_->stop.request_stop();
}

std::string BackupStudioViewModel::stoppedText() const {
    if (!slot_) return {};
    return studioOperationStoppedText(slot_->kind, slot_->planName, slot_->stopCause->load(), language_);
}

void BackupStudioViewModel::reportStopped() {
    if (!slot_) return;
    log(VaelLogLevel::warn, "lifecycle",
        studioOperationStoppedText(slot_->kind, slot_->planName, slot_->stopCause->load(), VaelLanguage::en));
    // The stop is done: its "Stopping…" gives way to what stopped.
    dropStoppingToast();
    showWarningToast(stoppedText());
}

void BackupStudioViewModel::dropStoppingToast() {
    const std::string stopping = stoppingText();
    if (std::erase_if(toasts_, [&](const Toast& toast) { return toast.message == stopping; }) > 0) changed();
}

std::string BackupStudioViewModel::stoppingText() const {
    return text("Stopping operation safely…", "İşlem güvenle durduruluyor…");
}

void BackupStudioViewModel::showOperationStatus(const StudioMainHop& hop, std::uint64_t token, const Uuid& planID,
                                                const std::string& shownName, std::string status, bool counted) {
    hop([token, counted, update = BackupProgressUpdate{.planID = planID,
                                                       .planName = shownName,
                                                       .phase = BackupPhase::preparing,
                                                       .currentFile = std::move(status)}](BackupStudioViewModel& vm) {
        vm.applyProgress(token, update);
        if (counted && vm.slot_ && vm.slot_->token == token)
            vm.liveProgress_.setStatusSince(vm.services_.clock->steadyNow());
    });
}

void BackupStudioViewModel::applyProgress(std::uint64_t token, const BackupProgressUpdate& update) {
    if (!slot_ || slot_->token != token) return;
    lastRecordAt_ = services_.clock->steadyNow();
    liveProgress_.apply(update);
}

// One check at a time per operation, due when the last record has been quiet for stallAfter.
void BackupStudioViewModel::watchForStall(std::uint64_t token, Clock::SteadyTime::duration delay) {
    services_.mainExecutor->postAfter(delay, [this, life = std::weak_ptr<int>(life_), token] {
        if (!life.lock() || !slot_ || slot_->token != token) return;
        const Clock::SteadyTime::duration quiet = services_.clock->steadyNow() - lastRecordAt_;
        if (quiet < stallAfter) return watchForStall(token, stallAfter - quiet);
        noticeStall();
        watchForStall(token, stallAfter);
    });
}

void BackupStudioViewModel::noticeStall() {
    const LiveBackupProgressState& progress = liveProgress_;
    // A pause holds the operation on purpose; a step that counts its own time (a command of the
    // user's) says what it waits for; a scan reads only this computer's folders.
    if (!progress.isActive() || progress.isPaused() || progress.phase() == BackupPhase::scanning ||
        (progress.statusSince() && !progress.isStalled()))
        return;
    std::optional<std::string> note;
    const auto plan = std::find_if(plans_.begin(), plans_.end(),
                                   [&](const BackupPlan& p) { return p.id == progress.activePlanID(); });
    if (plan != plans_.end()) {
        // A copy to the 3-2-1 target waits on that one.
        const BackupDestinationConfig& destination =
            progress.phase() == BackupPhase::replicating && plan->secondaryDestination ? *plan->secondaryDestination
                                                                                       : plan->destination;
        if (const std::optional<std::string> host = remoteHostName(destination, *plan)) {
            const std::string seconds = std::to_string(remoteAnswerTimeout().count());
            note = text("Waiting for " + *host + " to answer (up to " + seconds + " s)",
                        *host + " sunucusunun yanıtı bekleniyor (en çok " + seconds + " sn)");
        }
    }
    liveProgress_.markStalled(std::move(note), lastRecordAt_);
}

// Published state.

void BackupStudioViewModel::setLanguage(VaelLanguage language) {
    language_ = language;
    changed();
}

void BackupStudioViewModel::setActiveTab(BackupStudioTab tab) {
    if (activeTab_ == tab) return;
    activeTab_ = tab;
    changed();
}

void BackupStudioViewModel::dismissPlanEditor() {
    isPresentingPlanEditor_ = false;
    editingPlan_.reset();
    changed();
}

void BackupStudioViewModel::setPresentingAdoptVault(bool presenting) {
    isPresentingAdoptVault_ = presenting;
    changed();
}

void BackupStudioViewModel::setRekeyTargetPlan(std::optional<BackupPlan> plan) {
    rekeyTargetPlan_ = std::move(plan);
    changed();
}

const std::optional<RetentionPrunePlan>& BackupStudioViewModel::lastPrunePlan() const {
    static const std::optional<RetentionPrunePlan> none;
    const BackupPlan* plan = selectedPlan();
    if (!plan || plan->retention != lastPrunePolicy_) return none;
    return shownForSelectedPlan(lastPrunePlan_);
}

void BackupStudioViewModel::forgetVaultReports(const Uuid& planID) {
    const auto forget = [&](auto& held) {
        if (held.report && held.planID == planID) held.reset();
    };
    forget(lastVerifyReport_);
    forget(lastPrunePlan_);
    forget(lastSelfHealReport_);
    forget(lastRestoreDrillReport_);
    // The analytics are of the selected plan's vault.
    if (selectedPlanID_ == planID) {
        vaultAnalytics_.reset();
        ++analyticsGeneration_;
    }
    changed();
}

void BackupStudioViewModel::clearNewlyCreatedRecoveryKey() {
    if (newlyCreatedRecoveryKeyPlanID_) noteRecoveryKeySeen(*newlyCreatedRecoveryKeyPlanID_);
    newlyCreatedRecoveryKey_.reset();
    newlyCreatedRecoveryKeyPlanName_.clear();
    newlyCreatedRecoveryKeyPlanID_.reset();
    if (!recoveryKeysQueued_.empty()) {
        RecoveryKeyToShow next = std::move(recoveryKeysQueued_.front());
        recoveryKeysQueued_.pop_front();
        newlyCreatedRecoveryKeyPlanID_ = next.planID;
        newlyCreatedRecoveryKeyPlanName_ = std::move(next.planName);
        newlyCreatedRecoveryKey_ = std::move(next.key);
    }
    changed();
}

void BackupStudioViewModel::presentRecoveryKey(const Uuid& planID, const std::string& name, const std::string& key) {
    const std::string planName = shownName(name);
    // The dialog shows one key at a time: one that arrives while it shows another waits its turn,
    // rather than being taken for the one the user confirms.
    if (newlyCreatedRecoveryKey_ && *newlyCreatedRecoveryKey_ != key) {
        const bool waiting = std::any_of(recoveryKeysQueued_.begin(), recoveryKeysQueued_.end(),
                                         [&](const RecoveryKeyToShow& queued) { return queued.key == key; });
        if (!waiting) recoveryKeysQueued_.push_back({planID, planName, key});
    } else {
        newlyCreatedRecoveryKey_ = key;
        newlyCreatedRecoveryKeyPlanName_ = planName;
        newlyCreatedRecoveryKeyPlanID_ = planID;
    }
    changed();
}

void BackupStudioViewModel::noteRecoveryKeySeen(const Uuid& planID) {
    unseenRecoveryKeyPlans_.erase(planID);
    unseenRecoveryKeys_.erase(planID);
    // One small file removed: at once, so no reload reads the mark back meanwhile.
    store().markRecoveryKeySeen(planID);
}

const BackupPlan* BackupStudioViewModel::selectedPlan() const {
    if (plans_.empty()) return nullptr;
    if (selectedPlanID_)
        for (const BackupPlan& plan : plans_)
            if (plan.id == *selectedPlanID_) return &plan;
    return &plans_.front();
}

const SnapshotSummary* BackupStudioViewModel::selectedSnapshot() const {
    if (snapshots_.empty()) return nullptr;
    if (selectedSnapshotID_)
        for (const SnapshotSummary& snapshot : snapshots_)
            if (snapshot.id == *selectedSnapshotID_) return &snapshot;
    return &snapshots_.front();
}

BackupHealthSummary BackupStudioViewModel::healthSummary() const {
    return BackupHealthAdvisor::evaluate(plans_, smartReports_, services_.clock->now(), vaultDamage_);
}

std::vector<DiskVolumeInfo> BackupStudioViewModel::externalVolumes() const {
    std::vector<DiskVolumeInfo> volumes;
    for (const PhysicalDiskInfo& disk : physicalDisks_)
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (!volume.isInternal && !volume.isDiskImage && !volume.isBootVolume) volumes.push_back(volume);
    return volumes;
}

std::vector<DiskVolumeInfo> BackupStudioViewModel::mountedVolumes() const {
    std::vector<DiskVolumeInfo> volumes;
    for (const PhysicalDiskInfo& disk : physicalDisks_) volumes.insert(volumes.end(), disk.volumes.begin(), disk.volumes.end());
    return volumes;
}

// Construction follow-up, toast, settings.

void BackupStudioViewModel::initialLoad(Completion done) {
    refreshDrivesOnly([this, done = std::move(done)] {
        auto publishIdle = [this, done] {
            publishSuiteTile(std::nullopt);
            if (done) done();
        };
        if (const BackupPlan* plan = selectedPlan())
            loadSnapshotsForPlan(*plan, publishIdle);
        else
            publishIdle();
    });
}

void BackupStudioViewModel::showBusyToast() {
    showToast(text("Another operation is currently active.", "Başka bir işlem şu anda aktif."), true);
}

std::string BackupStudioViewModel::unusedPlanName(const std::string& name) const {
    const auto taken = [&](const std::string& candidate) {
        return std::any_of(plans_.begin(), plans_.end(),
                           [&](const BackupPlan& plan) { return text::equalsIgnoringCase(plan.name, candidate); });
    };
    if (!taken(name)) return name;
    for (int n = 2;; ++n)
        if (const std::string candidate = name + " " + std::to_string(n); !taken(candidate)) return candidate;
}

bool BackupStudioViewModel::refuseForMirror(const BackupPlan& plan) {
    if (plan.backupMode != BackupPlanMode::mirrorCloneSafetyNet) return false;
    showToast(mirrorKeepsNoVaultText(language_), false);
    return true;
}

std::optional<std::string> BackupStudioViewModel::toastMessage() const {
    if (toasts_.empty()) return std::nullopt;
    return toasts_.back().message;
}

void BackupStudioViewModel::showWarningToast(const std::string& message) {
    pushToast({0, message, false, true});
    changed();
}

void BackupStudioViewModel::pushToast(Toast toast) {
    std::erase_if(toasts_, [&](const Toast& shown) {
        return shown.message == toast.message && shown.isError == toast.isError && shown.isWarning == toast.isWarning;
    });
    toast.id = ++toastGeneration_;
    toasts_.push_back(std::move(toast));
    while (toasts_.size() > maximumToasts) {
        // Never the one just shown; a success goes before what waits to be read.
        const auto older = toasts_.end() - 1;
        const auto success = std::find_if(toasts_.begin(), older,
                                          [](const Toast& shown) { return !shown.isError && !shown.isWarning; });
        toasts_.erase(success != older ? success : toasts_.begin());
    }
}

void BackupStudioViewModel::showToast(const std::string& message, bool isError) {
    pushToast({0, message, isError, false});
    const std::uint64_t id = toasts_.back().id;
    changed();
    if (isError) return;
    services_.mainExecutor->postAfter(toastDuration, [this, life = std::weak_ptr<int>(life_), id] {
        if (!life.lock()) return;
        dismissToast(id);
    });
}

void BackupStudioViewModel::dismissToast(std::uint64_t id) {
    if (std::erase_if(toasts_, [id](const Toast& toast) { return toast.id == id; }) == 0) return;
    changed();
}

void BackupStudioViewModel::dismissToast() {
    if (toasts_.empty()) return;
    toasts_.clear();
    changed();
}

void BackupStudioViewModel::updateSettings(const std::function<void(BackupAppSettings&)>& change) {
    const BackupAppSettings before = settings_;
    change(settings_);
    try {
        store().saveSettings(settings_);
    } catch (const std::exception&) {
        // The store has logged it; the settings stay in effect for this session.
    }
    changed();
    if (settings_.hideDockIcon != before.hideDockIcon && onHideDockIconChanged) onHideDockIconChanged(settings_.hideDockIcon);
    if (settings_.launchAtLogin != before.launchAtLogin) services_.setLaunchAtLogin(settings_.launchAtLogin);
}

bool BackupStudioViewModel::changePlans(const std::function<void(std::vector<BackupPlan>&)>& change) {
    try {
        plans_ = store().updatePlans(change);
        changed();
        return true;
    } catch (const std::exception& error) {
        change(plans_);
        changed();
        showToast(localizedDescription(error, language_), true);
        return false;
    }
}

void BackupStudioViewModel::publishSuiteTile(const std::optional<std::string>& activeText) {
    if (services_.publishSuiteTile) services_.publishSuiteTile(activeText);
    if (services_.publishLiveTile) services_.publishLiveTile(suiteTile(activeText));
}

void BackupStudioViewModel::sendNotification(const std::string& title, const std::string& body, bool urgent) {
    if (settings_.showNotifications && services_.postNotification)
        services_.postNotification(StudioNotification{title, body, urgent});
}

std::optional<std::size_t> BackupStudioViewModel::runAlert(const StudioAlert& alert) {
    return services_.dialogs ? services_.dialogs->runAlert(alert) : std::nullopt;
}

std::int64_t BackupStudioViewModel::minimumFreeSpaceBytes(std::int64_t minimumFreeSpaceGB) {
    // The setting counts binary gigabytes, and says so wherever it is shown.
    constexpr std::int64_t gigabyte = std::int64_t{1} << 30;
    const std::int64_t gb = std::max<std::int64_t>(minimumFreeSpaceGB, 0);
    if (gb > std::numeric_limits<std::int64_t>::max() / gigabyte) return std::numeric_limits<std::int64_t>::max();
    return gb * gigabyte;
}

}  // namespace vael
