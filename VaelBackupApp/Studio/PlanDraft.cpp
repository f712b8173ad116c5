#include "VaelBackupApp/Studio/PlanDraft.hpp"

#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael {

namespace {

std::string pair(const std::string& en, const std::string& tr, VaelLanguage language) {
    return vaelText(en, tr, language);
}

}  // namespace

PlanEditorDraftState::PlanEditorDraftState(BackupPlan plan, std::string passphrase, std::string remoteSecret,
                                           std::string secondarySecret)
    : plan(std::move(plan)),
      passphrase(std::move(passphrase)),
      remoteSecret(std::move(remoteSecret)),
      secondarySecret(std::move(secondarySecret)) {
    enableSecondaryOffsite = this->plan.secondaryDestination.has_value();
    secondaryDestination = this->plan.secondaryDestination.value_or(defaultOffsiteDestination());
    allowedWiFiText = fmt::format("{}", fmt::join(this->plan.allowedWiFiSSIDs, ", "));
    customPatternsText = fmt::format("{}", fmt::join(this->plan.customExcludePatterns, "\n"));
}

BackupDestinationConfig defaultOffsiteDestination() {
    BackupDestinationConfig destination;
    destination.kind = BackupDestinationKind::cloudflareR2;
    destination.volumeSubpath = "VaelBackup";
    destination.remotePort = 22;
    destination.remotePath = "/vaelbackup";
    destination.region = "us-east-1";
    destination.usePathStyleAddressing = true;
    return destination;
}

std::vector<std::string> splitTrimmedEntries(std::string_view text, char separator) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        std::string entry = text::trimmed(text.substr(start, end - start));
        if (!entry.empty()) entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}

PlanEditorSaveRequest assemblePlanForSave(const PlanEditorDraftState& draft) {
    BackupPlan plan = draft.plan;
    plan.secondaryDestination =
        draft.enableSecondaryOffsite ? std::optional(draft.secondaryDestination) : std::nullopt;
    plan.allowedWiFiSSIDs = splitTrimmedEntries(draft.allowedWiFiText, ',');
    plan.customExcludePatterns = splitTrimmedEntries(draft.customPatternsText, '\n');
    return {std::move(plan), draft.passphrase, draft.remoteSecret, draft.secondarySecret};
}

void appendSourcePaths(BackupPlan& plan, const std::vector<std::string>& chosenPaths) {
    for (const auto& path : chosenPaths) {
        if (std::find(plan.sourcePaths.begin(), plan.sourcePaths.end(), path) == plan.sourcePaths.end()) {
            plan.sourcePaths.push_back(path);
        }
    }
}

void removeSourcePath(BackupPlan& plan, const std::string& path) {
    std::erase(plan.sourcePaths, path);
}

void setExclusionPreset(BackupPlan& plan, SmartExclusionPreset preset, bool isOn) {
    auto& presets = plan.exclusionPresets;
    if (!isOn) {
        std::erase(presets, preset);
    } else if (std::find(presets.begin(), presets.end(), preset) == presets.end()) {
        presets.push_back(preset);
    }
}

std::string appendingWiFiName(const std::string& text, const std::optional<std::string>& networkName) {
    if (!networkName || networkName->empty()) return text;
    return text.empty() ? *networkName : text + ", " + *networkName;
}

bool canStepUp(std::int64_t value, StepperRange range) { return value < range.maximum; }
bool canStepDown(std::int64_t value, StepperRange range) { return value > range.minimum; }

std::int64_t steppedUp(std::int64_t value, StepperRange range) {
    if (!canStepUp(value, range)) return value;
    return std::clamp(value + range.step, range.minimum, range.maximum);
}

std::int64_t steppedDown(std::int64_t value, StepperRange range) {
    if (!canStepDown(value, range)) return value;
    return std::clamp(value - range.step, range.minimum, range.maximum);
}

std::string sourcesCountLabel(std::size_t count, VaelLanguage language) {
    const std::string n = std::to_string(count);
    return pair("Sources (" + n + ")", "Kaynaklar (" + n + ")", language);
}

std::string safetyNetCapLabel(std::int64_t gigabytes, VaelLanguage language) {
    const std::string value =
        gigabytes == 0 ? pair("Unlimited", "Sınırsız", language) : std::to_string(gigabytes) + " GB";
    return pair("_VaelSafetyNet archive cap: " + value, "_VaelSafetyNet koruma kotası: " + value, language);
}

std::string debounceLabel(std::int64_t seconds, VaelLanguage language) {
    const std::string n = std::to_string(seconds);
    return pair("FSEvents quiet-window debounce: " + n + "s (0% idle CPU)",
                "FSEvents sessiz bekleme penceresi: " + n + " sn (%0 boşta CPU)", language);
}

std::string bandwidthLabel(std::int64_t megabytesPerSecond, VaelLanguage language) {
    const std::string value = megabytesPerSecond == 0 ? pair("Unlimited", "Sınırsız", language)
                                                      : std::to_string(megabytesPerSecond) + " MB/s";
    return pair("Bandwidth Limit: " + value, "Hız Sınırı: " + value, language);
}

std::string ransomwareGuardLabel(std::int64_t percent, VaelLanguage language) {
    const std::string n = std::to_string(percent);
    return pair("Ransomware & Mass-Deletion Canary Shield (blocks >" + n + "% wipe / entropy spike)",
                "Fidye Yazılımı & Toplu Silme Kalkanı (>%" + n + " silme / entropi sıçramasını durdurur)", language);
}

std::string maxDeletePercentLabel(std::int64_t percent, VaelLanguage language) {
    const std::string n = std::to_string(percent);
    return pair("Max allowed delete %: " + n + "%", "Maks. izinli silme %: %" + n, language);
}

std::string minimumBatteryLabel(std::int64_t percent, VaelLanguage language) {
    const std::string n = std::to_string(percent);
    return pair("Minimum battery % on laptop: " + n + "%", "Minimum pil yüzdesi: %" + n, language);
}

std::string keepLastLabel(std::int64_t count, VaelLanguage language) {
    const std::string n = std::to_string(count);
    return pair("Last: " + n, "Son: " + n, language);
}

std::string keepDailyLabel(std::int64_t count, VaelLanguage language) {
    const std::string n = std::to_string(count);
    return pair("Daily: " + n, "Günlük: " + n, language);
}

std::string keepWeeklyLabel(std::int64_t count, VaelLanguage language) {
    const std::string n = std::to_string(count);
    return pair("Weekly: " + n, "Haftalık: " + n, language);
}

std::string volumePickerKey(const DiskVolumeInfo& volume) { return volume.uuid.value_or(volume.name); }

std::string selectedVolumeKey(const BackupDestinationConfig& destination) {
    if (destination.volumeUUID) return *destination.volumeUUID;
    return destination.volumeName.value_or("");
}

std::string volumePickerRowText(const DiskVolumeInfo& volume) {
    return volume.name + " (" + std::string(DiskFileSystemKinds::rawValue(volume.fileSystem)) + " · " +
           VaelByteFormatter::format(volume.freeBytes) + " free)";
}

bool applyPickedVolume(BackupDestinationConfig& destination, const std::vector<DiskVolumeInfo>& volumes,
                       const std::string& key) {
    const auto found = std::find_if(volumes.begin(), volumes.end(),
                                    [&](const DiskVolumeInfo& volume) { return volumePickerKey(volume) == key; });
    if (found == volumes.end()) return false;
    destination.volumeUUID = found->uuid;
    destination.volumeName = found->name;
    destination.localPath = found->mountPoint.value_or("");
    return true;
}

}  // namespace vael
