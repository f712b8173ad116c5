// What other programs ask of the studio ("vaelbackup:" URLs and the suite's commands), this
// program's live tile for the suite, and the sibling programs it starts.
//
// A command that names a plan acts on that plan or on none: when no plan matches, an error toast
// says so and nothing runs, as the command-line program refuses an unknown plan. Any program, and
// any web page through the browser, can send these commands, so they run only plans the user has
// switched on; a switched-off plan (every imported plan arrives so) runs only from this program's
// own windows.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupURLCommand.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Suite/VaelSuiteCommand.hpp"
#include "VaelKit/Suite/VaelSuiteCommandKind.hpp"

#include <algorithm>

#include <unistd.h>

namespace vael {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

struct TabName {
    std::string_view name;
    BackupStudioTab tab;
};
// Names as the URL parser hands them over, in lower case.
constexpr TabName kTabNames[] = {
    {"dashboard", BackupStudioTab::dashboard}, {"plans", BackupStudioTab::plans},
    {"timetravel", BackupStudioTab::timeTravel}, {"restore", BackupStudioTab::timeTravel},
    {"verify", BackupStudioTab::verifyAndPrune}, {"prune", BackupStudioTab::verifyAndPrune},
    {"drives", BackupStudioTab::drives},         {"smart", BackupStudioTab::drives},
    {"settings", BackupStudioTab::settings},     {"logs", BackupStudioTab::settings},
};

std::optional<std::string> usablePayload(const VaelSuiteCommandEnvelope& envelope) {
    if (!envelope.payload || envelope.payload->empty()) return std::nullopt;
    return envelope.payload;
}

}  // namespace

bool BackupStudioViewModel::selectCommandedPlan(const std::string& nameOrID) {
    if (selectPlan(nameOrID)) return true;
    // The name comes from a link or another program: shown as every outside name is, never whole.
    showToast(BackupError::planNotFound(shownName(nameOrID)).localizedDescription(language_), true);
    return false;
}

void BackupStudioViewModel::runCommandedPlan(const BackupPlan& plan) {
    if (plan.isEnabled) return runBackup(plan);
    log(VaelLogLevel::warn, "command", "A command to run the switched-off plan \"" + plan.name + "\" was refused");
    const std::string quotedName = "\"" + plan.name + "\"";
    showToast(text(quotedName + " is switched off, so a link or another program cannot run it. To let it run, switch "
                                "it on with \"Enabled\" in its editor under Backup Plans, or start it yourself there.",
                   quotedName + " kapalı olduğu için bir bağlantı veya başka bir program onu çalıştıramaz. "
                                "Çalışabilmesi için Yedek Planları altındaki düzenleyicisinde \"Aktif\" ile açın veya "
                                "orada kendiniz başlatın."),
              true);
}

void BackupStudioViewModel::handleURLCommand(const BackupURLCommand& command, std::string_view url) {
    if (!url.empty()) log(VaelLogLevel::info, "command", "URL command received: " + std::string(url));
    std::visit(Overloaded{
                   [&](const BackupURLCommand::OpenTab& open) {
                       // An unknown name is a link from elsewhere that means nothing here.
                       for (const TabName& entry : kTabNames)
                           if (entry.name == open.tab) return setActiveTab(entry.tab);
                   },
                   [&](const BackupURLCommand::RunPlan& run) {
                       if (!selectCommandedPlan(run.nameOrID)) return;
                       if (const BackupPlan* plan = selectedPlan()) runCommandedPlan(BackupPlan(*plan));
                   },
                   [&](const BackupURLCommand::Verify& verify) {
                       setActiveTab(BackupStudioTab::verifyAndPrune);
                       if (verify.planNameOrID && !selectCommandedPlan(*verify.planNameOrID)) return;
                       if (const BackupPlan* plan = selectedPlan())
                           runIntegrityVerification(BackupPlan(*plan), verify.deep);
                   },
                   [&](const BackupURLCommand::OpenTimeTravel& open) {
                       setActiveTab(BackupStudioTab::timeTravel);
                       if (open.planNameOrID) selectCommandedPlan(*open.planNameOrID);
                   },
                   [&](const BackupURLCommand::BindVolume& bind) {
                       setActiveTab(BackupStudioTab::drives);
                       for (const DiskVolumeInfo& volume : externalVolumes())
                           if (volume.mountPoint == bind.path) return beginCreatingNewPlan(std::nullopt, volume);
                   },
                   [&](const BackupURLCommand::RunAll&) { runAllEnabledPlans(); },
               },
               command.value());
}

