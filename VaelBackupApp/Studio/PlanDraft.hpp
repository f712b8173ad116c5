#pragma once
// The plan editor's draft and what Save Plan makes of it, with the editor's small rules: adding
// and removing sources, preset toggles, "Add Current Wi-Fi", stepper steps, the value labels and
// the external-drive picker. All plain values, so the editor is tested without a display.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// Made once per presentation of the editor; every control edits it and nothing leaves it until
// Save Plan. The Wi-Fi and pattern fields are texts while editing and lists only once saved.
struct PlanEditorDraftState {
    BackupPlan plan;
    std::string passphrase;
    std::string remoteSecret;
    std::string secondarySecret;
    bool enableSecondaryOffsite = false;
    // Survives while the offsite switch is off, so turning it on again brings it back as edited.
    BackupDestinationConfig secondaryDestination;
    std::string allowedWiFiText;
    std::string customPatternsText;
    // A new vault's passphrase typed again; never handed out. It starts as the passphrase given,
    // which the user did not type.
    std::string passphraseConfirmation;

    PlanEditorDraftState(BackupPlan plan, std::string passphrase, std::string remoteSecret,
                         std::string secondarySecret);
    bool operator==(const PlanEditorDraftState&) const = default;
};

// What the editor offers as offsite target for a plan that has none yet.
BackupDestinationConfig defaultOffsiteDestination();

// What Save Plan hands to the host: the assembled plan and the three secrets exactly as typed.
struct PlanEditorSaveRequest {
    BackupPlan plan;
    std::string passphrase;
    std::string remoteSecret;
    std::string secondarySecret;
    bool operator==(const PlanEditorSaveRequest&) const = default;
};
PlanEditorSaveRequest assemblePlanForSave(const PlanEditorDraftState& draft);

// The controls Save Plan may mark, in the order they stand in the sheet.
enum class PlanDraftField {
    name,
    sources,
    localPath,
    externalVolume,
    sftpHost,
    sftpUser,
    bucket,
    cloudflareAccountID,
    endpointURL,
    accessKeyID,
    offsitePath,
    offsiteHost,
    offsiteUser,
    offsiteBucket,
    offsiteAccountID,
    offsiteEndpoint,
    offsiteAccessKey,
    passphrase,
    passphraseConfirmation,
};
struct PlanDraftProblem {
    PlanDraftField field;
    std::string reason;  // one line
    bool operator==(const PlanDraftProblem&) const = default;
};
// What keeps Save Plan from storing the draft, in the order the fields stand: a plan without a
// name (a blank one is marked as any other field, never replaced by a name nobody chose) or
// without a source, a destination its runs cannot reach (no folder, no drive, a remote one without
// what its connection needs), an offsite target the same (only while a vault keeps one), or an
// encrypted vault without a passphrase or, for a new one, with a confirmation that differs. Empty
// when the draft may be saved.
std::vector<PlanDraftProblem> planDraftProblems(const PlanEditorDraftState& draft, bool hasExistingPassphrase,
                                                VaelLanguage language);
// Whether the sheet asks for the passphrase twice: encryption is on and none is stored yet.
bool asksPassphraseTwice(const PlanEditorDraftState& draft, bool hasExistingPassphrase);

// The pieces of `text` between separators, each trimmed of white space and line breaks, blanks
// dropped; order and duplicates kept.
std::vector<std::string> splitTrimmedEntries(std::string_view text, char separator);

// Appends the chosen paths in order, skipping any already listed (also within one choice).
void appendSourcePaths(BackupPlan& plan, const std::vector<std::string>& chosenPaths);
// Copies what the program records on a plan (its creation, last run and last drill) from
// `stored` to `edited`: an editor or an imported copy shows them but never sets them.
void keepRecordedFacts(BackupPlan& edited, const BackupPlan& stored);
// Removes every entry equal to `path`.
void removeSourcePath(BackupPlan& plan, const std::string& path);

// On: appended unless already listed. Off: every occurrence removed.
void setExclusionPreset(BackupPlan& plan, SmartExclusionPreset preset, bool isOn);

