/*
 * Exercises the functions behind the plan editor and the plan's detail view, with plans, drafts
 * and volumes built in memory and results compared with exact values or texts. A draft holds a
 * plan beside its editable texts, offsite switch and secrets, and assemblePlanForSave turns these
 * back into a plan with the secrets next to it. Helpers for sources, presets and picked volumes
 * change the plan or destination they are given. The remaining tests cover steppers, labels,
 * badges and summary lines; the next-run text takes the current time as an argument, so its cases
 * do not depend on when they run.
 */
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/PlanDraft.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

// Differs from the default offsite destination in its bucket only, so a test can tell by the
// bucket which destination it got back.
BackupDestinationConfig r2Offsite(std::string bucket) {
    BackupDestinationConfig destination = defaultOffsiteDestination();
    destination.bucket = std::move(bucket);
    return destination;
}

// Keeps the order of the badges but drops their tints and symbols, which have to be checked on the
// badges themselves.
std::vector<std::string> badgeTexts(const BackupPlan& plan, VaelLanguage language = VaelLanguage::en) {
    std::vector<std::string> texts;
    for (const auto& badge : planFeatureBadges(plan, language)) texts.push_back(badge.text);
    return texts;
}

// The file system and free space are fixed, which is why a row built from any of these volumes
// ends in "(ExFAT · 1.50 GB free)".
DiskVolumeInfo volume(std::string name, std::optional<std::string> uuid, std::optional<std::string> mountPoint) {
    DiskVolumeInfo info;
    info.name = std::move(name);
    info.uuid = std::move(uuid);
    info.mountPoint = std::move(mountPoint);
    info.fileSystem = DiskFileSystemKind::exFAT;
    info.freeBytes = 1'500'000'000;
    return info;
}

}  // namespace

TEST(PlanEditorDraft, StartsFromThePlanWithTheOffsiteDefaultAndListsAsText) {
    BackupPlan plain;
    plain.allowedWiFiSSIDs = {"Home", "Office"};
    plain.customExcludePatterns = {"*.log", "temp/"};
    // The three strings are the passphrase, the remote secret and the offsite secret, in that
    // order.
    const PlanEditorDraftState draft(plain, "", "", "");
    EXPECT_FALSE(draft.enableSecondaryOffsite);
    // The draft holds a filled-in default destination even while the switch is off, and the plan
    // itself has none.
    EXPECT_EQ(draft.secondaryDestination.kind, BackupDestinationKind::cloudflareR2);
    EXPECT_EQ(draft.secondaryDestination.remotePath, "/vaelbackup");
    EXPECT_EQ(draft.secondaryDestination.region, "us-east-1");
    EXPECT_EQ(draft.allowedWiFiText, "Home, Office");
    EXPECT_EQ(draft.customPatternsText, "*.log\ntemp/");
    // Left untouched, the texts come back as the same lists.
    EXPECT_EQ(assemblePlanForSave(draft).plan, plain);

    // A plan that already has an offsite destination turns the switch on, and its own values take
    // the place of the default.
    BackupPlan withOffsite;
    withOffsite.secondaryDestination = r2Offsite("offsite");
    const PlanEditorDraftState second(withOffsite, "", "", "");
    EXPECT_TRUE(second.enableSecondaryOffsite);
    EXPECT_EQ(second.secondaryDestination.bucket, "offsite");
}

