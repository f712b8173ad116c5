#pragma once
// One backup plan: what to protect, where to store it, how and when to run, which safety guards
// apply and the facts of its last run. A plan holds no secret; its passphrase and destination
// secrets live in the secret store under accounts formed from `id`.

#include "VaelBackupCore/Plans/BackupDestination.hpp"
#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"
#include "VaelBackupCore/Plans/BackupRunStatus.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael {

struct ExclusionRule;

struct BackupPlan {
    Uuid id;
    std::string name = "Backup Plan";
    bool isEnabled = true;
    BackupPlanMode backupMode = BackupPlanMode::encryptedVault;
    std::vector<std::string> sourcePaths;
    BackupDestinationConfig destination;
    std::optional<BackupDestinationConfig> secondaryDestination;
    bool autoReplicateToSecondary = false;
    bool encryptionEnabled = true;
    BackupCompressionKind compression = BackupCompressionKind::lzfse;
    BackupScheduleKind schedule = BackupScheduleKind::daily;
    bool pauseOnBattery = true;
    std::int64_t minimumBatteryPercent = 20;       // 0 to 95
    std::vector<std::string> allowedWiFiSSIDs;
    bool autoBackupOnDriveMount = false;
    bool autoEjectAfterBackup = false;
    bool createAPFSLocalSnapshot = false;
    bool autoPruneAfterBackup = false;
    bool ransomwareGuardEnabled = true;
    std::int64_t ransomwareMaxDeletePercent = 35;  // 10 to 95
    bool sqliteHotBackupEnabled = true;
    std::int64_t safetyNetMaxGB = 25;              // 0 or more
    // How long and how many of a mirror's safety-net run folders are kept, each applied after
    // every run before the size cap; 0 keeps them without that bound. A plan file without these
    // keys, as earlier versions wrote it, reads them as 0: its safety net is bound by the cap
    // alone, as it was. A plan made in the editor starts with newPlanSafetyNetKeepDays.
    std::int64_t safetyNetKeepDays = 0;            // 0 or more
    std::int64_t safetyNetKeepRuns = 0;            // 0 or more
    static constexpr std::int64_t newPlanSafetyNetKeepDays = 30;
    std::string preBackupHookCommand;
    std::string postBackupHookCommand;
    bool abortOnPreHookFailure = true;
    bool preserveExtendedAttributes = true;
    bool respectTimeMachineExclusions = true;
    bool respectIgnoreFiles = true;
    bool respectGitIgnore = false;
    std::int64_t continuousDebounceSeconds = 60;   // 1 to 3,600
    std::optional<Date> lastRestoreDrillAt;
    std::optional<bool> lastRestoreDrillPassed;
    std::int64_t maxBandwidthMBps = 0;             // 0 or more; 0 is unlimited
    std::string webhookURL;
    std::vector<SmartExclusionPreset> exclusionPresets{SmartExclusionPreset::developerBuildArtifacts,
                                                       SmartExclusionPreset::macOSSystemNoise};
    std::vector<std::string> customExcludePatterns;
    BackupRetentionPolicy retention = BackupRetentionPolicy::standard;
    Date createdAt{};
    std::optional<Date> lastRunAt;
    std::optional<BackupRunStatus> lastRunStatus;
    std::optional<std::string> lastSnapshotID;
    std::int64_t lastBackupBytes = 0;
    std::int64_t lastStoredBytes = 0;
    // When the plan's data was last stored: its last stored run's snapshot (or the end of its
    // last mirror run), or the newest snapshot of a vault it adopted. A later run that stored
    // nothing leaves it, as it leaves the snapshot and the byte counts.
    std::optional<Date> lastStoredAt;

    // The given fields with the five ranged ones clamped; everything else unchanged.
    static BackupPlan make(BackupPlan fields);

    // Every key optional: missing or null takes the default (a fresh id, createdAt now); ranged
    // keys are clamped; a wrong type, an unknown enum string or a failing nested destination or
    // retention throws JsonDecodeError and no part of the plan survives.
    // A plan without "createdAt" was created now, as `clock` tells it.
    static BackupPlan fromJson(const nlohmann::json& object, const Clock& clock = Clock::system());
    // Every field under its own key; absent optionals are left out, never null.
    nlohmann::json toJson() const;

    // Preset patterns in selection order, then the trimmed non-empty custom patterns.
    std::vector<std::string> allExcludePatterns() const;
    // The same patterns as rules: the presets' matched with their case as written (and a trailing
    // "/" meaning folders only), the custom ones by the plain rules, each naming where it comes from.
    std::vector<ExclusionRule> exclusionRules() const;
    // Whether the schedule's interval has elapsed since the last run. A last run that lies in
    // the future (the clock was set back) counts as due, so the plan cannot stall for the
    // length of the jump.
    bool isDue(Date now) const;
    // Share of the last run's logical bytes that did not have to be stored, 0 to 1.
    double dedupSavingsRatio() const;
    // lastStoredAt; for a plan written before it was kept, the last run's time when that run
    // stored its data.
    std::optional<Date> lastStoredDataAt() const;
    // Whether the plan stores into an encrypted vault. A mirror copies the files as they are,
    // whatever its encryption flag says, and has no passphrase or recovery key.
    bool isEncryptedVault() const { return backupMode == BackupPlanMode::encryptedVault && encryptionEnabled; }

    bool operator==(const BackupPlan&) const = default;
};

}  // namespace vael

template <>
struct std::hash<vael::BackupPlan> {
    std::size_t operator()(const vael::BackupPlan& plan) const noexcept;
};
