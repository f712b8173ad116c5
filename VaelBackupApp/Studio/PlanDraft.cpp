/*
 * Turns a stored backup plan into the plan editor's draft and back, and supplies the checks, steps
 * and value labels used in between. Constructing a draft flattens the plan's lists into text
 * fields, planDraftProblems reports what is still lacking, and assemblePlanForSave parses the
 * texts back into lists. Assembling does no checking of its own, so the problems have to be asked
 * for first. The functions share no state: they work on the values given to them, or edit the plan
 * or destination passed by reference. Labels are worded in both languages and the choice is left
 * to the language argument.
 */
#include "VaelBackupApp/Studio/PlanDraft.hpp"
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"

#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vael {

namespace {

using studio::pair;

}  // namespace

// The parameters have the members' names, and inside the body a bare `plan` or `passphrase` is the
// parameter, already moved from. The body therefore reads both through `this->`.
PlanEditorDraftState::PlanEditorDraftState(BackupPlan plan, std::string passphrase, std::string remoteSecret,
                                           std::string secondarySecret)
    : plan(std::move(plan)),
      passphrase(std::move(passphrase)),
      remoteSecret(std::move(remoteSecret)),
      secondarySecret(std::move(secondarySecret)) {
    enableSecondaryOffsite = this->plan.secondaryDestination.has_value();
    // A plan without a second target gets a prefilled one here while the switch stays off, so
    // switching it on starts from defaults.
    secondaryDestination = this->plan.secondaryDestination.value_or(defaultOffsiteDestination());
    // The joins use the separators that assemblePlanForSave splits at. {"Home", "Office"} becomes
    // "Home, Office", and the space after the comma is trimmed away again on save; patterns stand
    // one to a line.
    allowedWiFiText = fmt::format("{}", fmt::join(this->plan.allowedWiFiSSIDs, ", "));
    customPatternsText = fmt::format("{}", fmt::join(this->plan.customExcludePatterns, "\n"));
    // With both texts equal from the start, planDraftProblems finds no mismatch until one of them
    // is edited.
    passphraseConfirmation = this->passphrase;
}

// The port and remote path are filled in although the kind is R2, so they are already there if the
// draft's kind is changed to SFTP.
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

namespace {

// Text of nothing but white space counts as blank. The overload below treats a missing optional
// the same way, so the checks need not care which of the two types a field has.
bool blank(const std::string& text) { return text::trimmed(text).empty(); }
bool blank(const std::optional<std::string>& text) { return !text || blank(*text); }

// The fields of one destination and how the problems of each are said.
struct DestinationFields {
    // Filled by position in planDraftProblems. All seven have the same type, so a change of order
    // here compiles without complaint but marks the wrong controls unless both lists there change
    // with it.
    PlanDraftField path, host, user, bucket, account, endpoint, accessKey;
};

// What a run needs of a destination before it can reach it; the primary one is found on a drive
// by its identity or its mount point, an offsite one only by its path.
void addDestinationProblems(std::vector<PlanDraftProblem>& problems, const BackupDestinationConfig& d, bool isOffsite,
                            const DestinationFields& fields, VaelLanguage language) {
    // Both destinations can lack the same thing, and the prefix tells their otherwise identical
    // sentences apart.
    const std::string where = isOffsite ? pair("Offsite target: ", "Uzak hedef: ", language) : "";
    const auto add = [&](PlanDraftField field, const char* en, const char* tr) {
        problems.push_back({field, where + pair(en, tr, language)});
    };
    switch (d.kind) {
        case BackupDestinationKind::externalDrive:
            if (!isOffsite) {
                // Any one of the three is enough; the problem is reported only when all are blank.
                if (blank(d.volumeUUID) && blank(d.volumeName) && blank(d.localPath))
                    add(fields.path, "Choose the external drive the backups go to.",
                        "Yedeklerin gideceği harici diski seçin.");
                break;
            }
            // An offsite drive with a UUID but a blank localPath is reported below, while the same
            // values pass as a primary destination.
            [[fallthrough]];
        case BackupDestinationKind::localFolder:
            if (blank(d.localPath))
                add(fields.path, "Choose the folder the backups go to.", "Yedeklerin gideceği klasörü seçin.");
            break;
        case BackupDestinationKind::sftp:
            if (blank(d.remoteHost))
                add(fields.host, "Enter the SFTP server's host name.", "SFTP sunucusunun adını girin.");
            if (blank(d.remoteUsername))
                add(fields.user, "Enter the user name on the SFTP server.",
                    "SFTP sunucusundaki kullanıcı adını girin.");
            break;
        // The three object stores share the bucket and access key checks; the account ID is asked
        // for with R2 only, and the endpoint with an S3-compatible service only.
        case BackupDestinationKind::awsS3:
        case BackupDestinationKind::cloudflareR2:
        case BackupDestinationKind::s3Compatible:
            if (blank(d.bucket)) add(fields.bucket, "Enter the bucket name.", "Bucket adını girin.");
            if (d.kind == BackupDestinationKind::cloudflareR2 && blank(d.cloudflareAccountID))
                add(fields.account, "Enter the Cloudflare account ID.", "Cloudflare hesap kimliğini girin.");
            if (d.kind == BackupDestinationKind::s3Compatible && blank(d.endpointURL))
                add(fields.endpoint, "Enter the endpoint URL of the storage service.",
                    "Depolama hizmetinin uç nokta URL'sini girin.");
            if (blank(d.accessKeyID))
                add(fields.accessKey, "Enter the access key ID.", "Access Key ID değerini girin.");
            break;
    }
}

}  // namespace

