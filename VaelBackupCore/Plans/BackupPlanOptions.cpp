/*
 * Holds the choices a plan can make, with their stored names, their labels in two languages and
 * the values behind them. One table per enum serves the conversion to a name, the conversion back
 * and the label, so the three cannot drift apart. BackupPlan stores the names, asks for the
 * schedule's interval to decide when it is due, and builds its exclusion rules from the preset
 * patterns and short titles. The retention counts at the end come as ready-made policies or from
 * JSON.
 */
#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"

#include "VaelBackupCore/Plans/LabelledCases.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>

namespace vael {
namespace {

// Each row holds the enum value, its stored name, then the English and the Turkish label. The
// stored name is written into plan files, so changing it makes existing plans unreadable, while
// the labels can be reworded. A new enum value needs a row here before it can be named or
// labelled.
constexpr LabelledCase<BackupPlanMode> kModes[] = {
    {BackupPlanMode::encryptedVault, "encryptedVault", "Encrypted FastCDC Vault (Time-Travel)",
     "Şifreli FastCDC Kasa (Zaman Yolculuğu)"},
    {BackupPlanMode::mirrorCloneSafetyNet, "mirrorCloneSafetyNet", "1:1 Mirror Clone + SafetyNet",
     "1:1 Ayna Klon + SafetyNet"},
};

constexpr LabelledCase<BackupCompressionKind> kCompressions[] = {
    {BackupCompressionKind::lzfse, "lzfse", "LZFSE (Balanced)", "LZFSE (Dengeli)"},
    {BackupCompressionKind::lz4, "lz4", "LZ4 (Ultra Fast)", "LZ4 (Çok Hızlı)"},
    {BackupCompressionKind::none, "none", "None (Raw)", "Kapalı (Ham)"},
};

constexpr LabelledCase<BackupScheduleKind> kSchedules[] = {
    {BackupScheduleKind::manual, "manual", "Manual Only", "Yalnızca Elle"},
    {BackupScheduleKind::continuousOnChange, "continuousOnChange", "Continuous · On File Change (inotify)",
     "Sürekli · Dosya Değişince (inotify)"},
    {BackupScheduleKind::hourly, "hourly", "Every Hour", "Saatlik"},
    {BackupScheduleKind::every6Hours, "every6Hours", "Every 6 Hours", "6 Saatte Bir"},
    {BackupScheduleKind::daily, "daily", "Daily", "Günlük"},
    {BackupScheduleKind::weekly, "weekly", "Weekly", "Haftalık"},
    {BackupScheduleKind::onDriveConnect, "onDriveConnect", "When Drive Connects", "Harici Disk Takılınca"},
};

// The English labels have a fixed shape, a short title followed by " (" and examples, because
// shortTitle cuts them at that point.
constexpr LabelledCase<SmartExclusionPreset> kPresets[] = {
    {SmartExclusionPreset::developerBuildArtifacts, "developerBuildArtifacts",
     "Developer Artifacts (node_modules, .build, DerivedData…)",
     "Geliştirici Artıkları (node_modules, .build, DerivedData…)"},
    {SmartExclusionPreset::macOSSystemNoise, "macOSSystemNoise",
     "File-Manager Leftovers (.DS_Store, .Trash, Thumbs.db, ._*)",
     "Dosya Yöneticisi Artıkları (.DS_Store, .Trash, Thumbs.db, ._*)"},
    {SmartExclusionPreset::browserAndAppCaches, "browserAndAppCaches", "Caches & Temp (*.tmp, *.part, Caches/)",
     "Önbellek & Geçici (*.tmp, *.part, Caches/)"},
    {SmartExclusionPreset::virtualMachinesAndContainers, "virtualMachinesAndContainers",
     "Large VM Disks (*.vmdk, *.qcow2, *.img, *.iso)", "Büyük VM Diskleri (*.vmdk, *.qcow2, *.img, *.iso)"},
};

}  // namespace

std::string_view rawValue(BackupPlanMode v) { return labelledCaseOf(kModes, v).name; }
std::string_view rawValue(BackupCompressionKind v) { return labelledCaseOf(kCompressions, v).name; }
std::string_view rawValue(BackupScheduleKind v) { return labelledCaseOf(kSchedules, v).name; }
std::string_view rawValue(SmartExclusionPreset v) { return labelledCaseOf(kPresets, v).name; }

// Text that matches no row gives an empty result, which leaves it to the caller to refuse it; plan
// decoding throws then.
std::optional<BackupPlanMode> backupPlanModeFromRawValue(std::string_view t) { return labelledCaseNamed(kModes, t); }
std::optional<BackupCompressionKind> backupCompressionKindFromRawValue(std::string_view t) {
    return labelledCaseNamed(kCompressions, t);
}
std::optional<BackupScheduleKind> backupScheduleKindFromRawValue(std::string_view t) {
    return labelledCaseNamed(kSchedules, t);
}
std::optional<SmartExclusionPreset> smartExclusionPresetFromRawValue(std::string_view t) {
    return labelledCaseNamed(kPresets, t);
}

std::string label(BackupPlanMode v, std::optional<VaelLanguage> l) { return labelOfCase(kModes, v, l); }
std::string label(BackupCompressionKind v, std::optional<VaelLanguage> l) { return labelOfCase(kCompressions, v, l); }
std::string label(BackupScheduleKind v, std::optional<VaelLanguage> l) { return labelOfCase(kSchedules, v, l); }
std::string title(SmartExclusionPreset v, std::optional<VaelLanguage> l) { return labelOfCase(kPresets, v, l); }

// Takes the English label whatever the language in use: "Caches & Temp (*.tmp, *.part, Caches/)"
// becomes "Caches & Temp". A label without " (" is returned whole, since find then gives npos and
// substr runs to the end.
std::string shortTitle(SmartExclusionPreset v) {
    const std::string_view full = labelledCaseOf(kPresets, v).en;
    return std::string(full.substr(0, full.find(" (")));
}

// An empty result means that time alone never starts the plan, as for schedules set off by hand,
// by a file change or by a drive. BackupPlan::isDue depends on this difference, so 0 would not do
// in its place: such plans would be due at every check.
std::optional<double> intervalSeconds(BackupScheduleKind v) {
    switch (v) {
        case BackupScheduleKind::hourly: return 3600.0;
        case BackupScheduleKind::every6Hours: return 21600.0;
        case BackupScheduleKind::daily: return 86400.0;
        case BackupScheduleKind::weekly: return 604800.0;
        case BackupScheduleKind::manual:
        case BackupScheduleKind::continuousOnChange:
        case BackupScheduleKind::onDriveConnect: return std::nullopt;
    }
    // Reached only by a value outside the enum's named cases. The switch has no default, so a
    // compiler can warn when a new schedule is not handled.
    return std::nullopt;
}

// The lists are built once, on the first call, and live as long as the program, so callers may
// keep the returned reference instead of copying.
const std::vector<std::string>& patterns(SmartExclusionPreset v) {
    // Matched with their case as written; a trailing "/" leaves out folders only. Folders that
    // often hold committed sources ("vendor", "dist", "venv", "Pods") are not here: a user who
    // wants them out adds them to the plan's own patterns.
    static const std::vector<std::string> developer{
        "node_modules/", ".build/",       "DerivedData/",    "target/",       ".venv/",
        "__pycache__/",  ".next/",        ".nuxt/",          ".turbo/",       ".gradle/",
        "Carthage/Build/", ".pytest_cache/", ".mypy_cache/", "build/.cmake/"};
    // Entries without a trailing "/" apply to files as well, as ".DS_Store" and "Thumbs.db" need.
    static const std::vector<std::string> systemNoise{".DS_Store",        ".Trash/",          ".Trashes/",
                                                      ".Spotlight-V100/", ".fseventsd/",      ".TemporaryItems/",
                                                      "Thumbs.db",        "._*"};
    static const std::vector<std::string> caches{"Caches/", "*.tmp", "*.temp", "*.part",
                                                 "*.crdownload", "*.download", "*.swp"};
    static const std::vector<std::string> machines{"*.vmdk", "*.qcow2", "*.vdi", "*.hdd", "*.iso", "*.sparsebundle"};
    switch (v) {
        case SmartExclusionPreset::developerBuildArtifacts: return developer;
        case SmartExclusionPreset::macOSSystemNoise: return systemNoise;
        case SmartExclusionPreset::browserAndAppCaches: return caches;
        case SmartExclusionPreset::virtualMachinesAndContainers: return machines;
    }
    return developer;
}

// At least one latest snapshot is always kept, while the other counts may be 0 to switch that tier
// off: make(0, -1, 7, 4, 12) gives 1, 0, 7, 4, 12.
BackupRetentionPolicy BackupRetentionPolicy::make(std::int64_t keepLast, std::int64_t keepHourly,
                                                  std::int64_t keepDaily, std::int64_t keepWeekly,
                                                  std::int64_t keepMonthly) {
    auto atLeast = [](std::int64_t v, std::int64_t floor) { return std::max(v, floor); };
    return {atLeast(keepLast, 1), atLeast(keepHourly, 0), atLeast(keepDaily, 0), atLeast(keepWeekly, 0),
            atLeast(keepMonthly, 0)};
}

// The numbers stand in the order last, hourly, daily, weekly, monthly. A plan read without a
// retention key takes this policy, so a change here also changes how such plans keep their
// snapshots.
const BackupRetentionPolicy BackupRetentionPolicy::standard{5, 24, 7, 4, 12};
const BackupRetentionPolicy BackupRetentionPolicy::compact{3, 6, 7, 2, 3};
const BackupRetentionPolicy BackupRetentionPolicy::archival{10, 48, 30, 12, 24};

// Unlike a plan's own keys, all five counts are required: a policy with one missing throws, and
// decoding of the plan around it fails too. The braces fill the fields by position, so their order
// must follow the struct's.
BackupRetentionPolicy BackupRetentionPolicy::fromJson(const Json& o) {
    json::object(o, "retention");
    return {json::required<std::int64_t>(o, "keepLast"), json::required<std::int64_t>(o, "keepHourly"),
            json::required<std::int64_t>(o, "keepDaily"), json::required<std::int64_t>(o, "keepWeekly"),
            json::required<std::int64_t>(o, "keepMonthly")};
}

Json BackupRetentionPolicy::toJson() const {
    return Json{{"keepLast", keepLast},
                {"keepHourly", keepHourly},
                {"keepDaily", keepDaily},
                {"keepWeekly", keepWeekly},
                {"keepMonthly", keepMonthly}};
}

}  // namespace vael
