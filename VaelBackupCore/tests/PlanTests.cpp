/*
 * Checks the plan itself: its defaults, its JSON form, its combined exclusion list, when it is
 * due, its savings ratio and its equality and hash. An empty object is a valid plan, so several
 * tests start from one and add only the keys they are about. Reading fills in missing keys and
 * clamps ranged ones, but a value of the wrong type fails the whole plan. Plain assignment to a
 * field skips the clamps that fromJson and make apply.
 */
#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace vael {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so it may only be given a valid date with whole
// seconds.
Date at(const char* iso) { return *IsoDate::parseSeconds(iso); }

BackupPlan planFrom(const std::string& text) { return BackupPlan::fromJson(json::parse(text)); }

// Gathers the top-level keys only; keys of nested objects such as the destination do not add to
// the count.
std::set<std::string> keysOf(const Json& o) {
    std::set<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.insert(it.key());
    return keys;
}

TEST(PlanJson, EmptyObjectGivesTheDocumentedDefaults) {
    // One second of slack, and the bound is cut to whole seconds below: the plan's creation date
    // may itself be cut to the second and then lie just before the moment of the call.
    const auto before = std::chrono::system_clock::now() - 1s;
    const BackupPlan p = planFrom("{}");
    EXPECT_FALSE(p.id.isNil());
    // Reading without an id makes up a new one, so two plans from the same text differ.
    EXPECT_NE(planFrom("{}").id, p.id);
    EXPECT_GE(p.createdAt, std::chrono::time_point_cast<std::chrono::seconds>(before));
    EXPECT_LE(p.createdAt, std::chrono::system_clock::now());

    BackupPlan expected;
    // Id and creation date differ from plan to plan. With both copied over, the comparison is left
    // with the fields that should equal their member initialisers.
    expected.id = p.id;
    expected.createdAt = p.createdAt;
    EXPECT_EQ(p, expected);

    // The defaults themselves, so that a changed member initialiser shows up here.
    EXPECT_EQ(p.name, "Backup Plan");
    EXPECT_TRUE(p.isEnabled && p.encryptionEnabled && p.pauseOnBattery && p.ransomwareGuardEnabled &&
                p.sqliteHotBackupEnabled && p.abortOnPreHookFailure && p.preserveExtendedAttributes &&
                p.respectTimeMachineExclusions && p.respectIgnoreFiles);
    EXPECT_FALSE(p.autoReplicateToSecondary || p.autoBackupOnDriveMount || p.autoEjectAfterBackup ||
                 p.createAPFSLocalSnapshot || p.autoPruneAfterBackup || p.respectGitIgnore);
    EXPECT_EQ(p.backupMode, BackupPlanMode::encryptedVault);
    EXPECT_EQ(p.compression, BackupCompressionKind::lzfse);
    EXPECT_EQ(p.schedule, BackupScheduleKind::daily);
    EXPECT_EQ(p.minimumBatteryPercent, 20);
    EXPECT_EQ(p.ransomwareMaxDeletePercent, 35);
    EXPECT_EQ(p.safetyNetMaxGB, 25);
    // A plan written before the safety net had a retention keeps it bound by the cap alone.
    EXPECT_EQ(p.safetyNetKeepDays, 0);
    EXPECT_EQ(p.safetyNetKeepRuns, 0);
    EXPECT_EQ(p.continuousDebounceSeconds, 60);
    EXPECT_EQ(p.maxBandwidthMBps, 0);
    EXPECT_EQ(p.exclusionPresets, (std::vector{SmartExclusionPreset::developerBuildArtifacts,
                                               SmartExclusionPreset::macOSSystemNoise}));
    EXPECT_EQ(p.retention, (BackupRetentionPolicy{5, 24, 7, 4, 12}));
    // lastRestoreDrillPassed is an optional too: the check is that no result is present, not that
    // the result was false.
    EXPECT_FALSE(p.secondaryDestination || p.lastRestoreDrillAt || p.lastRestoreDrillPassed || p.lastRunAt ||
                 p.lastRunStatus || p.lastSnapshotID);
    EXPECT_EQ(p.lastBackupBytes, 0);
    EXPECT_EQ(p.lastStoredBytes, 0);

    const auto& d = p.destination;
    EXPECT_EQ(d.kind, BackupDestinationKind::localFolder);
    EXPECT_EQ(d.volumeSubpath, "VaelBackup");
    EXPECT_EQ(d.remotePort, 22);
    EXPECT_EQ(d.remotePath, "/vaelbackup");
    EXPECT_EQ(d.region, "us-east-1");
    EXPECT_TRUE(d.usePathStyleAddressing);
    EXPECT_FALSE(d.volumeUUID || d.volumeName || d.remotePrivateKeyPath);
    EXPECT_TRUE(d.localPath.empty() && d.remoteHost.empty() && d.bucket.empty() && d.accessKeyID.empty());
}