// "Add Current Wi-Fi": the text with the network's name added after ", ", or the bare name when
// the text is empty; unchanged when there is no name.
std::string appendingWiFiName(const std::string& text, const std::optional<std::string>& networkName);

// A stepper's closed range and step. A stored value outside the range is shown as stored; a step
// moves it by `step` and into the range.
struct StepperRange {
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 1;
};
bool canStepUp(std::int64_t value, StepperRange range);
bool canStepDown(std::int64_t value, StepperRange range);
std::int64_t steppedUp(std::int64_t value, StepperRange range);
std::int64_t steppedDown(std::int64_t value, StepperRange range);

namespace PlanEditorRanges {
inline constexpr StepperRange safetyNetMaxGB{0, 500, 5};
inline constexpr StepperRange safetyNetKeepDays{0, 365, 1};
inline constexpr StepperRange safetyNetKeepRuns{0, 500, 1};
inline constexpr StepperRange continuousDebounceSeconds{15, 600, 15};
inline constexpr StepperRange maxBandwidthMBps{0, 500, 10};
inline constexpr StepperRange ransomwareMaxDeletePercent{10, 90, 5};
inline constexpr StepperRange minimumBatteryPercent{0, 80, 5};
inline constexpr StepperRange keepLast{1, 100, 1};
inline constexpr StepperRange keepDaily{0, 90, 1};
inline constexpr StepperRange keepWeekly{0, 52, 1};
inline constexpr StepperRange keepHourly{0, 168, 1};
inline constexpr StepperRange keepMonthly{0, 120, 1};
}  // namespace PlanEditorRanges

// The labels that carry a value.
std::string sourcesCountLabel(std::size_t count, VaelLanguage language);
std::string safetyNetCapLabel(std::int64_t gigabytes, VaelLanguage language);
std::string safetyNetKeepDaysLabel(std::int64_t days, VaelLanguage language);
std::string safetyNetKeepRunsLabel(std::int64_t runs, VaelLanguage language);
// The card of schedule, exclusions and, for a vault, retention: its heading names only what the
// plan's mode does.
std::string scheduleCardHeading(BackupPlanMode mode, VaelLanguage language);
std::string debounceLabel(std::int64_t seconds, VaelLanguage language);
std::string bandwidthLabel(std::int64_t megabytesPerSecond, VaelLanguage language);
std::string ransomwareGuardLabel(std::int64_t percent, VaelLanguage language);
std::string maxDeletePercentLabel(std::int64_t percent, VaelLanguage language);
std::string minimumBatteryLabel(std::int64_t percent, VaelLanguage language);
// How long a hook command may run before it is stopped ("2 min"), and the note under the hook
// fields that says so and what waits for it meanwhile.
std::string hookTimeLimitText(VaelLanguage language);
std::string hookTimeLimitNote(VaelLanguage language);
std::string keepLastLabel(std::int64_t count, VaelLanguage language);
std::string keepDailyLabel(std::int64_t count, VaelLanguage language);
std::string keepWeeklyLabel(std::int64_t count, VaelLanguage language);
std::string keepHourlyLabel(std::int64_t count, VaelLanguage language);
std::string keepMonthlyLabel(std::int64_t count, VaelLanguage language);

// The external-drive picker, shared by the plan editor and the adopt sheet. A drive is known by
// its volume UUID, or by its name when it has none.
std::string volumePickerKey(const DiskVolumeInfo& volume);
// The key the picker shows as chosen: the destination's UUID, else its name, else empty (the
// "Select connected external drive…" row).
std::string selectedVolumeKey(const BackupDestinationConfig& destination);
// "<name> (<file system> · <free> free)".
std::string volumePickerRowText(const DiskVolumeInfo& volume);
// Picking the row keyed `key`: the first volume with that key sets the UUID, the name and the path
// (empty when not mounted). False, and nothing changed, when no volume has that key.
bool applyPickedVolume(BackupDestinationConfig& destination, const std::vector<DiskVolumeInfo>& volumes,
                       const std::string& key);

}  // namespace vael
