#pragma once
// What each part of the studio shows, as plain values computed from the view model and its live
// progress. A widget paints one of these and forwards its input; it decides nothing itself, so
// everything a screen shows is tested here without a display.

#include "VaelBackupApp/Studio/BackupStudioTab.hpp"
#include "VaelBackupCore/History/SavingsPercentText.hpp"  // the savings figure every screen shows
#include "VaelBackupCore/Plans/BackupRunStatus.hpp"
#include "VaelBackupCore/Vault/BackupPhase.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class BackupStudioViewModel;
class LiveBackupProgressState;
struct BackupHealthSummary;

// A button's text and its symbol.
struct StudioButtonState {
    std::string title;
    std::string symbolName;  // empty for none
    bool operator==(const StudioButtonState&) const = default;
};

// The header's three global actions, leading to trailing.
struct StudioHeaderState {
    std::string appName;
    StudioButtonState openVault;
    StudioButtonState newPlan;
    StudioButtonState backUpNow;
    bool operator==(const StudioHeaderState&) const = default;
};
StudioHeaderState studioHeaderState(VaelLanguage language);

struct StudioSidebarRow {
    BackupStudioTab tab;
    std::string symbolName;
    std::string title;
    bool isSelected = false;
    // The plans row's count of plans, when there are any.
    std::optional<std::string> badge;
    bool operator==(const StudioSidebarRow&) const = default;
};
std::vector<StudioSidebarRow> studioSidebarRows(BackupStudioTab activeTab, std::size_t planCount, VaelLanguage language);

// The protection score's colour wherever the number is drawn (the sidebar, the overview, the tray
// popup): danger below 50, warning below 80, success from 80.
VaelColor protectionScoreColor(int score);

// A plan's last run as a plan row shows it: the time since it, led by what happened when the run
// stored nothing ("Failed · 5 minutes ago" in danger, "Cancelled · …" in warning), else in the
// row's usual colour.
struct PlanLastRunLine {
    std::string text;
    VaelColor color;
    bool operator==(const PlanLastRunLine&) const = default;
};
PlanLastRunLine planLastRunLine(const std::optional<BackupRunStatus>& status, const std::string& since,
                                VaelColor usualColor, VaelLanguage language);

struct StudioScoreCardState {
    std::string title;
    std::string scoreText;  // "87/100"
    VaelColor scoreColor;
    double barFraction = 0;  // 0 to 1
    VaelColor barColor;
    std::optional<std::string> savingsLine;
    bool operator==(const StudioScoreCardState&) const = default;
};
StudioScoreCardState studioScoreCardState(const BackupHealthSummary& summary, VaelLanguage language);

struct StudioToastState {
    // The view model's id of the toast, for its close button.
    std::uint64_t id = 0;
    std::string message;
    bool isError = false;
    std::string symbolName;
    VaelColor symbolColor;
    // A failure's close button names itself so; a success goes by itself.
    std::optional<std::string> dismissTitle;
    bool operator==(const StudioToastState&) const = default;
};
// The newest toast; nothing while no toast is shown.
std::optional<StudioToastState> studioToastState(const BackupStudioViewModel& viewModel);
// Every toast shown, oldest first.
std::vector<StudioToastState> studioToastStates(const BackupStudioViewModel& viewModel);

// The progress banner; nothing while no operation runs.
struct StudioProgressBannerState {
    bool isPaused = false;
    // The pause symbol while paused, a tick once completed; empty: a spinner.
    std::string statusSymbolName;
    VaelColor statusColor = VaelGlassTokens::warning;
    // Pause and Stop; none once the operation has completed.
    bool showsControls = true;
    std::string title;             // "<plan> · <status>"
    // The rate read, and the rate stored beside it when the operation stores ("12 MB/s read ·
    // 3 MB/s stored"); nothing while paused or while neither moves.
    std::optional<std::string> speed;
    std::string percent;           // "42%"
    double fraction = 0;
    std::string pauseButtonTitle;
    std::string stopButtonTitle;
    // "…" while there is none; what a stalled operation waits on in its place; a step whose time
    // is counted ends in the time so far ("· 01:05").
    std::string currentFile;
    // What was handled, with its unit ("3/10 files"), and beside it the bytes the percent is the
    // share of, for the operations that count it so ("· 1.2 MB of 4.0 MB").
    std::optional<std::string> fileCount;
    // The banner is shown again every second while it counts a step's time.
    bool countsTime = false;
    bool operator==(const StudioProgressBannerState&) const = default;
};
// `now` counts the time of a step that reports nothing while it runs; without it none is shown.
std::optional<StudioProgressBannerState> studioProgressBannerState(
    const LiveBackupProgressState& progress, VaelLanguage language,
    std::optional<std::chrono::steady_clock::time_point> now = std::nullopt);
std::string phaseLabel(BackupPhase phase, VaelLanguage language);

// The recovery-key dialog.
struct StudioRecoveryKeyState {
    std::string symbolName;
    std::string title;
    std::string explanation;
    std::string recoveryKey;
    StudioButtonState copy;
    std::string confirmTitle;
    bool operator==(const StudioRecoveryKeyState&) const = default;
};
StudioRecoveryKeyState studioRecoveryKeyState(const std::string& recoveryKey, bool copied, VaelLanguage language);
// The suite's password manager, named in the dialog's advice.
inline constexpr std::string_view suitePasswordManagerName = "VaelKeys";

// The studio's sheets, in the order it attaches them.
enum class StudioSheet { planEditor, recoveryKey, adoptVault, rekeyPassphrase };
// Whether the view model asks for the sheet now.
bool isSheetRequested(const BackupStudioViewModel& viewModel, StudioSheet sheet);
// The first sheet the view model asks for, in that order; nothing when none is.
std::optional<StudioSheet> studioRequestedSheet(const BackupStudioViewModel& viewModel);

// The toast of a window closed while an operation runs: the operation goes on from the tray.
std::string studioKeepsRunningInTrayText(VaelLanguage language);

// The tray item: " 42%" while an operation runs, empty otherwise; nothing for a fraction that is
// not a number.
std::string statusItemTitle(bool isActive, double fractionCompleted);
// Percent of a fraction, rounded half away from zero; 0 for a fraction that is not a number.
std::int64_t roundedPercent(double fraction);

// Every symbol name the states above can carry, for the screens' icon table.
const std::vector<std::string>& allStudioSymbolNames();

}  // namespace vael
