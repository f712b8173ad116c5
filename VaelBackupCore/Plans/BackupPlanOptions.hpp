#pragma once
// The fixed options a plan chooses from: storage mode, chunk compression, schedule, exclusion
// presets and retention counts. Enumerations persist as their case names; a name that is no case
// fails the plan that holds it.

#include "VaelBackupCore/Vault/BackupCompressionKind.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

enum class BackupPlanMode { encryptedVault, mirrorCloneSafetyNet };
enum class BackupScheduleKind { manual, continuousOnChange, hourly, every6Hours, daily, weekly, onDriveConnect };
enum class SmartExclusionPreset {
    developerBuildArtifacts,
    macOSSystemNoise,
    browserAndAppCaches,
    virtualMachinesAndContainers,
};

inline constexpr std::array<BackupPlanMode, 2> allBackupPlanModes{BackupPlanMode::encryptedVault,
                                                                  BackupPlanMode::mirrorCloneSafetyNet};
inline constexpr std::array<BackupScheduleKind, 7> allBackupScheduleKinds{
    BackupScheduleKind::manual, BackupScheduleKind::continuousOnChange, BackupScheduleKind::hourly,
    BackupScheduleKind::every6Hours, BackupScheduleKind::daily, BackupScheduleKind::weekly,
    BackupScheduleKind::onDriveConnect};
inline constexpr std::array<SmartExclusionPreset, 4> allSmartExclusionPresets{
    SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise,
    SmartExclusionPreset::browserAndAppCaches, SmartExclusionPreset::virtualMachinesAndContainers};

// The case name, which is also the persisted value and the identity.
std::string_view rawValue(BackupPlanMode v);
std::string_view rawValue(BackupScheduleKind v);
std::string_view rawValue(SmartExclusionPreset v);

// Exact, case-sensitive: "Daily" is no schedule.
std::optional<BackupPlanMode> backupPlanModeFromRawValue(std::string_view text);
std::optional<BackupScheduleKind> backupScheduleKindFromRawValue(std::string_view text);
std::optional<SmartExclusionPreset> smartExclusionPresetFromRawValue(std::string_view text);

// Labels in `language`, or in the interface language now.
std::string label(BackupPlanMode v, std::optional<VaelLanguage> language = std::nullopt);
std::string label(BackupCompressionKind v, std::optional<VaelLanguage> language = std::nullopt);
std::string label(BackupScheduleKind v, std::optional<VaelLanguage> language = std::nullopt);
std::string title(SmartExclusionPreset v, std::optional<VaelLanguage> language = std::nullopt);

// Period of the interval schedules; nullopt for manual, continuous and drive-connect plans.
std::optional<double> intervalSeconds(BackupScheduleKind v);

// What a preset excludes, in its fixed order, for the engine's exclusion matcher. The patterns
// keep their case, and one ending in "/" leaves out folders only.
const std::vector<std::string>& patterns(SmartExclusionPreset v);
// The English title without its examples ("Developer Artifacts"), as reports of a run name it.
std::string shortTitle(SmartExclusionPreset v);

struct BackupRetentionPolicy {
    std::int64_t keepLast = 5;
    std::int64_t keepHourly = 24;
    std::int64_t keepDaily = 7;
    std::int64_t keepWeekly = 4;
    std::int64_t keepMonthly = 12;

    // keepLast at least 1, the other counts at least 0.
    static BackupRetentionPolicy make(std::int64_t keepLast, std::int64_t keepHourly, std::int64_t keepDaily,
                                      std::int64_t keepWeekly, std::int64_t keepMonthly);

    static const BackupRetentionPolicy standard;
    static const BackupRetentionPolicy compact;
    static const BackupRetentionPolicy archival;

    // All five keys required; values are taken as stored, without the clamps of make().
    static BackupRetentionPolicy fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    bool operator==(const BackupRetentionPolicy&) const = default;
};

}  // namespace vael