void BackupStudioViewModel::handleSuiteCommand(const VaelSuiteCommandEnvelope& envelope) {
    if (executionStyle(envelope.kind) == VaelSuiteCommandExecutionStyle::openUI && onOpenStudioRequested)
        onOpenStudioRequested();
    const std::optional<std::string> payload = usablePayload(envelope);
    switch (envelope.kind) {
        case VaelSuiteCommandKind::backupRunAll: return runAllEnabledPlans();
        case VaelSuiteCommandKind::backupRunPlan:
            if (!payload) return runAllEnabledPlans();
            return handleURLCommand(BackupURLCommand(BackupURLCommand::RunPlan{*payload}));
        case VaelSuiteCommandKind::backupOpenTimeTravel:
            return handleURLCommand(BackupURLCommand(BackupURLCommand::OpenTimeTravel{payload}));
        case VaelSuiteCommandKind::backupOpenVerify: return setActiveTab(BackupStudioTab::verifyAndPrune);
        case VaelSuiteCommandKind::backupBindVolume:
            setActiveTab(BackupStudioTab::drives);
            if (payload) handleURLCommand(BackupURLCommand(BackupURLCommand::BindVolume{*payload}));
            return;
        default: return;  // another program's command
    }
}

VaelLiveActivityTile BackupStudioViewModel::suiteTile(const std::optional<std::string>& activeText) const {
    const BackupHealthSummary health = healthSummary();
    const bool active = liveProgress_.isActive();
    using Tone = VaelLiveActivityTile::Tone;
    const Tone tone = active ? Tone::active : health.score < 80 ? Tone::warning : Tone::success;
    return VaelLiveActivityTile::make(
        VaelSuiteApp::vaelBackup, services_.clock->now(), static_cast<std::int32_t>(::getpid()),
        activeText.value_or("VaelBackup · " + vaelCount(std::int64_t(plans_.size()), studio::plans, VaelLanguage::en)),
        activeText.value_or("VaelBackup · " + vaelCount(std::int64_t(plans_.size()), studio::plans, VaelLanguage::tr)),
        std::to_string(health.score) + "/100", VaelByteFormatter::format(health.totalStoredBytes),
        active ? std::optional<double>(liveProgress_.fractionCompleted()) : std::nullopt,
        std::string("externaldrive.badge.checkmark"), tone, active ? 85 : 35);
}

void BackupStudioViewModel::launchSuiteApp(VaelSuiteApp app, const std::string& label) {
    if (services_.launchSuiteApp(app)) return;
    showToast(text(label + " is not installed in ~/.local/share/applications yet.",
                   label + " henüz ~/.local/share/applications içinde kurulu değil."),
              true);
}

}  // namespace vael