TEST(PlanJson, RangedKeysAreClampedOnReadingAndConstruction) {
    struct Row {
        const char* key;
        std::int64_t stored;
        std::int64_t expected;
        // A pointer to member lets one loop read and set a different field for each row.
        std::int64_t BackupPlan::*field;
    };
    // A value outside its range moves to the nearest end: 120 percent battery becomes 95 and -5
    // becomes 0. The delete limit runs from 10 to 95 and the debounce from 1 to 3600 seconds. The
    // safety net fields have a floor of 0, and 4000 GB passes unchanged.
    const Row rows[] = {
        {"minimumBatteryPercent", 120, 95, &BackupPlan::minimumBatteryPercent},
        {"minimumBatteryPercent", -5, 0, &BackupPlan::minimumBatteryPercent},
        {"ransomwareMaxDeletePercent", 5, 10, &BackupPlan::ransomwareMaxDeletePercent},
        {"ransomwareMaxDeletePercent", 100, 95, &BackupPlan::ransomwareMaxDeletePercent},
        {"continuousDebounceSeconds", 0, 1, &BackupPlan::continuousDebounceSeconds},
        {"continuousDebounceSeconds", 7200, 3600, &BackupPlan::continuousDebounceSeconds},
        {"maxBandwidthMBps", -3, 0, &BackupPlan::maxBandwidthMBps},
        {"safetyNetMaxGB", -1, 0, &BackupPlan::safetyNetMaxGB},
        {"safetyNetMaxGB", 4000, 4000, &BackupPlan::safetyNetMaxGB},
        {"safetyNetKeepDays", -1, 0, &BackupPlan::safetyNetKeepDays},
        {"safetyNetKeepRuns", -2, 0, &BackupPlan::safetyNetKeepRuns},
        {"safetyNetKeepRuns", 12, 12, &BackupPlan::safetyNetKeepRuns},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " " + std::to_string(r.stored));
        Json o = Json::object();
        o[r.key] = r.stored;
        EXPECT_EQ(BackupPlan::fromJson(o).*r.field, r.expected);
        BackupPlan fields;
        // The assignment stores the raw value, and make then has to return a plan with the clamped
        // one.
        fields.*r.field = r.stored;
        EXPECT_EQ(BackupPlan::make(fields).*r.field, r.expected);
    }
    // null counts as a missing key, so the default applies and nothing is thrown.
    EXPECT_EQ(planFrom(R"({"minimumBatteryPercent": null})").minimumBatteryPercent, 20);
    EXPECT_EQ(planFrom(R"({"isEnabled": null})").isEnabled, true);
    // Assigning a field of an existing plan applies no range.
    BackupPlan p;
    p.minimumBatteryPercent = 120;
    EXPECT_EQ(p.minimumBatteryPercent, 120);
}

TEST(PlanJson, OneBadValueFailsTheWholePlan) {
    // Apart from the last, each text would be a valid plan without its one bad value. Names are
    // case-sensitive, dates need the T and no fraction, 20.5 is not rounded, and one wrong entry
    // spoils a list. Nested objects must be complete: the retention here lacks keepMonthly, and
    // the destination has only its kind.
    const char* bad[] = {
        R"({"isEnabled": "yes"})",
        R"({"schedule": "Daily"})",
        R"({"schedule": "fortnightly"})",
        R"({"backupMode": 1})",
        R"({"compression": "zstd"})",
        R"({"exclusionPresets": ["macOSSystemNoise", "nope"]})",
        R"({"sourcePaths": "/Users/a"})",
        R"({"sourcePaths": ["/a", 3]})",
        R"({"id": "not-a-uuid"})",
        R"({"createdAt": "2026-01-02T03:04:05.250Z"})",
        R"({"lastRunAt": "2026-01-02 03:04:05"})",
        R"({"lastRunStatus": "Failed"})",
        R"({"minimumBatteryPercent": 20.5})",
        R"({"retention": {"keepLast": 1, "keepHourly": 1, "keepDaily": 1, "keepWeekly": 1}})",
        R"({"destination": {"kind": "localFolder"}})",
        R"({"secondaryDestination": {}})",
        R"([])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(planFrom(text), JsonDecodeError);
    }
}