TEST(PlanEditorDraft, SaveAssemblesListsOffsiteAndSecretsAsTheDraftHoldsThem) {
    // Filled by position: the two typed texts come before the two lists they should become, and
    // wantOffsite says whether the saved plan has an offsite destination at all.
    struct Case {
        const char* name;
        BackupPlanMode mode;
        bool offsiteOn;
        std::string wifi;
        std::string patterns;
        std::vector<std::string> wantWiFi;
        std::vector<std::string> wantPatterns;
        bool wantOffsite;
    };
    // "  Home , ,Office ," splits at the commas into "  Home ", " ", "Office " and "", which after
    // trimming leaves Home and Office. Patterns split at line breaks instead, and trimming also
    // takes off the carriage return of "  build/  \r", so text with Windows line ends gives the
    // same list.
    const Case cases[] = {
        {"trimmed names, empty pieces dropped", BackupPlanMode::encryptedVault, false, "  Home , ,Office ,", "",
         {"Home", "Office"}, {}, false},
        {"blank text is any network", BackupPlanMode::encryptedVault, false, " \t ", "", {}, {}, false},
        {"duplicates stay", BackupPlanMode::encryptedVault, true, "Cafe, Cafe", "", {"Cafe", "Cafe"}, {}, true},
        {"a comma in a name splits it", BackupPlanMode::encryptedVault, true, "Flat 3, Floor 2", "",
         {"Flat 3", "Floor 2"}, {}, true},
        {"patterns one a line", BackupPlanMode::encryptedVault, false, "", "*.log\n\n  build/  \r\n",
         {}, {"*.log", "build/"}, false},
        {"a mirror plan keeps a switched-on offsite", BackupPlanMode::mirrorCloneSafetyNet, true, "", "",
         {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupPlan plan;
        plan.backupMode = c.mode;
        // Every case starts with a stored offsite destination. With the switch off, saving must
        // therefore remove it, and with the switch on, the bucket must be the edited one and not
        // "was-here".
        plan.secondaryDestination = r2Offsite("was-here");
        PlanEditorDraftState draft(plan, "  pass phrase ", "", " s3cret");
        draft.enableSecondaryOffsite = c.offsiteOn;
        draft.secondaryDestination.bucket = "edited";
        draft.allowedWiFiText = c.wifi;
        draft.customPatternsText = c.patterns;

        const PlanEditorSaveRequest saved = assemblePlanForSave(draft);
        EXPECT_EQ(saved.plan.allowedWiFiSSIDs, c.wantWiFi);
        EXPECT_EQ(saved.plan.customExcludePatterns, c.wantPatterns);
        // Asserted because the next check dereferences the optional; a failure here ends the whole
        // test, so the cases after it do not run.
        ASSERT_EQ(saved.plan.secondaryDestination.has_value(), c.wantOffsite);
        if (c.wantOffsite) {
            EXPECT_EQ(saved.plan.secondaryDestination->bucket, "edited");
        }
        EXPECT_EQ(saved.plan.backupMode, c.mode);
        // Saving must keep the plan's id: it marks the result as the same plan, edited, and not a
        // new one.
        EXPECT_EQ(saved.plan.id, plan.id);
        // Secrets as typed; the host trims when it stores them.
        EXPECT_EQ(saved.passphrase, "  pass phrase ");
        EXPECT_EQ(saved.remoteSecret, "");
        EXPECT_EQ(saved.secondarySecret, " s3cret");
    }
}

// The switch alone decides what is saved. The draft keeps its destination while the switch is off,
// so what was typed is there again when it is turned back on.
TEST(PlanEditorDraft, OffsiteSwitchedOffAndOnBringsBackTheEditedDestination) {
    PlanEditorDraftState draft(BackupPlan{}, "", "", "");
    draft.enableSecondaryOffsite = true;
    draft.secondaryDestination.bucket = "typed";
    draft.enableSecondaryOffsite = false;
    EXPECT_FALSE(assemblePlanForSave(draft).plan.secondaryDestination.has_value());
    draft.enableSecondaryOffsite = true;
    EXPECT_EQ(assemblePlanForSave(draft).plan.secondaryDestination->bucket, "typed");
}

TEST(PlanEditorDraft, SourcesArePickedOnceAndRemovedByValue) {
    BackupPlan plan;
    plan.sourcePaths = {"/home/u/Docs"};
    // The picked list repeats a path the plan already has and also one of its own. Both repeats
    // are dropped, and the rest follow in the order picked.
    appendSourcePaths(plan, {"/home/u/Music", "/home/u/Docs", "/home/u/notes.txt", "/home/u/Music"});
    EXPECT_EQ(plan.sourcePaths, (std::vector<std::string>{"/home/u/Docs", "/home/u/Music", "/home/u/notes.txt"}));
    plan.sourcePaths.push_back("/home/u/Docs");  // as a plan written elsewhere may hold it
    // Removal goes by value, so the copy at the front and the one just added at the end both go,
    // leaving two of four.
    removeSourcePath(plan, "/home/u/Docs");
    EXPECT_EQ(plan.sourcePaths, (std::vector<std::string>{"/home/u/Music", "/home/u/notes.txt"}));
    EXPECT_EQ(sourcesCountLabel(plan.sourcePaths.size(), VaelLanguage::tr), "Kaynaklar (2)");
}

TEST(PlanEditorDraft, PresetTogglesAppendOnceAndRemoveEveryCopy) {
    BackupPlan plan;
    plan.exclusionPresets = {SmartExclusionPreset::macOSSystemNoise, SmartExclusionPreset::developerBuildArtifacts,
                             SmartExclusionPreset::macOSSystemNoise};
    // Turning on a preset that is already there adds nothing, but it does not tidy up the existing
    // copies either: the count stays at 3.
    setExclusionPreset(plan, SmartExclusionPreset::macOSSystemNoise, true);
    EXPECT_EQ(plan.exclusionPresets.size(), 3u);
    setExclusionPreset(plan, SmartExclusionPreset::browserAndAppCaches, true);
    // Before this call the list has four entries; both copies of the preset go, and the two others
    // keep their order.
    setExclusionPreset(plan, SmartExclusionPreset::macOSSystemNoise, false);
    EXPECT_EQ(plan.exclusionPresets, (std::vector{SmartExclusionPreset::developerBuildArtifacts,
                                                  SmartExclusionPreset::browserAndAppCaches}));
}

// The typed text is not parsed: a separator and the name are put after it, even if the name is
// already listed or the text ends in a comma. "Home ," plus "Cafe" gives "Home ,, Cafe", whose
// empty piece is dropped on saving. Empty text gets no separator, and a missing or empty name
// leaves the text alone.
TEST(PlanEditorDraft, AddCurrentWiFiAppendsTheNameAsIs) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
        std::string want;
    };
    const Case cases[] = {
        {"", "Home", "Home"},
        {"Home", "Home", "Home, Home"},
        {"Home ,", "Cafe", "Home ,, Cafe"},
        {"Home", std::nullopt, "Home"},
        {"Home", "", "Home"},
    };
    for (const auto& c : cases) EXPECT_EQ(appendingWiFiName(c.text, c.name), c.want) << c.text;
}