// Looks at the encryption switch alone, not at the backup mode. planDraftProblems adds the mode
// test, so a mirror plan whose switch is still on is not held up for a passphrase.
bool asksPassphraseTwice(const PlanEditorDraftState& draft, bool hasExistingPassphrase) {
    return draft.plan.encryptionEnabled && !hasExistingPassphrase;
}

// The checks do not stop at the first gap, so one call reports the gaps of all the controls
// together. Nothing sorts the result: its order is the order of the checks below, and a new check
// belongs where its control stands in the sheet.
std::vector<PlanDraftProblem> planDraftProblems(const PlanEditorDraftState& draft, bool hasExistingPassphrase,
                                                VaelLanguage language) {
    using F = PlanDraftField;
    std::vector<PlanDraftProblem> problems;
    if (blank(draft.plan.name))
        problems.push_back({F::name, pair("Give the plan a name.", "Plana bir ad verin.", language)});
    if (draft.plan.sourcePaths.empty())
        problems.push_back({F::sources, pair("Add at least one folder or file to back up.",
                                             "Yedeklenecek en az bir klasör veya dosya ekleyin.", language)});
    const bool isVault = draft.plan.backupMode == BackupPlanMode::encryptedVault;
    // A drive and a folder both keep their place in localPath but are chosen in different
    // controls, so the kind decides which control is marked.
    const bool onDrive = draft.plan.destination.kind == BackupDestinationKind::externalDrive;
    addDestinationProblems(problems, draft.plan.destination, false,
                           {onDrive ? F::externalVolume : F::localPath, F::sftpHost, F::sftpUser, F::bucket,
                            F::cloudflareAccountID, F::endpointURL, F::accessKeyID},
                           language);
    // A mirror plan skips this even with the switch on, so half-filled offsite fields do not block
    // saving it.
    if (isVault && draft.enableSecondaryOffsite)
        addDestinationProblems(problems, draft.secondaryDestination, true,
                               {F::offsitePath, F::offsiteHost, F::offsiteUser, F::offsiteBucket, F::offsiteAccountID,
                                F::offsiteEndpoint, F::offsiteAccessKey},
                               language);
    if (isVault && asksPassphraseTwice(draft, hasExistingPassphrase)) {
        // A blank passphrase gives only the first problem, never a mismatch on top. The comparison
        // is canonical rather than byte by byte, so that an accented letter typed as one code
        // point matches the same letter typed as base and accent.
        if (blank(draft.passphrase))
            problems.push_back({F::passphrase, pair("Enter a passphrase for the encrypted vault.",
                                                    "Şifreli kasa için bir parola girin.", language)});
        else if (!text::canonicallyEqual(draft.passphrase, draft.passphraseConfirmation))
            problems.push_back({F::passphraseConfirmation,
                                pair("The two passphrases differ.", "İki parola birbirinden farklı.", language)});
    }
    return problems;
}

