/*
 * Turns the view model's current state into plain, already localized values that the tray popover
 * and the settings tab can draw and compare. popoverState builds one row per plan up to a limit,
 * taking icons from destinationSymbol and ages from relativeTimeText. settingsViewState copies the
 * settings and derives its texts from that copy. Both read the view model through a const
 * reference and keep nothing between calls, so a change shows once they are called again. The
 * button and symbol lists at the end are fixed and built once.
 */
#include "VaelBackupApp/Studio/PopoverAndSettingsViewState.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <cmath>

namespace vael {

namespace {

using studio::pair;

}  // namespace

// The views point at string literals, so they stay valid for the whole run. A name changed or
// added here must also go into popoverAndSettingsSymbolNames.
std::string_view destinationSymbol(BackupDestinationKind kind) {
    switch (kind) {
        case BackupDestinationKind::localFolder: return "folder.fill.badge.gearshape";
        case BackupDestinationKind::externalDrive: return "externaldrive.fill.badge.checkmark";
        case BackupDestinationKind::awsS3: return "externaldrive.connected.to.line.below.fill";
        case BackupDestinationKind::cloudflareR2: return "cloud.bolt.fill";
        case BackupDestinationKind::s3Compatible: return "server.rack";
        case BackupDestinationKind::sftp: return "terminal.fill";
    }
    // Without a default label in the switch, compilers can warn about a kind that has no case.
    // This return serves a value outside the enumerators, which gets the local folder's icon.
    return "folder.fill.badge.gearshape";
}

// Counts whole units of the largest one that fits and drops the rest: 7300 seconds give "2 hours
// ago", 90000 seconds "1 day ago".
std::string relativeTimeText(Date then, Date now, VaelLanguage language) {
    using namespace std::chrono;
    // The qualified type name is needed: the variable seconds is already in scope in its own
    // initializer and hides the one from the using directive.
    const auto seconds = duration_cast<std::chrono::seconds>(now - then).count();
    // A time in the future gives a negative difference and lands here too, so clock skew reads as
    // "just now" and not as a negative age.
    if (seconds < 60) return pair("just now", "az önce", language);
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
        const char* tr;
    };
    // Largest unit first, because the loop takes the first that fits; with minutes first, a day
    // would read "1440 minutes ago". Turkish keeps the singular after a number, so it needs one
    // form.
    static constexpr Unit units[] = {{86400, "day", "days", "gün"}, {3600, "hour", "hours", "saat"},
                                     {60, "minute", "minutes", "dakika"}};
    for (const Unit& unit : units) {
        if (seconds < unit.seconds) continue;
        const long long count = seconds / unit.seconds;
        const std::string n = std::to_string(count);
        return pair(n + " " + (count == 1 ? unit.one : unit.many) + " ago", n + " " + unit.tr + " önce", language);
    }
    return pair("just now", "az önce", language);
}

PopoverState popoverState(const BackupStudioViewModel& viewModel, Date now) {
    const VaelLanguage language = viewModel.language();
    const LiveBackupProgressState& progress = viewModel.liveProgress();
    const std::int64_t score = viewModel.healthSummary().score;
    PopoverState state;
    state.scoreText = std::to_string(score) + "/100";
    // Text and color come from the one score read above, so they cannot disagree.
    state.scoreColor = protectionScoreColor(int(score));
    // The progress fields below are filled even while nothing runs, so a view has to look at
    // showsProgress before it draws them.
    state.showsProgress = progress.isActive();
    state.progressPlanName = progress.activePlanName();
    state.fraction = progress.fractionCompleted();
    state.percentText = std::to_string(roundedPercent(state.fraction)) + "%";
    state.stopTitle = pair("Stop", "Durdur", language);
    for (const BackupPlan& plan : viewModel.plans()) {
        // Plans keep the view model's order; with seven plans the last two get no row.
        if (state.rows.size() == kPopoverPlanLimit) break;
        PopoverPlanRow row{plan.id, viewModel.planNameAsShown(plan), std::string(destinationSymbol(plan.destination.kind)), {}, {}, {}};
        // A recorded run wins over a stored snapshot, and the "Never backed up" warning is left
        // for plans that have neither.
        if (plan.lastRunAt) {
            const PlanLastRunLine line =
                planLastRunLine(plan.lastRunStatus, relativeTimeText(*plan.lastRunAt, now, language),
                                VaelGlassTokens::textMuted, language);
            row.lastRun = line.text;
            row.lastRunColor = line.color;
        } else if (plan.lastStoredAt) {
            // An adopted vault: the plan never ran, its vault holds a snapshot all the same.
            row.lastRun = pair("Not run yet · newest snapshot ", "Henüz çalışmadı · en yeni görüntü ", language) +
                          relativeTimeText(*plan.lastStoredAt, now, language);
            row.lastRunColor = VaelGlassTokens::textMuted;
        } else {
            row.lastRun = pair("Never backed up", "Henüz yedeklenmedi", language);
            row.lastRunColor = VaelGlassTokens::warning;
        }
        // Runs after the branches above on purpose: a circumstance line replaces both the text and
        // the color they chose, whichever branch was taken. The next run is still shown beside it.
        if (auto circumstance = viewModel.planCircumstanceLine(plan.id)) {
            row.lastRun = std::move(circumstance->text);
            row.lastRunColor = circumstance->color;
        }
        row.nextRun = planNextRunText(plan, now, language);
        state.rows.push_back(std::move(row));
    }
    // Set only without rows, so emptyText having a value tells the view that there are no plans to
    // list.
    if (state.rows.empty()) state.emptyText = pair("No backup plans configured yet.", "Henüz yedekleme planı yok.", language);
    state.backUpAllTitle = pair("Back Up All", "Tümünü Yedekle", language);
    state.openStudioTitle = pair("Open Studio", "Stüdyoyu Aç", language);
    return state;
}