namespace vael {

BackupStudioViewModel::TerminateReply BackupStudioViewModel::applicationShouldTerminate(
    TerminationRequest request, const std::function<void()>& hideWindow, Completion terminate) {
    const std::string why = request == TerminationRequest::user ? "asked by the user" : "a signal, logout or shutdown";
    const auto quitNow = [&] {
        log(VaelLogLevel::info, "lifecycle", "VaelBackup quitting (" + why + ")");
        return TerminateReply::now;
    };
    if (request == TerminationRequest::user && !mayDropUnsavedPlan()) return TerminateReply::cancel;
    if (!isBusy()) return quitNow();
    const auto stopThenQuit = [&] {
        // Whatever holds the slot, a scheduled or continuous run included, ends and records its
        // end before the program goes; the log says why it ended.
        log(VaelLogLevel::warn, "lifecycle",
            "Stopping \"" + liveProgress_.activePlanName() + "\" because VaelBackup is quitting (" + why + ")");
        cancelAndWaitForSafeShutdown(
            [this, why, terminate = std::move(terminate)] {
                log(VaelLogLevel::info, "lifecycle", "VaelBackup quitting (" + why + ")");
                if (terminate) terminate();
            },
            request == TerminationRequest::user ? StudioStopCause::userQuit : StudioStopCause::systemQuit);
        return TerminateReply::later;
    };
    const auto keepRunning = [&] {
        if (hideWindow) hideWindow();
        return TerminateReply::cancel;
    };
    if (request == TerminationRequest::system) return stopThenQuit();
    switch (settings_.closePolicy) {
        case ActiveBackupClosePolicy::keepInMenuBar: return keepRunning();
        case ActiveBackupClosePolicy::cancelAndQuit: return stopThenQuit();
        case ActiveBackupClosePolicy::ask: break;
    }
    // The question names what runs: a restore, an audit or a copy is no backup.
    const std::string what = studioOperationName(slot_->kind, slot_->planName, false, language_);
    const StudioAlert alert{
        StudioAlert::Style::warning, studioOperationInProgressTitle(slot_->kind, language_),
        text("Quitting now will interrupt " + what +
                 ". You can safely stop it and clean up what it left unfinished, or keep it running in the tray.",
             "Şimdi çıkarsanız " + what +
                 " kesintiye uğrayacaktır. Güvenle durdurup yarım kalanı temizleyebilir veya sistem tepsisinde devam "
                 "ettirebilirsiniz."),
        {text("Keep Running in the Tray", "Sistem Tepsisinde Devam Et"), text("Safely Stop & Quit", "Güvenle Durdur ve Çık"),
         text("Cancel", "Vazgeç")}};
    // The question is about the operation: once that has ended, nothing is left to interrupt, so
    // the alert closes and the quit goes on as it does when nothing runs.
    bool ended = false;
    std::optional<std::size_t> answer;
    {
        const StudioObservation watch = liveProgress_.observe([&] {
            if (ended || isBusy()) return;
            ended = true;
            if (services_.dialogs) services_.dialogs->dismissAlert(alert);
        });
        answer = runAlert(alert);
    }
    if (answer == 0u) return keepRunning();
    // The operation may have ended while the alert was open.
    if (answer == 1u) return isBusy() ? stopThenQuit() : quitNow();
    if (!answer && ended) return quitNow();
    return TerminateReply::cancel;
}

bool BackupStudioViewModel::mayDropUnsavedPlan() {
    if (!isPresentingPlanEditor_ || !editingPlan_) return true;
    // A new plan the editor opened with a folder handed to the program is work not saved either.
    const bool isNew = std::none_of(plans_.begin(), plans_.end(),
                                    [&](const BackupPlan& plan) { return plan.id == editingPlan_->id; });
    const bool edited = planEditorHasUnsavedChanges && planEditorHasUnsavedChanges();
    if (!edited && !(isNew && !editingPlan_->sourcePaths.empty())) return true;
    const std::string quotedName = "\"" + editingPlan_->name + "\"";
    // Discarding is what a press of Return or Escape never does.
    StudioAlert alert{StudioAlert::Style::warning,
                      text("Discard Unsaved Plan Changes?", "Kaydedilmemiş Plan Değişiklikleri Atılsın mı?"),
                      text("The plan editor holds changes to " + quotedName +
                               " that are not saved. Quitting now discards them.",
                           quotedName + " planında kaydedilmemiş değişiklikler var. Şimdi çıkarsanız bunlar atılır."),
                      {text("Discard & Quit", "Değişiklikleri At ve Çık"), text("Keep Editing", "Düzenlemeye Devam Et")}};
    alert.defaultButton = 1;
    if (runAlert(alert) == 0u) return true;
    // The editor is on the window, which a quit from the tray may have found hidden.
    if (onOpenStudioRequested) onOpenStudioRequested();
    return false;
}

}  // namespace vael