TEST(PlanJson, PresentListsAreTakenAsStoredAndRetentionWithoutClamps) {
    const BackupPlan p = planFrom(R"({"exclusionPresets": [], "allowedWiFiSSIDs": [], "sourcePaths": ["/b", "/a"],
        "retention": {"keepLast": 0, "keepHourly": -2, "keepDaily": 1, "keepWeekly": 1, "keepMonthly": 1},
        "unknownKey": {"deep": [1, 2]}})");
    // An empty list that is present is a choice and does not bring back the two default presets.
    // Source paths keep their stored order and are not sorted.
    EXPECT_TRUE(p.exclusionPresets.empty());
    EXPECT_EQ(p.sourcePaths, (std::vector<std::string>{"/b", "/a"}));
    // The plan's own ranges are clamped on reading, but the nested retention is not, so 0 and -2
    // come through.
    EXPECT_EQ(p.retention.keepLast, 0);
    EXPECT_EQ(p.retention.keepHourly, -2);
}

TEST(PlanJson, WritesEveryKeyButAbsentOptionalsAndReadsBackEqual) {
    BackupPlan p = planFrom("{}");
    const Json bare = p.toJson();
    // 39 keys are written in any case and six optionals only when set, which gives the 45 counted
    // for the full plan below. A new plain field changes both numbers, a new optional only the
    // second.
    EXPECT_EQ(keysOf(bare).size(), 39u);
    for (const char* optional : {"secondaryDestination", "lastRunAt", "lastRunStatus", "lastSnapshotID",
                                 "lastRestoreDrillAt", "lastRestoreDrillPassed"})
        EXPECT_FALSE(bare.contains(optional)) << optional;
    EXPECT_EQ(BackupPlan::fromJson(bare), p);

    // Quotes, slashes and the non-ASCII letter in the paths go through the pretty printer and the
    // parser, so escaping is checked as well.
    p.name = "Docs / \"Work\"";
    p.sourcePaths = {"/home/a/Documents", "/home/a/Projekte ü"};
    p.secondaryDestination = BackupDestinationConfig{};
    p.secondaryDestination->kind = BackupDestinationKind::sftp;
    p.secondaryDestination->remotePrivateKeyPath = "";
    p.lastRestoreDrillAt = at("2026-03-04T05:06:07Z");
    // Has to come back as a present false, not as an absent value.
    p.lastRestoreDrillPassed = false;
    p.lastRunAt = at("2026-03-05T00:00:00Z");
    p.lastRunStatus = BackupRunStatus::partialWarnings;
    p.lastSnapshotID = "SNAP-1";
    // A preset named twice is stored and read back twice; duplicates are not merged.
    p.exclusionPresets = {SmartExclusionPreset::virtualMachinesAndContainers,
                          SmartExclusionPreset::virtualMachinesAndContainers};
    // More than 32 bits can hold, so a narrower number anywhere on the way would show.
    p.lastBackupBytes = 9'000'000'000'000;
    p.safetyNetKeepDays = 14;
    p.safetyNetKeepRuns = 3;
    const Json full = p.toJson();
    EXPECT_EQ(keysOf(full).size(), 45u);
    EXPECT_EQ(full["lastRunStatus"], "partialWarnings");
    EXPECT_EQ(full["lastRunAt"], "2026-03-05T00:00:00Z");
    EXPECT_EQ(BackupPlan::fromJson(json::parse(json::encodePretty(full))), p);
}

TEST(PlanJson, DatesKeepWholeSecondsOnly) {
    BackupPlan p = planFrom("{}");
    // Rounding would take 750 ms up to the next second; the expected date shows that the fraction
    // is cut off.
    p.createdAt = at("2026-01-01T00:00:00Z") + 750ms;
    const BackupPlan back = BackupPlan::fromJson(p.toJson());
    EXPECT_EQ(back.createdAt, at("2026-01-01T00:00:00Z"));
}