SettingsViewState settingsViewState(const BackupStudioViewModel& viewModel) {
    const VaelLanguage l = viewModel.language();
    SettingsViewState s;
    // Copied first because the free space value further down is computed from this copy.
    s.settings = viewModel.settings();
    s.preferencesTitle = pair("Preferences & Behavior", "Tercihler & Davranış", l);
    s.fullDiskAccessGranted = viewModel.hasFullDiskAccess();
    s.fullDiskAccessText = s.fullDiskAccessGranted
                               ? pair("Home Folder Access: Readable", "Ev Klasörü Erişimi: Okunabilir", l)
                               : pair("Home Folder Access: Not Readable", "Ev Klasörü Erişimi: Okunamıyor", l);
    s.fullDiskAccessSymbol = s.fullDiskAccessGranted ? "checkmark.shield.fill" : "exclamationmark.shield.fill";
    s.languageRowTitle = pair("Interface Language", "Arayüz Dili", l);
    s.launchAtLoginTitle =
        pair("Launch VaelBackup at Login (XDG autostart)", "Oturum Açılışında VaelBackup'ı Başlat (XDG autostart)", l);
    s.menuBarOnlyTitle = pair("Start silently in the tray only", "Yalnızca sistem tepsisinde sessizce başlat", l);
    s.hideDockIconTitle =
        pair("Hide taskbar icon (tray utility mode)", "Görev çubuğu simgesini gizle (sistem tepsisi modu)", l);
    s.notificationsTitle = pair("Send desktop notifications on completion / auto-drive backup",
                                "Tamamlanınca ve harici disk oto-yedeğinde bildirim gönder", l);
    s.closePolicyTitle = pair("When quitting during an active backup:", "Aktif yedekleme sürerken çıkıldığında:", l);
    // One label per policy in the order of allActiveBackupClosePolicies, so a label's index is
    // also the index of its policy there.
    for (const ActiveBackupClosePolicy policy : allActiveBackupClosePolicies) s.closePolicyLabels.push_back(label(policy, l));
    s.freeSpaceTitle =
        pair("Minimum destination free space guard (ENOSPC):", "Minimum hedef boş alan kalkanı (ENOSPC):", l);
    s.freeSpaceNoFloorText = pair("No floor", "Sınır yok", l);
    // Zero and negative values both read as no floor, while 10 gives "10 GiB". The no-floor text
    // must be set before this line, which reuses it.
    s.freeSpaceValue = s.settings.minimumFreeSpaceGB <= 0 ? s.freeSpaceNoFloorText
                                                          : std::to_string(s.settings.minimumFreeSpaceGB) + " GiB";
    s.companionTitle = pair("Companion CLI (`vaelbackup`) & Zantheron Suite Bridges",
                            "Eşlikçi CLI (`vaelbackup`) & Zantheron Suite Köprüleri", l);
    return s;
}

const std::vector<SuiteBridgeButton>& settingsSuiteBridgeButtons() {
    // Filled on the first call and kept until the program ends, so callers may hold the reference.
    // C++ makes this first initialization thread-safe.
    static const std::vector<SuiteBridgeButton> buttons = [] {
        std::vector<SuiteBridgeButton> all;
        for (const VaelSuiteApp app : {VaelSuiteApp::vaelDisk, VaelSuiteApp::vaelBeam, VaelSuiteApp::vaelKeys,
                                       VaelSuiteApp::vaelSync, VaelSuiteApp::vaelPulse})
            all.push_back({app, std::string(rawValue(app))});
        return all;
    }();
    return buttons;
}

// Kept by hand: the first six names are the ones destinationSymbol returns and the last two are
// the shields of settingsViewState.
const std::vector<std::string>& popoverAndSettingsSymbolNames() {
    static const std::vector<std::string> names{
        "folder.fill.badge.gearshape", "externaldrive.fill.badge.checkmark", "externaldrive.connected.to.line.below.fill",
        "cloud.bolt.fill",             "server.rack",                        "terminal.fill",
        "arrow.triangle.2.circlepath", "macwindow",                          "play.fill",
        "slider.horizontal.3",         "checkmark.shield.fill",              "exclamationmark.shield.fill",
    };
    return names;
}

}  // namespace vael
