// What starts a run besides the user's request for one plan: the scheduler (its timer and waking
// from sleep), the file watcher of continuous plans, a drive being mounted, and running every
// enabled plan. Each refuses to start while an operation holds the slot. A refused scheduled plan
// is still due at the next tick and a drive stays mounted, but a file change is reported once: a
// continuous plan refused while the slot is taken waits, and runs as soon as the slot is free, so
// no change stays unbacked-up until the next one. The pre-flight conditions ask NetworkManager for
// the network, which can take seconds, so they are evaluated on a worker and the slot is tested
// again afterwards.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vael {

void BackupStudioViewModel::checkScheduledDuePlans(Completion done) {
    const auto finish = [&] {
        if (done) done();
    };
    // A tick while the last one's conditions are still being asked adds nothing.
    if (isBusy() || checkingSchedule_) return finish();
    std::vector<BackupPlan> due;
    // isDue counts a last run in the future as due, so a clock set back cannot stall a plan.
    for (const BackupPlan& plan : plans_)
        if (plan.isDue(services_.clock->now()) && !plan.sourcePaths.empty()) due.push_back(plan);
    if (due.empty()) return finish();
    checkingSchedule_ = true;
    offMain([hop = mainHop(), evaluate = services_.evaluateConditions, due = std::move(due),
             done = std::move(done)](std::stop_token) {
        std::optional<Uuid> allowed;
        for (const BackupPlan& plan : due)
            if (evaluate(plan).allowed) {
                allowed = plan.id;
                break;
            }
        hop([allowed, done](BackupStudioViewModel& vm) {
            vm.checkingSchedule_ = false;
            // The plan as it stands now; an edit or a run meanwhile may have taken it out.
            const auto plan = std::find_if(vm.plans_.begin(), vm.plans_.end(), [&](const BackupPlan& p) {
                return allowed && p.id == *allowed && p.isDue(vm.services_.clock->now()) && !p.sourcePaths.empty();
            });
            if (vm.isBusy() || plan == vm.plans_.end()) {
                if (done) done();
                return;
            }
            vm.log(VaelLogLevel::info, "scheduler", fmt::format("Scheduled backup due for \"{}\"", plan->name));
            // Other due plans wait for a later tick; the run sets this plan's last run whatever its outcome.
            vm.executeSingleBackupAsync(*plan, RunRequest::automatic, done);
        });
    });
}

namespace {

// Whether the plan with that id is in the list and switched on: a loop started over a copy of the
// list runs no plan the user has switched off or deleted since.
bool isSwitchedOn(const std::vector<BackupPlan>& plans, const Uuid& planID) {
    return std::any_of(plans.begin(), plans.end(),
                       [&](const BackupPlan& plan) { return plan.id == planID && plan.isEnabled; });
}

// The enabled continuous plan with that id, when it has something to back up.
const BackupPlan* continuousPlan(const std::vector<BackupPlan>& plans, const Uuid& planID) {
    const auto found = std::find_if(plans.begin(), plans.end(),
                                    [&](const BackupPlan& plan) { return plan.id == planID && plan.isEnabled; });
    if (found == plans.end() || found->schedule != BackupScheduleKind::continuousOnChange || found->sourcePaths.empty())
        return nullptr;
    return &*found;
}

}  // namespace

void BackupStudioViewModel::deferContinuousRun(const BackupPlan& plan) {
    if (!pendingContinuousRuns_.insert(plan.id).second) return;
    log(VaelLogLevel::info, "fsevents",
        fmt::format("Continuous inotify trigger for \"{}\" waits for the running operation", plan.name));
}

void BackupStudioViewModel::runPendingContinuousRun() {
    if (isBusy() || pendingContinuousRuns_.empty()) return;
    const Uuid planID = *pendingContinuousRuns_.begin();
    pendingContinuousRuns_.erase(pendingContinuousRuns_.begin());
    // The next waiting plan goes once this one has run, or at once when it does not run.
    runContinuousBackupIfAllowed(planID, [this] {
        if (!pendingContinuousRuns_.empty()) post([this] { runPendingContinuousRun(); });
    });
}

void BackupStudioViewModel::runContinuousBackupIfAllowed(const Uuid& planID, Completion done) {
    const BackupPlan* plan = continuousPlan(plans_, planID);
    if (plan && isBusy()) deferContinuousRun(*plan);
    if (isBusy() || !plan) {
        if (done) done();
        return;
    }
    offMain([hop = mainHop(), evaluate = services_.evaluateConditions, plan = *plan,
             done = std::move(done)](std::stop_token) {
        const PreFlightConditionResult conditions = evaluate(plan);
        hop([conditions, planID = plan.id, done](BackupStudioViewModel& vm) {
            const BackupPlan* current = continuousPlan(vm.plans_, planID);
            if (current && vm.isBusy()) vm.deferContinuousRun(*current);
            if (vm.isBusy() || !current) {
                if (done) done();
                return;
            }
            if (!conditions.allowed) {
                vm.log(VaelLogLevel::info, "fsevents",
                       fmt::format("Continuous inotify trigger deferred for \"{}\": {}", current->name,
                                   conditions.blockReason.value_or("condition")));
                if (done) done();
                return;
            }
            vm.log(VaelLogLevel::info, "fsevents",
                   fmt::format("Continuous inotify trigger fired for \"{}\"", current->name));
            vm.executeSingleBackupAsync(*current, RunRequest::automatic, done);
        });
    });
}