TEST(PlanExcludes, PresetsInOrderThenTrimmedCustomPatterns) {
    BackupPlan p;
    p.exclusionPresets = {SmartExclusionPreset::macOSSystemNoise};
    p.customExcludePatterns = {"  *.log \n", "   ", "build"};
    const auto all = p.allExcludePatterns();
    // The 8 preset patterns take positions 0 to 7, and the trimmed *.log and build follow. The
    // custom entry made of spaces is dropped, or there would be 11.
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all.front(), ".DS_Store");
    EXPECT_EQ(all[7], "._*");
    EXPECT_EQ(all[8], "*.log");
    EXPECT_EQ(all[9], "build");

    // Repeated presets are not merged here either: 7 + 7 patterns and one custom pattern make 15.
    p.exclusionPresets = {SmartExclusionPreset::browserAndAppCaches, SmartExclusionPreset::browserAndAppCaches};
    // A no-break space in front and an ideographic space behind are removed, so trimming goes
    // beyond ASCII whitespace.
    p.customExcludePatterns = {"\u00A0x\u3000"};
    const auto twice = p.allExcludePatterns();
    EXPECT_EQ(twice.size(), 15u);
    EXPECT_EQ(twice.back(), "x");
}

TEST(PlanSchedule, IsDue) {
    const Date now = at("2026-06-01T12:00:00Z");
    struct Row {
        BackupScheduleKind schedule;
        bool enabled;
        std::optional<Date> lastRun;
        bool due;
    };
    // The end of the interval counts as due: a daily plan is not due after 86399 seconds but is
    // after 86400. An enabled interval plan that has never run is due at once, a disabled one is
    // not. Manual, continuous and drive schedules do not become due by time, not even 30 days
    // after the last run.
    const Row rows[] = {
        {BackupScheduleKind::manual, true, std::nullopt, false},
        {BackupScheduleKind::continuousOnChange, true, std::nullopt, false},
        {BackupScheduleKind::onDriveConnect, true, now - 30 * 24h, false},
        {BackupScheduleKind::hourly, true, std::nullopt, true},
        {BackupScheduleKind::hourly, false, std::nullopt, false},
        {BackupScheduleKind::daily, true, now - 86399s, false},
        {BackupScheduleKind::daily, true, now - 86400s, true},
        {BackupScheduleKind::every6Hours, true, now - 21599s, false},
        {BackupScheduleKind::weekly, true, now - 604800s, true},
        // The clock was set back behind the last run: due rather than stalled for the jump.
        {BackupScheduleKind::daily, true, now + 3600s, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(rawValue(r.schedule)));
        BackupPlan p;
        p.schedule = r.schedule;
        p.isEnabled = r.enabled;
        p.lastRunAt = r.lastRun;
        EXPECT_EQ(p.isDue(now), r.due);
    }
}

TEST(PlanStats, DedupSavingsRatio) {
    struct Row {
        std::int64_t logical, stored;
        double ratio;
    };
    // The ratio is 1 - stored / logical, held between 0 and 1: 1 - 250 / 1000 = 0.75, while 1500
    // stored would give -0.5 and becomes 0, and -10 would give 1.01 and becomes 1. A logical size
    // of 0 or less gives 0, which keeps a zero out of the division.
    for (const auto& r : {Row{0, 0, 0}, Row{-5, 0, 0}, Row{1000, 250, 0.75}, Row{1000, 1500, 0}, Row{1000, -10, 1},
                          Row{1000, 0, 1}}) {
        BackupPlan p;
        p.lastBackupBytes = r.logical;
        p.lastStoredBytes = r.stored;
        EXPECT_DOUBLE_EQ(p.dedupSavingsRatio(), r.ratio) << r.logical << " " << r.stored;
    }
}

TEST(PlanIdentity, EqualityAndHashCoverEveryField) {
    BackupPlan a = planFrom("{}");
    BackupPlan b = a;
    // Equal plans must have equal hashes, or hashed containers would not find them. The reverse is
    // not guaranteed in general; the check for different hashes below speaks for that one pair.
    EXPECT_EQ(std::hash<BackupPlan>{}(a), std::hash<BackupPlan>{}(b));
    b.lastRunAt = at("2026-01-01T00:00:00Z");
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<BackupPlan>{}(a), std::hash<BackupPlan>{}(b));
    b = a;
    // A field inside the nested destination counts for equality as well.
    b.destination.usePathStyleAddressing = false;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vael
