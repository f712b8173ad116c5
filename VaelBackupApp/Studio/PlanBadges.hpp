#pragma once
// What the plan detail pane shows of a plan: its feature badges in order, the destination line,
// the dry-run estimate line and the exclusion rules line.

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace vael {

struct PlanFeatureBadge {
    std::string symbolName;
    std::string text;
    VaelColor tint;
    bool operator==(const PlanFeatureBadge&) const = default;
};

// The first badge (mirror, encrypted or unencrypted) always; the others when the plan has what
// they stand for, in a fixed order.
std::vector<PlanFeatureBadge> planFeatureBadges(const BackupPlan& plan, VaelLanguage language);

// "<kind label> · <summary>".
std::string planDestinationLine(const BackupPlan& plan, VaelLanguage language);
// "<a> new/modified · <b> unchanged cached · <c> smart-excluded · <size> to scan".
std::string dryRunEstimateLine(const BackupDryRunEstimate& estimate, VaelLanguage language);
// "Active exclude rules: <n> patterns (<m> presets)"; duplicates count, blank custom entries do not.
std::string excludeRulesLine(const BackupPlan& plan, VaelLanguage language);
// What a preset leaves out, as the plan editor shows it under the preset: its patterns as written,
// two spaces apart ("node_modules/  .build/  …").
std::string presetPatternsLine(SmartExclusionPreset preset);
// How the presets' patterns are read, shown below them in the plan editor.
std::string presetPatternsNote(VaelLanguage language);
// "Source Folders (<n>)".
std::string sourceFoldersHeading(const BackupPlan& plan, VaelLanguage language);
// A continuous plan runs again at the earliest this long after its last change-triggered run,
// however short its quiet window: the program's file watcher holds the runs this far apart.
inline constexpr std::chrono::seconds continuousRunCooldown{180};

// When the plan runs next, as of `now`: "Next: in 42 min", "Next: within a minute" for a plan
// that is due (the scheduler looks once a minute), or what starts it when no clock does; a
// continuous plan says how far apart its runs are held, and when it may run again while they are.
std::string planNextRunText(const BackupPlan& plan, Date now, VaelLanguage language);

// The five retention pills, in order: label and value.
struct RetentionPill {
    std::string label;
    std::string value;
    bool operator==(const RetentionPill&) const = default;
};
std::vector<RetentionPill> retentionPills(const BackupRetentionPolicy& retention, VaelLanguage language);

// "Remove Plan" asks first: the plan's secrets go with it while its vault stays, so a vault whose
// key was kept nowhere else could no longer be opened.
struct PlanRemovalConfirmation {
    std::string title;
    std::string message;
    std::string removeTitle;
    std::string cancelTitle;
    bool operator==(const PlanRemovalConfirmation&) const = default;
};
PlanRemovalConfirmation planRemovalConfirmation(const BackupPlan& plan, VaelLanguage language);

}  // namespace vael