// With ',' the text "a, ,b" gives "a", then a blank piece that is dropped, then "b". An empty text
// makes one pass and gives no entries.
std::vector<std::string> splitTrimmedEntries(std::string_view text, char separator) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        // After the last separator find returns npos, which min turns into the end of the text.
        // `start` then becomes size + 1, and that is what ends the loop.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        std::string entry = text::trimmed(text.substr(start, end - start));
        if (!entry.empty()) entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}

// Works on a copy, so the draft stays as it was and can be edited further if the save does not go
// through. The passphrase confirmation is left behind, since it serves only the check.
PlanEditorSaveRequest assemblePlanForSave(const PlanEditorDraftState& draft) {
    BackupPlan plan = draft.plan;
    // The switch decides, not the content: a filled-in target is left out of the saved plan while
    // the switch is off.
    plan.secondaryDestination =
        draft.enableSecondaryOffsite ? std::optional(draft.secondaryDestination) : std::nullopt;
    plan.allowedWiFiSSIDs = splitTrimmedEntries(draft.allowedWiFiText, ',');
    plan.customExcludePatterns = splitTrimmedEntries(draft.customPatternsText, '\n');
    return {std::move(plan), draft.passphrase, draft.remoteSecret, draft.secondarySecret};
}

// Overwrites these fields even where `stored` holds nothing. A draft carries the plan as it was
// when the editor opened, so without this a run finished since then would lose its record on save.
// A newly recorded field has to be added here as well.
void keepRecordedFacts(BackupPlan& edited, const BackupPlan& stored) {
    edited.createdAt = stored.createdAt;
    edited.lastRunAt = stored.lastRunAt;
    edited.lastRunStatus = stored.lastRunStatus;
    edited.lastSnapshotID = stored.lastSnapshotID;
    edited.lastBackupBytes = stored.lastBackupBytes;
    edited.lastStoredBytes = stored.lastStoredBytes;
    edited.lastStoredAt = stored.lastStoredAt;
    edited.lastRestoreDrillAt = stored.lastRestoreDrillAt;
    edited.lastRestoreDrillPassed = stored.lastRestoreDrillPassed;
}

// The search covers the list as it grows, which also catches repeats within one choice: {"/a"}
// with {"/b", "/a", "/b"} chosen becomes {"/a", "/b"}. Paths are compared as exact strings, so
// "/a" and "/a/" are two entries.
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

// Repeating a call changes nothing more. The list keeps the order of switching on, so a preset
// switched off and on again moves to the end.
void setExclusionPreset(BackupPlan& plan, SmartExclusionPreset preset, bool isOn) {
    auto& presets = plan.exclusionPresets;
    if (!isOn) {
        std::erase(presets, preset);
    } else if (std::find(presets.begin(), presets.end(), preset) == presets.end()) {
        presets.push_back(preset);
    }
}

// The text is not tidied first. "Home," with "Office" becomes "Home,, Office", and
// splitTrimmedEntries drops the blank piece on save.
std::string appendingWiFiName(const std::string& text, const std::optional<std::string>& networkName) {
    if (!networkName || networkName->empty()) return text;
    return text.empty() ? *networkName : text + ", " + *networkName;
}

bool canStepUp(std::int64_t value, StepperRange range) { return value < range.maximum; }
bool canStepDown(std::int64_t value, StepperRange range) { return value > range.minimum; }

// A stored value above the maximum comes back unchanged, so pressing up never lowers it. Otherwise
// the result is clamped: with {0, 500, 5}, 498 goes to 503 and then to 500. Values are not aligned
// to the step, so 17 becomes 22.
std::int64_t steppedUp(std::int64_t value, StepperRange range) {
    if (!canStepUp(value, range)) return value;
    return std::clamp(value + range.step, range.minimum, range.maximum);
}

