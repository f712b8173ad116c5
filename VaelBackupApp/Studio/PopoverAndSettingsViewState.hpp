#pragma once
// What the tray popover and the settings tab show, as plain values computed from the view model.

#include "VaelBackupCore/Plans/BackupAppSettings.hpp"
#include "VaelBackupCore/Plans/BackupDestination.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class BackupStudioViewModel;

// Plans the popover lists at most.
inline constexpr std::size_t kPopoverPlanLimit = 5;

struct PopoverPlanRow {
    Uuid planID;
    std::string name;
    std::string symbol;
    // "Never backed up", or the time since the last run, led by the outcome of a run that
    // stored nothing.
    std::string lastRun;
    VaelColor lastRunColor;
    // "Next: in 42 min".
    std::string nextRun;

    bool operator==(const PopoverPlanRow&) const = default;
};

struct PopoverState {
    std::string scoreText;  // "87/100"
    VaelColor scoreColor;
    // The live block, only while an operation runs.
    bool showsProgress = false;
    std::string progressPlanName;
    std::string percentText;  // "13%"
    double fraction = 0;
    std::string stopTitle;
    // The first plans, or the empty text without plans.
    std::vector<PopoverPlanRow> rows;
    std::optional<std::string> emptyText;
    std::string backUpAllTitle;
    std::string openStudioTitle;

    bool operator==(const PopoverState&) const = default;
};

PopoverState popoverState(const BackupStudioViewModel& viewModel, Date now);
std::string_view destinationSymbol(BackupDestinationKind kind);
// "just now", "5 minutes ago", "3 hours ago", "2 days ago" (and the Turkish forms).
std::string relativeTimeText(Date then, Date now, VaelLanguage language);

// One line each of the settings tab.
struct SettingsViewState {
    std::string preferencesTitle;
    std::string fullDiskAccessText;
    std::string fullDiskAccessSymbol;
    bool fullDiskAccessGranted = false;
    std::string languageRowTitle;
    std::string launchAtLoginTitle;
    std::string menuBarOnlyTitle;
    std::string hideDockIconTitle;
    std::string notificationsTitle;
    std::string closePolicyTitle;
    std::vector<std::string> closePolicyLabels;  // in case order
    std::string freeSpaceTitle;
    // The floor in the unit it is enforced in, 2^30 bytes: "10 GiB", or the no-floor text for 0.
    std::string freeSpaceValue;
    std::string freeSpaceNoFloorText;
    std::string companionTitle;
    BackupAppSettings settings;

    bool operator==(const SettingsViewState&) const = default;
};

SettingsViewState settingsViewState(const BackupStudioViewModel& viewModel);

// The companion program's commands, the same in every language.
inline constexpr std::string_view kCommandSummary =
    "~/.local/bin/vaelbackup  \u00B7  status [--json] | plans | run <plan> [--dry-run --respect-conditions] | "
    "snapshots | diff | restore --to | verify [--deep] | heal | drill [--samples 12] | prune [--apply] | "
    "pin/unpin | search [--deleted-only] | versions | replicate | analytics | export-recovery-kit --to | "
    "btrfs-snapshots [--create] | import-vault | recover-key | test-connection | export-history";

struct SuiteBridgeButton {
    VaelSuiteApp app;
    std::string label;
};
// The five sibling programs the settings tab starts, in order.
const std::vector<SuiteBridgeButton>& settingsSuiteBridgeButtons();
// Every symbol name the popover and the settings tab use.
const std::vector<std::string>& popoverAndSettingsSymbolNames();

}  // namespace vael
