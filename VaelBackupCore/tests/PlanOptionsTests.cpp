/*
 * Checks the small value types behind plans and app settings: enums with their stored names and
 * labels, exclusion presets, retention counts and the settings themselves. One template runs the
 * same round trip over each enum. Reading is strict about names and types, but ranges differ:
 * retention is clamped by make alone, the free-space setting both by make and on reading.
 */
#include "VaelBackupCore/Plans/BackupAppSettings.hpp"
#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"
#include "VaelBackupCore/Plans/BackupRunStatus.hpp"

#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace vael {
namespace {

// The parser must be the exact inverse of rawValue. Raising the first letter, as in daily to
// Daily, has to make parsing fail, so each stored name must also start with a lower-case letter.
// The number of distinct names is then compared with N, which catches two values that share one
// name.
template <class E, std::size_t N, class Parse>
void expectStrictRoundTrip(const std::array<E, N>& all, Parse parse) {
    std::set<std::string_view> names;
    for (E e : all) {
        EXPECT_EQ(parse(rawValue(e)), e);
        std::string capital(rawValue(e));
        // toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        capital[0] = char(std::toupper(static_cast<unsigned char>(capital[0])));
        EXPECT_FALSE(parse(capital)) << capital;
        names.insert(rawValue(e));
    }
    EXPECT_EQ(names.size(), N);
    EXPECT_FALSE(parse(""));
}

TEST(PlanOptionEnums, ValuesAreExactCaseNames) {
    expectStrictRoundTrip(allBackupPlanModes, backupPlanModeFromRawValue);
    expectStrictRoundTrip(allBackupCompressionKinds, backupCompressionKindFromRawValue);
    expectStrictRoundTrip(allBackupScheduleKinds, backupScheduleKindFromRawValue);
    expectStrictRoundTrip(allSmartExclusionPresets, smartExclusionPresetFromRawValue);
    expectStrictRoundTrip(allActiveBackupClosePolicies, activeBackupClosePolicyFromRawValue);
    // Listed by hand, so a new status has to be added here to be covered.
    constexpr std::array statuses{BackupRunStatus::succeeded, BackupRunStatus::partialWarnings,
                                  BackupRunStatus::failed, BackupRunStatus::cancelled};
    expectStrictRoundTrip(statuses, backupRunStatusFromRawValue);
    EXPECT_EQ(rawValue(BackupScheduleKind::every6Hours), "every6Hours");
    EXPECT_EQ(rawValue(BackupPlanMode::mirrorCloneSafetyNet), "mirrorCloneSafetyNet");
}

TEST(PlanOptionEnums, LabelsAndIntervals) {
    EXPECT_EQ(label(BackupCompressionKind::none, VaelLanguage::tr), "Kapalı (Ham)");
    EXPECT_EQ(title(SmartExclusionPreset::browserAndAppCaches, VaelLanguage::tr),
              "Önbellek & Geçici (*.tmp, *.part, Caches/)");
    EXPECT_EQ(label(BackupScheduleKind::continuousOnChange, VaelLanguage::en),
              "Continuous \u00B7 On File Change (inotify)");
    EXPECT_EQ(label(BackupPlanMode::encryptedVault, VaelLanguage::en), "Encrypted FastCDC Vault (Time-Travel)");
    EXPECT_EQ(label(ActiveBackupClosePolicy::cancelAndQuit, VaelLanguage::tr), "Güvenle Durdur ve Çık");
    // 6 * 3600 = 21600 and 7 * 86400 = 604800 seconds. Schedules started by a drive or by hand
    // have no interval and return an empty optional.
    EXPECT_EQ(intervalSeconds(BackupScheduleKind::every6Hours), 21600.0);
    EXPECT_EQ(intervalSeconds(BackupScheduleKind::weekly), 604800.0);
    EXPECT_FALSE(intervalSeconds(BackupScheduleKind::onDriveConnect));
    EXPECT_FALSE(intervalSeconds(BackupScheduleKind::manual));
}

TEST(PlanOptionPresets, PatternListsAreFixed) {
    // Folder names end in "/"; folders that often hold committed sources are left to the user.
    const auto& developer = patterns(SmartExclusionPreset::developerBuildArtifacts);
    EXPECT_EQ(developer.size(), 14u);
    // Position counts here as well as content, so a pattern inserted ahead of target/ breaks this
    // check.
    EXPECT_EQ(developer[3], "target/");
    EXPECT_EQ(developer.back(), "build/.cmake/");
    // Both spellings are tried because count compares whole strings and would not find vendor/
    // when asked for vendor.
    for (const char* committed : {"vendor", "vendor/", "dist", "dist/", "venv", "venv/", "Pods", "Pods/"})
        EXPECT_EQ(std::count(developer.begin(), developer.end(), committed), 0) << committed;
    // A plan's combined exclusion list builds on these sizes: 8 noise patterns and 2 custom ones
    // make 10 there.
    EXPECT_EQ(patterns(SmartExclusionPreset::macOSSystemNoise).size(), 8u);
    EXPECT_EQ(patterns(SmartExclusionPreset::browserAndAppCaches).size(), 7u);
    const auto& vm = patterns(SmartExclusionPreset::virtualMachinesAndContainers);
    EXPECT_EQ(vm, (std::vector<std::string>{"*.vmdk", "*.qcow2", "*.vdi", "*.hdd", "*.iso", "*.sparsebundle"}));
    EXPECT_EQ(std::count(vm.begin(), vm.end(), "*.img"), 0);
}

TEST(PlanOptionRetention, ConstructorClampsButReadingTakesValuesAsStored) {
    // keepLast is raised to at least 1 and the other counts to at least 0, while 3 is in range and
    // stays.
    EXPECT_EQ(BackupRetentionPolicy::make(0, -1, 3, 0, -5), (BackupRetentionPolicy{1, 0, 3, 0, 0}));
    EXPECT_EQ(BackupRetentionPolicy::compact, (BackupRetentionPolicy{3, 6, 7, 2, 3}));
    EXPECT_EQ(BackupRetentionPolicy::archival, (BackupRetentionPolicy{10, 48, 30, 12, 24}));

    // Holds keepLast 0, which make would raise to 1, so the comparison below shows that reading
    // applies no range.
    const Json stored = json::parse(R"({"keepLast":0,"keepHourly":1,"keepDaily":2,"keepWeekly":3,"keepMonthly":4})");
    EXPECT_EQ(BackupRetentionPolicy::fromJson(stored), (BackupRetentionPolicy{0, 1, 2, 3, 4}));
    EXPECT_EQ(BackupRetentionPolicy::fromJson(BackupRetentionPolicy::archival.toJson()), BackupRetentionPolicy::archival);
    for (const char* key : {"keepLast", "keepHourly", "keepDaily", "keepWeekly", "keepMonthly"}) {
        // Each round works on fresh copies of stored, so a single key is missing or holds text.
        // The text "3" is not converted to a number.
        Json missing = stored;
        missing.erase(key);
        EXPECT_THROW(BackupRetentionPolicy::fromJson(missing), JsonDecodeError) << key;
        Json text = stored;
        text[key] = "3";
        EXPECT_THROW(BackupRetentionPolicy::fromJson(text), JsonDecodeError) << key;
    }
}

TEST(PlanSettings, DefaultsClampsAndStrictness) {
    const BackupAppSettings defaults = BackupAppSettings::fromJson(json::parse("{}"));
    EXPECT_EQ(defaults, BackupAppSettings{});
    EXPECT_TRUE(defaults.showNotifications);
    EXPECT_FALSE(defaults.hideDockIcon || defaults.startInMenuBarOnly || defaults.launchAtLogin ||
                 defaults.showThroughputSparkline);
    EXPECT_EQ(defaults.closePolicy, ActiveBackupClosePolicy::ask);
    EXPECT_EQ(defaults.minimumFreeSpaceGB, 2);

    struct Row {
        const char* text;
        std::int64_t gb;
    };
    // 0 is a valid choice and stays 0, -4 is raised to 0, and null counts as not set and gives the
    // default of 2.
    for (const auto& r : {Row{R"({"minimumFreeSpaceGB": 0})", 0}, Row{R"({"minimumFreeSpaceGB": -4})", 0},
                          Row{R"({"minimumFreeSpaceGB": null})", 2}, Row{R"({"minimumFreeSpaceGB": 50})", 50}})
        EXPECT_EQ(BackupAppSettings::fromJson(json::parse(r.text)).minimumFreeSpaceGB, r.gb) << r.text;
    EXPECT_EQ(BackupAppSettings::make(false, false, false, true, false, ActiveBackupClosePolicy::ask, -1)
                  .minimumFreeSpaceGB,
              0);

    // The unknown key extra is ignored, and keys that are left out keep their defaults.
    const auto read = BackupAppSettings::fromJson(
        json::parse(R"({"closePolicy": "keepInMenuBar", "showNotifications": false, "extra": 1})"));
    EXPECT_EQ(read.closePolicy, ActiveBackupClosePolicy::keepInMenuBar);
    EXPECT_FALSE(read.showNotifications);

    // An unknown policy, a number for a flag, a number in quotes and an array at the top level
    // each throw instead of falling back to a default.
    for (const char* bad : {R"({"closePolicy": "quit"})", R"({"hideDockIcon": 1})", R"({"minimumFreeSpaceGB": "2"})",
                            R"([])"})
        EXPECT_THROW(BackupAppSettings::fromJson(json::parse(bad)), JsonDecodeError) << bad;

    BackupAppSettings changed = read;
    changed.minimumFreeSpaceGB = 7;
    const Json written = changed.toJson();
    // All seven settings are written, including those still at their default.
    EXPECT_EQ(written.size(), 7u);
    EXPECT_EQ(written["closePolicy"], "keepInMenuBar");
    EXPECT_EQ(BackupAppSettings::fromJson(written), changed);
}

}  // namespace
}  // namespace vael