// The mirror case of steppedUp: a value below the minimum stays as it is, and one above the
// maximum is brought into the range. With {0, 500, 5}, 3 gives 0 and 600 gives 500.
std::int64_t steppedDown(std::int64_t value, StepperRange range) {
    if (!canStepDown(value, range)) return value;
    return std::clamp(value - range.step, range.minimum, range.maximum);
}

std::string sourcesCountLabel(std::size_t count, VaelLanguage language) {
    const std::string n = std::to_string(count);
    return pair("Sources (" + n + ")", "Kaynaklar (" + n + ")", language);
}

// Zero, the lowest value the stepper reaches, stands for no cap and must not be shown as "0 GB".
std::string safetyNetCapLabel(std::int64_t gigabytes, VaelLanguage language) {
    const std::string value =
        gigabytes == 0 ? pair("Unlimited", "Sınırsız", language) : std::to_string(gigabytes) + " GB";
    return pair("_VaelSafetyNet archive cap: " + value, "_VaelSafetyNet koruma kotası: " + value, language);
}

// The English count goes through vaelCount to choose between "day" and "days". Turkish keeps the
// noun singular after a number, so there the bare number is enough.
std::string safetyNetKeepDaysLabel(std::int64_t days, VaelLanguage language) {
    if (days == 0)
        return pair("Earlier versions kept: no age limit", "Önceki sürümler: yaş sınırı yok", language);
    return pair("Earlier versions kept for " + vaelCount(days, {"day", "days", ""}, VaelLanguage::en),
                "Önceki sürümler " + std::to_string(days) + " gün saklanır", language);
}

std::string safetyNetKeepRunsLabel(std::int64_t runs, VaelLanguage language) {
    if (runs == 0) return pair("Runs kept: no count limit", "Saklanan çalışma: sayı sınırı yok", language);
    return pair("At most the last " + vaelCount(runs, {"run", "runs", ""}, VaelLanguage::en) + " kept",
                "En çok son " + std::to_string(runs) + " çalışma saklanır", language);
}

std::string scheduleCardHeading(BackupPlanMode mode, VaelLanguage language) {
    if (mode == BackupPlanMode::mirrorCloneSafetyNet)
        return pair("Schedule & Smart Exclusions", "Zamanlama & Akıllı Hariç Tutma", language);
    return pair("Schedule, Smart Exclusions & GFS Retention", "Zamanlama, Akıllı Hariç Tutma & GFS Saklama", language);
}

// The second figure comes from continuousRunCooldown and does not depend on `seconds`: 15 gives
// "Runs 15s after the last change · at least 180s apart".
std::string debounceLabel(std::int64_t seconds, VaelLanguage language) {
    const std::string n = std::to_string(seconds);
    const std::string apart = std::to_string(continuousRunCooldown.count());
    return pair("Runs " + n + "s after the last change · at least " + apart + "s apart",
                "Son değişiklikten " + n + " sn sonra çalışır · çalıştırmalar arası en az " + apart + " sn",
                language);
}

std::string bandwidthLabel(std::int64_t megabytesPerSecond, VaelLanguage language) {
    const std::string value = megabytesPerSecond == 0 ? pair("Unlimited", "Sınırsız", language)
                                                      : std::to_string(megabytesPerSecond) + " MB/s";
    return pair("Bandwidth Limit: " + value, "Hız Sınırı: " + value, language);
}

// Turkish writes the percent sign before the number, so each language places it separately, here
// and in the other percentage labels.
std::string ransomwareGuardLabel(std::int64_t percent, VaelLanguage language) {
    const std::string n = std::to_string(percent);
    return pair("Ransomware & Mass-Deletion Canary Shield (blocks >" + n + "% wipe / entropy spike)",
                "Fidye Yazılımı & Toplu Silme Kalkanı (>%" + n + " silme / entropi sıçramasını durdurur)", language);
}