TEST(PlanEditorDraft, SteppersStopAtTheirBoundsAndLeaveOutOfRangeValuesUntilStepped) {
    using namespace PlanEditorRanges;
    // One step up from 0 is 10. At a bound, as with 500 here and the cases below, stepping returns
    // the value unchanged.
    EXPECT_EQ(steppedUp(0, maxBandwidthMBps), 10);
    EXPECT_EQ(steppedUp(500, maxBandwidthMBps), 500);
    EXPECT_EQ(steppedDown(15, continuousDebounceSeconds), 15);
    EXPECT_EQ(steppedDown(1, keepLast), 1);
    EXPECT_EQ(steppedUp(52, keepWeekly), 52);
    // A debounce of 60 written elsewhere as 7 is below the range: it steps up into it, not down.
    EXPECT_FALSE(canStepDown(7, continuousDebounceSeconds));
    // 7 + 15 = 22: the step is added to the value as it stands, without moving it to the lower
    // bound of 15 or to a multiple of the step.
    EXPECT_EQ(steppedUp(7, continuousDebounceSeconds), 22);
    // A deletion cap of 95 (the plan's own upper bound) steps down into the editor's range.
    EXPECT_FALSE(canStepUp(95, ransomwareMaxDeletePercent));
    EXPECT_EQ(steppedDown(95, ransomwareMaxDeletePercent), 90);
}