void BackupStudioViewModel::handleExternalDriveMounted(Completion done) {
    refreshDrivesOnly([this, done = std::move(done)] {
        // Only a volume that was not mounted at the last look starts its plans: the mount table
        // also changes for loop devices, network shares and drives mounted long ago.
        const std::set<std::string> mounted = mountedVolumeKeys();
        const std::set<std::string> before = std::exchange(volumesSeenMounted_, mounted).value_or(mounted);
        if (isBusy()) {
            if (done) done();
            return;
        }
        std::vector<std::pair<BackupPlan, DiskVolumeInfo>> pairs;
        for (const AutoBackupPlanMatch& match : BackupHealthAdvisor::matchingAutoBackupPlans(plans_, mountedVolumes()))
            if (!before.contains(mountedVolumeKey(match.volume))) pairs.emplace_back(match.plan, match.volume);
        runDrivePairs(std::move(pairs), 0, std::stop_source(), done);
    });
}

std::string BackupStudioViewModel::mountedVolumeKey(const DiskVolumeInfo& volume) {
    return volume.id + '\n' + volume.mountPoint.value_or("") + '\n' + volume.uuid.value_or("");
}

std::set<std::string> BackupStudioViewModel::mountedVolumeKeys() const {
    std::set<std::string> keys;
    for (const DiskVolumeInfo& volume : mountedVolumes())
        if (volume.isMounted) keys.insert(mountedVolumeKey(volume));
    return keys;
}

void BackupStudioViewModel::runDrivePairs(std::vector<std::pair<BackupPlan, DiskVolumeInfo>> pairs, std::size_t next,
                                          std::stop_source stop, Completion done) {
    const Date now = services_.clock->now();
    for (; next < pairs.size(); ++next) {
        // The slot is tested again before each further run: a run the loop did not start, or the
        // stop control, ends the loop.
        if (isBusy() || stop.stop_requested()) break;
        const auto& [plan, volume] = pairs[next];
        if (!isSwitchedOn(plans_, plan.id)) continue;
        const auto last = lastAutoBackupTriggeredAt_.find(plan.id);
        if (last != lastAutoBackupTriggeredAt_.end() && now - last->second < driveMountDebounce) continue;
        if (plan.pauseOnBattery && services_.isRunningOnBatteryPower()) {
            log(VaelLogLevel::info, "scheduler", fmt::format("Skipping auto-backup for {} on battery power", plan.name));
            continue;
        }
        lastAutoBackupTriggeredAt_[plan.id] = now;
        log(VaelLogLevel::info, "drive",
            fmt::format("External volume \"{}\" connected — triggering auto-backup for \"{}\"", volume.name, plan.name));
        sendNotification("VaelBackup · " + shownName(volume.name),
                         text("Drive connected — starting encrypted backup " + shownPlanName(plan.name) + ".",
                              "Disk bağlandı — " + shownPlanName(plan.name) + " şifreli yedeği başlatılıyor."));
        const BackupPlan runPlan = plan;
        return executeSingleBackupAsync(
            runPlan, RunRequest::automatic,
            [this, pairs = std::move(pairs), next, stop, done] { runDrivePairs(pairs, next + 1, stop, done); }, stop);
    }
    if (done) done();
}

void BackupStudioViewModel::runAllEnabledPlans() {
    std::vector<BackupPlan> enabled;
    for (const BackupPlan& plan : plans_)
        if (plan.isEnabled) enabled.push_back(plan);
    if (enabled.empty()) {
        const StudioAlert alert{
            StudioAlert::Style::informational,
            text("No Active Backup Plans", "Aktif Yedekleme Planı Yok"),
            text("Create your first encrypted backup plan or launch the Instant Demo Vault to see VaelBackup in action.",
                 "İlk şifreli yedekleme planınızı oluşturun veya VaelBackup'ı anında görmek için Demo Kasa'yı "
                 "çalıştırın."),
            {text("Create New Plan…", "Yeni Plan Oluştur…"), text("Instant Demo Vault", "Anlık Demo Kasa"),
             text("Cancel", "Vazgeç")}};
        const std::optional<std::size_t> answer = runAlert(alert);
        if (answer == 0u) beginCreatingNewPlan(std::nullopt, std::nullopt);
        if (answer == 1u) createDemoVault();
        return;
    }
    if (isBusy()) {
        showToast(text("A backup is already running.", "Bir yedekleme zaten çalışıyor."), true);
        return;
    }
    // Plans that cannot run fail inside their own run; the loop goes on with the next.
    runPlansInTurn(std::move(enabled), 0, std::stop_source(), RunRequest::user);
}

void BackupStudioViewModel::runPlansInTurn(std::vector<BackupPlan> plans, std::size_t next, std::stop_source stop,
                                           RunRequest request) {
    if (next >= plans.size() || stop.stop_requested() || isBusy()) return;
    if (!isSwitchedOn(plans_, plans[next].id)) return runPlansInTurn(std::move(plans), next + 1, stop, request);
    const BackupPlan plan = plans[next];
    Completion then = [this, plans = std::move(plans), next, stop, request] {
        runPlansInTurn(plans, next + 1, stop, request);
    };
    // A plan whose passphrase the secret store lacks is asked for as when it runs on its own; one
    // the user does not give is left out and the others still run.
    std::optional<std::string> typed;
    if (request == RunRequest::user && lacksStoredPassphrase(plan)) {
        typed = promptForPassphrase(plan);
        if (!typed || typed->empty()) return then();
        // Timers fire while the prompt is open: another operation may have begun meanwhile.
        if (isBusy()) return refuseRunWhileBusy();
    }
    executeSingleBackupAsync(plan, request, std::move(then), stop, std::move(typed));
}

}  // namespace vael