std::string maxDeletePercentLabel(std::int64_t percent, VaelLanguage language) {
    const std::string n = std::to_string(percent);
    return pair("Max allowed delete %: " + n + "%", "Maks. izinli silme %: %" + n, language);
}

// Reads the limit from PlanRunner, so the text follows a change there. Whole minutes are shown as
// minutes and anything else as seconds: 120 gives "2 min", 90 gives "90 s".
std::string hookTimeLimitText(VaelLanguage language) {
    const auto seconds = std::int64_t(PlanRunner::hookTimeoutSeconds);
    if (seconds % 60 == 0) return pair(std::to_string(seconds / 60) + " min", std::to_string(seconds / 60) + " dk", language);
    return pair(std::to_string(seconds) + " s", std::to_string(seconds) + " sn", language);
}

std::string hookTimeLimitNote(VaelLanguage language) {
    const std::string limit = hookTimeLimitText(language);
    return pair("Each command may run for up to " + limit +
                    ", then it is stopped. The backup waits for its pre-backup command, and no other plan runs "
                    "meanwhile.",
                "Her komut en çok " + limit +
                    " çalışabilir, sonra durdurulur. Yedekleme, yedek öncesi komutunu bekler; bu sırada başka plan "
                    "çalışmaz.",
                language);
}

std::string minimumBatteryLabel(std::int64_t percent, VaelLanguage language) {
    const std::string n = std::to_string(percent);
    return pair("Minimum battery % on laptop: " + n + "%", "Minimum pil yüzdesi: %" + n, language);
}

namespace {

// "<rule>: <count>" in either language.
std::string retentionLabel(const std::string& en, const std::string& tr, std::int64_t count, VaelLanguage language) {
    const std::string n = ": " + std::to_string(count);
    return pair(en + n, tr + n, language);
}

}  // namespace

std::string keepLastLabel(std::int64_t count, VaelLanguage language) {
    return retentionLabel("Last", "Son", count, language);
}
std::string keepDailyLabel(std::int64_t count, VaelLanguage language) {
    return retentionLabel("Daily", "Günlük", count, language);
}
std::string keepWeeklyLabel(std::int64_t count, VaelLanguage language) {
    return retentionLabel("Weekly", "Haftalık", count, language);
}
std::string keepHourlyLabel(std::int64_t count, VaelLanguage language) {
    return retentionLabel("Hourly", "Saatlik", count, language);
}
std::string keepMonthlyLabel(std::int64_t count, VaelLanguage language) {
    return retentionLabel("Monthly", "Aylık", count, language);
}

// Has to prefer the UUID over the name just as selectedVolumeKey does, because the picker matches
// the two keys to find the chosen row.
std::string volumePickerKey(const DiskVolumeInfo& volume) { return volume.uuid.value_or(volume.name); }

std::string selectedVolumeKey(const BackupDestinationConfig& destination) {
    if (destination.volumeUUID) return *destination.volumeUUID;
    return destination.volumeName.value_or("");
}

std::string volumePickerRowText(const DiskVolumeInfo& volume) {
    return volume.name + " (" + std::string(DiskFileSystemKinds::rawValue(volume.fileSystem)) + " · " +
           VaelByteFormatter::format(volume.freeBytes) + " free)";
}

// Drives without a UUID that share a name also share a key, and the first in the list is taken.
bool applyPickedVolume(BackupDestinationConfig& destination, const std::vector<DiskVolumeInfo>& volumes,
                       const std::string& key) {
    const auto found = std::find_if(volumes.begin(), volumes.end(),
                                    [&](const DiskVolumeInfo& volume) { return volumePickerKey(volume) == key; });
    if (found == volumes.end()) return false;
    // Assigned even when the found drive has no UUID. That clears the previous drive's UUID, which
    // selectedVolumeKey would otherwise go on preferring to the new name.
    destination.volumeUUID = found->uuid;
    destination.volumeName = found->name;
    // A drive that is not mounted leaves the path empty; as primary destination it still passes
    // planDraftProblems through its UUID or name.
    destination.localPath = found->mountPoint.value_or("");
    return true;
}

}  // namespace vael