// Besides the percent sign, the table covers the special numbers: 0 reads as no limit in the
// archive cap, bandwidth, days and runs labels, and 1 day takes the singular in English.
TEST(PlanEditorDraft, ValueLabelsPlaceThePercentSignByLanguage) {
    struct Case {
        std::string got;
        std::string want;
    };
    // The labels are computed while the table is built, so a failure below shows the two texts,
    // which are enough to find the case.
    const Case cases[] = {
        {safetyNetCapLabel(0, VaelLanguage::en), "_VaelSafetyNet archive cap: Unlimited"},
        {safetyNetCapLabel(5, VaelLanguage::tr), "_VaelSafetyNet koruma kotası: 5 GB"},
        {bandwidthLabel(0, VaelLanguage::tr), "Hız Sınırı: Sınırsız"},
        {bandwidthLabel(10, VaelLanguage::en), "Bandwidth Limit: 10 MB/s"},
        {debounceLabel(45, VaelLanguage::en), "Runs 45s after the last change · at least 180s apart"},
        {debounceLabel(45, VaelLanguage::tr), "Son değişiklikten 45 sn sonra çalışır · çalıştırmalar arası en az 180 sn"},
        {safetyNetKeepDaysLabel(0, VaelLanguage::en), "Earlier versions kept: no age limit"},
        {safetyNetKeepDaysLabel(1, VaelLanguage::en), "Earlier versions kept for 1 day"},
        {safetyNetKeepDaysLabel(30, VaelLanguage::tr), "Önceki sürümler 30 gün saklanır"},
        {safetyNetKeepRunsLabel(0, VaelLanguage::tr), "Saklanan çalışma: sayı sınırı yok"},
        {safetyNetKeepRunsLabel(10, VaelLanguage::en), "At most the last 10 runs kept"},
        {ransomwareGuardLabel(35, VaelLanguage::en),
         "Ransomware & Mass-Deletion Canary Shield (blocks >35% wipe / entropy spike)"},
        {ransomwareGuardLabel(35, VaelLanguage::tr),
         "Fidye Yazılımı & Toplu Silme Kalkanı (>%35 silme / entropi sıçramasını durdurur)"},
        {maxDeletePercentLabel(40, VaelLanguage::en), "Max allowed delete %: 40%"},
        {maxDeletePercentLabel(40, VaelLanguage::tr), "Maks. izinli silme %: %40"},
        {minimumBatteryLabel(20, VaelLanguage::en), "Minimum battery % on laptop: 20%"},
        {minimumBatteryLabel(20, VaelLanguage::tr), "Minimum pil yüzdesi: %20"},
        {keepLastLabel(1000, VaelLanguage::en), "Last: 1000"},
        {keepDailyLabel(7, VaelLanguage::tr), "Günlük: 7"},
        {keepWeeklyLabel(4, VaelLanguage::tr), "Haftalık: 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(VolumePick, KeysByUuidElseNameAndTakesTheFirstMatch) {
    // The two drives named "Stick" differ in their mount point, and the unmounted one comes first.
    // A lookup that preferred a mounted drive would thus give another path than the first match
    // does.
    const std::vector<DiskVolumeInfo> volumes = {
        volume("Backup SSD", "0A1B-UUID", "/media/u/Backup SSD"),
        volume("Stick", std::nullopt, std::nullopt),
        volume("Stick", std::nullopt, "/media/u/Stick1"),
    };
    EXPECT_EQ(volumePickerRowText(volumes[0]), "Backup SSD (ExFAT · 1.50 GB free)");

    BackupDestinationConfig destination;
    destination.kind = BackupDestinationKind::externalDrive;
    EXPECT_EQ(selectedVolumeKey(destination), "");
    // Nothing keyed empty: the first row changes nothing.
    EXPECT_FALSE(applyPickedVolume(destination, volumes, ""));
    // Compared as a whole with an equally built destination, so that a refused pick is shown to
    // leave every compared field alone, not just the key.
    BackupDestinationConfig untouched;
    untouched.kind = BackupDestinationKind::externalDrive;
    EXPECT_EQ(destination, untouched);

    ASSERT_TRUE(applyPickedVolume(destination, volumes, "0A1B-UUID"));
    EXPECT_EQ(destination.volumeUUID, "0A1B-UUID");
    EXPECT_EQ(destination.volumeName, "Backup SSD");
    EXPECT_EQ(destination.localPath, "/media/u/Backup SSD");
    EXPECT_EQ(selectedVolumeKey(destination), "0A1B-UUID");

    // A drive without a UUID is keyed by its name; the first of two such wins, and not being
    // mounted leaves an empty path.
    ASSERT_TRUE(applyPickedVolume(destination, volumes, "Stick"));
    // The UUID of the drive picked before has to be cleared: the key prefers a UUID over a name,
    // so a leftover one would still select the old drive.
    EXPECT_EQ(destination.volumeUUID, std::nullopt);
    EXPECT_EQ(destination.volumeName, "Stick");
    // The old drive's path must not survive either, or the destination would name one drive and
    // point at another.
    EXPECT_EQ(destination.localPath, "");
    EXPECT_EQ(selectedVolumeKey(destination), "Stick");

    // A stored drive that is not connected keeps the destination as it is.
    destination.volumeUUID = "GONE";
    // "Backup" matches no key here: the drive it resembles is called "Backup SSD" and is keyed by
    // its UUID. The destination's name is still "Stick", yet its key stays "GONE" because the UUID
    // comes first.
    EXPECT_FALSE(applyPickedVolume(destination, volumes, "Backup"));
    EXPECT_EQ(selectedVolumeKey(destination), "GONE");
}

TEST(PlanBadges, FollowThePlanInTheirFixedOrder) {
    // Turns off the options that would add badges of their own, so each case below adds back only
    // what it is about.
    BackupPlan lean;
    lean.ransomwareGuardEnabled = false;
    lean.sqliteHotBackupEnabled = false;
    lean.preserveExtendedAttributes = false;
    lean.schedule = BackupScheduleKind::manual;
    lean.compression = BackupCompressionKind::lz4;

    struct Case {
        const char* name;
        BackupPlan plan;
        std::vector<std::string> want;
    };
    std::vector<Case> cases;
    // Compression and schedule texts come from label(), so a change of their wording does not
    // break this case; encryption is left at its default, which gives the "AES-256-GCM" badge.
    cases.push_back({"only the always badges", lean, {"AES-256-GCM", label(BackupCompressionKind::lz4, VaelLanguage::en),
                                                      label(BackupScheduleKind::manual, VaelLanguage::en)}});
    {
        BackupPlan plan = lean;
        plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
        plan.encryptionEnabled = false;
        plan.secondaryDestination = defaultOffsiteDestination();
        plan.postBackupHookCommand = "notify-send done";
        // A failed drill gives no badge; the verified badge appears in the next case, where the
        // value is true.
        plan.lastRestoreDrillPassed = false;
        plan.preserveExtendedAttributes = true;
        // A mirror copies files as they are: no compression, no extended attributes, no offsite copy.
        cases.push_back({"mirror wins over encryption; a post hook alone counts",
                         plan,
                         {"Mirror + SafetyNet", label(BackupScheduleKind::manual, VaelLanguage::en), "Pre/Post Hooks"}});
    }
    {
        BackupPlan plan = lean;
        plan.encryptionEnabled = false;
        plan.schedule = BackupScheduleKind::continuousOnChange;
        plan.continuousDebounceSeconds = 45;
        plan.lastRestoreDrillPassed = true;
        plan.allowedWiFiSSIDs = {"Home", "Office"};
        plan.maxBandwidthMBps = 250;
        plan.webhookURL = "https://hooks.example.com/x";
        plan.autoBackupOnDriveMount = true;
        plan.autoEjectAfterBackup = true;
        plan.autoPruneAfterBackup = true;
        plan.ransomwareGuardEnabled = true;
        plan.sqliteHotBackupEnabled = true;
        plan.preserveExtendedAttributes = true;
        // The expected list is in display order, not in the order of the assignments above, so a
        // badge put in another place fails even if its text is right. Both network names share one
        // badge, and the debounce and bandwidth numbers appear inside theirs.
        cases.push_back({"every optional badge",
                         plan,
                         {"Unencrypted", "Ransomware Shield", "SQLite WAL", "Linux xattr", "inotify CDP (45s)",
                          "Fire-Drill Verified", label(BackupCompressionKind::lz4, VaelLanguage::en),
                          "Continuous · On File Change (inotify)", "Home, Office", "Auto on SSD Plug",
                          "Safe Auto-Eject", "Auto-Prune GFS", "250 MB/s", "Webhook"}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(badgeTexts(c.plan), c.want);
    }

    // Checks the tints and symbols that badgeTexts leaves out. The encryption badge comes first,
    // and with the other options off the Wi-Fi badge is last, so front() and back() reach them.
    BackupPlan wifi = lean;
    wifi.encryptionEnabled = false;
    wifi.allowedWiFiSSIDs = {"Home"};
    const auto badges = planFeatureBadges(wifi, VaelLanguage::tr);
    EXPECT_EQ(badges.front().text, "Şifresiz");
    EXPECT_EQ(badges.front().tint, VaelGlassTokens::success);
    EXPECT_EQ(badges.back().symbolName, "wifi");
    EXPECT_EQ(badges.back().tint, VaelGlassTokens::warning);
}

TEST(PlanDetailLines, EstimateAndRulesCountAsShown) {
    BackupDryRunEstimate estimate;
    estimate.changedOrNewFiles = 12;
    estimate.unchangedCachedFiles = 3400;
    estimate.excludedItems = 7;
    estimate.estimatedNewReadBytes = 1'500'000;
    // The number of scanned files is not part of the line; a value this different from the others
    // would stand out if it were printed in place of one of them.
    estimate.scannedFiles = 99999;
    EXPECT_EQ(dryRunEstimateLine(estimate, VaelLanguage::en),
              "12 new/modified · 3400 unchanged cached · 7 smart-excluded · 1.5 MB to scan");
    EXPECT_EQ(dryRunEstimateLine(estimate, VaelLanguage::tr),
              "12 yeni/değişen · 3400 değişmeyen önbellekli · 7 akıllı hariç · 1,5 MB taranacak");

    BackupPlan plan;
    plan.exclusionPresets = {SmartExclusionPreset::browserAndAppCaches};
    // These three custom entries add 2 to the total, not 3.
    plan.customExcludePatterns = {"*.log", "*.log", "   "};
    // Read from the preset itself, so the test holds when the preset's list of patterns grows or
    // shrinks.
    const std::size_t presetPatterns = patterns(SmartExclusionPreset::browserAndAppCaches).size();
    EXPECT_EQ(excludeRulesLine(plan, VaelLanguage::en),
              "Active exclude rules: " + std::to_string(presetPatterns + 2) + " patterns (1 presets)");
    // The same preset listed twice counts twice, in the number of patterns as well as in the
    // number of presets.
    plan.exclusionPresets.push_back(SmartExclusionPreset::browserAndAppCaches);
    EXPECT_EQ(excludeRulesLine(plan, VaelLanguage::tr),
              "Aktif hariç tutma kuralı: " + std::to_string(2 * presetPatterns + 2) + " desen (2 hazır paket)");
    EXPECT_EQ(sourceFoldersHeading(BackupPlan{}, VaelLanguage::tr), "Kaynak Klasörler (0)");

    BackupRetentionPolicy retention;
    // A default policy is used, so a change to its hourly 24 or monthly 12 shows up here.
    const auto pills = retentionPills(retention, VaelLanguage::en);
    ASSERT_EQ(pills.size(), 5u);
    EXPECT_EQ(pills[1], (RetentionPill{"Hourly", "24"}));
    EXPECT_EQ(pills[4], (RetentionPill{"Monthly", "12"}));
}

TEST(PlanDetailLines, TheNextRunFollowsTheScheduleAndTheLastRun) {
    using namespace std::chrono_literals;
    // A fixed moment from which each last run is counted back, so the remaining times are exact.
    const Date now = *IsoDate::parseSeconds("2026-12-14T12:00:00Z");
    struct Case {
        BackupScheduleKind schedule;
        std::optional<Date> lastRunAt;
        bool enabled;
        std::string text;
    };
    // The remaining time is the interval less the time since the last run: 60 - 18 = 42 min, 24 -
    // 3 = 21 h, 7 - 1 = 6 days. Parts of a minute round up, so 30 s left reads as 1 min. For runs
    // on changes, 70 s after the last one leaves 180 - 70 = 110 s, shown as 2 min, while after 4
    // min the wait is over and no earliest time is given.
    const Case cases[] = {
        {BackupScheduleKind::hourly, now - 18min, true, "Next: in 42 min"},
        {BackupScheduleKind::hourly, now - 59min - 30s, true, "Next: in 1 min"},
        {BackupScheduleKind::daily, now - 3h, true, "Next: in 21 h"},
        {BackupScheduleKind::weekly, now - 24h, true, "Next: in 6 days"},
        // Due now, never run, or last run dated after now by a clock that went back.
        {BackupScheduleKind::hourly, now - 2h, true, "Next: within a minute"},
        {BackupScheduleKind::daily, std::nullopt, true, "Next: within a minute"},
        {BackupScheduleKind::daily, now + 1h, true, "Next: within a minute"},
        {BackupScheduleKind::daily, now - 1h, false, "Next: off"},
        {BackupScheduleKind::manual, std::nullopt, true, "Next: when started"},
        // Runs on changes are held 180 s apart, and the text says so.
        {BackupScheduleKind::continuousOnChange, std::nullopt, true, "Next: on the next change (180 s between runs)"},
        {BackupScheduleKind::continuousOnChange, now - 4min, true, "Next: on the next change (180 s between runs)"},
        {BackupScheduleKind::continuousOnChange, now - 70s, true,
         "Next: on a change, in 2 min at the earliest (180 s between runs)"},
        {BackupScheduleKind::onDriveConnect, now, true, "Next: when the drive is connected"},
    };
    for (const Case& c : cases) {
        BackupPlan plan;
        plan.schedule = c.schedule;
        plan.lastRunAt = c.lastRunAt;
        // A disabled plan reads as off even with a last run that would otherwise give a time.
        plan.isEnabled = c.enabled;
        EXPECT_EQ(planNextRunText(plan, now, VaelLanguage::en), c.text) << c.text;
    }
}
