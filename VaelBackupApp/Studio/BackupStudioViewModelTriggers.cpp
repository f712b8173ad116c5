// What starts a run besides the user's request for one plan: the scheduler (its timer and waking
// from sleep), the file watcher of continuous plans, a drive being mounted, and running every
// enabled plan. Each refuses to start while an operation holds the slot; a refused trigger is
// neither queued nor retried.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

namespace vael {

void BackupStudioViewModel::checkScheduledDuePlans(Completion done) {
    const auto finish = [&] {
        if (done) done();
    };
    if (isBusy()) return finish();
    for (const BackupPlan& plan : plans_) {
        // isDue counts a last run in the future as due, so a clock set back cannot stall a plan.
        if (!plan.isDue(services_.clock->now()) || plan.sourcePaths.empty()) continue;
        if (!services_.evaluateConditions(plan).allowed) continue;
        log(VaelLogLevel::info, "scheduler", fmt::format("Scheduled backup due for \"{}\"", plan.name));
        // Other due plans wait for a later tick; the run sets this plan's last run whatever its outcome.
        return executeSingleBackupAsync(plan, std::move(done));
    }
    finish();
}

void BackupStudioViewModel::runContinuousBackupIfAllowed(const Uuid& planID, Completion done) {
    const auto finish = [&] {
        if (done) done();
    };
    if (isBusy()) return finish();
    const auto found = std::find_if(plans_.begin(), plans_.end(),
                                    [&](const BackupPlan& plan) { return plan.id == planID && plan.isEnabled; });
    if (found == plans_.end() || found->schedule != BackupScheduleKind::continuousOnChange ||
        found->sourcePaths.empty())
        return finish();
    const BackupPlan plan = *found;
    const PreFlightConditionResult conditions = services_.evaluateConditions(plan);
    if (!conditions.allowed) {
        log(VaelLogLevel::info, "fsevents",
            fmt::format("Continuous FSEvents trigger deferred for \"{}\": {}", plan.name,
                        conditions.blockReason.value_or("condition")));
        return finish();
    }
    log(VaelLogLevel::info, "fsevents", fmt::format("Continuous FSEvents trigger fired for \"{}\"", plan.name));
    executeSingleBackupAsync(plan, std::move(done));
}

void BackupStudioViewModel::handleExternalDriveMounted(Completion done) {
    refreshDrivesOnly([this, done = std::move(done)] {
        if (isBusy()) {
            if (done) done();
            return;
        }
        std::vector<std::pair<BackupPlan, DiskVolumeInfo>> pairs;
        for (const AutoBackupPlanMatch& match : BackupHealthAdvisor::matchingAutoBackupPlans(plans_, mountedVolumes()))
            pairs.emplace_back(match.plan, match.volume);
        runDrivePairs(std::move(pairs), 0, std::stop_source(), done);
    });
}

void BackupStudioViewModel::runDrivePairs(std::vector<std::pair<BackupPlan, DiskVolumeInfo>> pairs, std::size_t next,
                                          std::stop_source stop, Completion done) {
    const Date now = services_.clock->now();
    for (; next < pairs.size(); ++next) {
        // The slot is tested again before each further run: a run the loop did not start, or the
        // stop control, ends the loop.
        if (isBusy() || stop.stop_requested()) break;
        const auto& [plan, volume] = pairs[next];
        const auto last = lastAutoBackupTriggeredAt_.find(plan.id);
        if (last != lastAutoBackupTriggeredAt_.end() && now - last->second < driveMountDebounce) continue;
        if (plan.pauseOnBattery && services_.isRunningOnBatteryPower()) {
            log(VaelLogLevel::info, "scheduler", fmt::format("Skipping auto-backup for {} on battery power", plan.name));
            continue;
        }
        lastAutoBackupTriggeredAt_[plan.id] = now;
        log(VaelLogLevel::info, "drive",
            fmt::format("External volume \"{}\" connected — triggering auto-backup for \"{}\"", volume.name, plan.name));
        sendNotification("VaelBackup · " + volume.name,
                         text("Drive connected — starting encrypted backup \"" + plan.name + "\".",
                              "Disk bağlandı — \"" + plan.name + "\" şifreli yedeği başlatılıyor."));
        const BackupPlan runPlan = plan;
        return executeSingleBackupAsync(
            runPlan,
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
    runPlansInTurn(std::move(enabled), 0, std::stop_source());
}

void BackupStudioViewModel::runPlansInTurn(std::vector<BackupPlan> plans, std::size_t next, std::stop_source stop) {
    if (next >= plans.size() || stop.stop_requested() || isBusy()) return;
    const BackupPlan plan = plans[next];
    executeSingleBackupAsync(
        plan, [this, plans = std::move(plans), next, stop] { runPlansInTurn(plans, next + 1, stop); }, stop);
}

}  // namespace vael
