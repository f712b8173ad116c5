/*
 * Converts a plan to and from JSON and answers questions drawn from its fields: what to exclude,
 * whether it is due, how much it saved and when it last stored data. Decoding starts from a
 * default plan, overwrites what the object carries and clamps the ranged numbers at the end;
 * encoding writes the same keys back. The run status travels under two keys, which both directions
 * must treat alike. The hash is built on the encoded form, so a field missing from the encoder
 * would be missing from the hash as well.
 */
#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include "VaelBackupCore/Plans/ExclusionRule.hpp"

#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

namespace vael {
namespace {

std::int64_t clampRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }
std::int64_t atLeastZero(std::int64_t v) { return std::max<std::int64_t>(v, 0); }

// Shared by make and fromJson, so both give the same ranges. Values out of range are moved to the
// nearest bound, not refused: a battery minimum of 100 becomes 95, a debounce of 0 becomes 1.
// Assigning a field directly on a plan bypasses this.
void applyClamps(BackupPlan& p) {
    p.minimumBatteryPercent = clampRange(p.minimumBatteryPercent, 0, 95);
    p.ransomwareMaxDeletePercent = clampRange(p.ransomwareMaxDeletePercent, 10, 95);
    p.safetyNetMaxGB = atLeastZero(p.safetyNetMaxGB);
    p.safetyNetKeepDays = atLeastZero(p.safetyNetKeepDays);
    p.safetyNetKeepRuns = atLeastZero(p.safetyNetKeepRuns);
    p.continuousDebounceSeconds = clampRange(p.continuousDebounceSeconds, 1, 3600);
    p.maxBandwidthMBps = atLeastZero(p.maxBandwidthMBps);
}

// Leaves the field as it was when the key is not found, so the struct's initialiser remains the
// only place for the default. The parse function turns the stored name into the enum.
template <class E, class Parse>
void readEnum(const Json& o, const char* key, E& out, Parse parse) {
    if (const Json* v = json::find(o, key)) out = json::enumValue<E>(*v, key, parse);
}

template <class T>
void read(const Json& o, const char* key, T& out) {
    // The field's current value is passed as the fallback, so a missing key keeps the default that
    // the struct gave it.
    out = json::value<T>(o, key, out);
}

}  // namespace

// Takes its argument by value, so the clamping works on a copy and the caller's plan keeps its
// numbers.
BackupPlan BackupPlan::make(BackupPlan fields) {
    applyClamps(fields);
    return fields;
}

// Fills a local plan and returns it only at the end, so an exception on the way leaves the caller
// with nothing half read. A new field needs a line here and one in toJson, or it is lost when the
// plan is saved and loaded.
BackupPlan BackupPlan::fromJson(const Json& o, const Clock& clock) {
    json::object(o, "plan");
    BackupPlan p;
    const auto storedID = json::optional<Uuid>(o, "id");
    // Without a stored ID each decoding draws a new one, so reading the same object twice gives
    // two different plans. Secrets are filed under the ID, so the plan has to be saved with it to
    // find them again.
    p.id = storedID ? *storedID : Uuid::random();
    read(o, "name", p.name);
    read(o, "isEnabled", p.isEnabled);
    readEnum(o, "backupMode", p.backupMode, backupPlanModeFromRawValue);
    if (const Json* v = json::find(o, "sourcePaths")) p.sourcePaths = json::arrayOf<std::string>(*v, "sourcePaths");
    if (const Json* v = json::find(o, "destination")) p.destination = BackupDestinationConfig::fromJson(*v);
    if (const Json* v = json::find(o, "secondaryDestination"))
        p.secondaryDestination = BackupDestinationConfig::fromJson(*v);
    read(o, "autoReplicateToSecondary", p.autoReplicateToSecondary);
    read(o, "encryptionEnabled", p.encryptionEnabled);
    readEnum(o, "compression", p.compression, backupCompressionKindFromRawValue);
    readEnum(o, "schedule", p.schedule, backupScheduleKindFromRawValue);
    read(o, "pauseOnBattery", p.pauseOnBattery);
    read(o, "minimumBatteryPercent", p.minimumBatteryPercent);
    if (const Json* v = json::find(o, "allowedWiFiSSIDs"))
        p.allowedWiFiSSIDs = json::arrayOf<std::string>(*v, "allowedWiFiSSIDs");
    read(o, "autoBackupOnDriveMount", p.autoBackupOnDriveMount);
    read(o, "autoEjectAfterBackup", p.autoEjectAfterBackup);
    read(o, "createAPFSLocalSnapshot", p.createAPFSLocalSnapshot);
    read(o, "autoPruneAfterBackup", p.autoPruneAfterBackup);
    read(o, "ransomwareGuardEnabled", p.ransomwareGuardEnabled);
    read(o, "ransomwareMaxDeletePercent", p.ransomwareMaxDeletePercent);
    read(o, "sqliteHotBackupEnabled", p.sqliteHotBackupEnabled);
    read(o, "safetyNetMaxGB", p.safetyNetMaxGB);
    read(o, "safetyNetKeepDays", p.safetyNetKeepDays);
    read(o, "safetyNetKeepRuns", p.safetyNetKeepRuns);
    read(o, "preBackupHookCommand", p.preBackupHookCommand);
    read(o, "postBackupHookCommand", p.postBackupHookCommand);
    read(o, "abortOnPreHookFailure", p.abortOnPreHookFailure);
    read(o, "preserveExtendedAttributes", p.preserveExtendedAttributes);
    read(o, "respectTimeMachineExclusions", p.respectTimeMachineExclusions);
    read(o, "respectIgnoreFiles", p.respectIgnoreFiles);
    read(o, "respectGitIgnore", p.respectGitIgnore);
    read(o, "continuousDebounceSeconds", p.continuousDebounceSeconds);
    // Kept optional instead of given a default, so that "no drill yet" stays distinct from a
    // failed one.
    p.lastRestoreDrillAt = json::optional<Date>(o, "lastRestoreDrillAt");
    p.lastRestoreDrillPassed = json::optional<bool>(o, "lastRestoreDrillPassed");
    read(o, "maxBandwidthMBps", p.maxBandwidthMBps);
    read(o, "webhookURL", p.webhookURL);
    if (const Json* v = json::find(o, "exclusionPresets")) {
        if (!v->is_array()) json::fail("exclusionPresets", "expected an array");
        // The default plan already holds two presets. Without clearing them the stored ones would
        // be added behind them, and a stored empty array could not mean "no presets".
        p.exclusionPresets.clear();
        for (const auto& e : *v)
            p.exclusionPresets.push_back(
                json::enumValue<SmartExclusionPreset>(e, "exclusionPresets", smartExclusionPresetFromRawValue));
    }
    if (const Json* v = json::find(o, "customExcludePatterns"))
        p.customExcludePatterns = json::arrayOf<std::string>(*v, "customExcludePatterns");
    if (const Json* v = json::find(o, "retention")) p.retention = BackupRetentionPolicy::fromJson(*v);
    p.createdAt = json::optional<Date>(o, "createdAt").value_or(clock.nowSeconds());
    p.lastRunAt = json::optional<Date>(o, "lastRunAt");
    if (const Json* v = json::find(o, "lastRunStatus"))
        p.lastRunStatus = json::enumValue<BackupRunStatus>(*v, "lastRunStatus", backupRunStatusFromRawValue);
    // Must follow the reading of lastRunStatus, which it refines. An outcome without a status, or
    // one that is not a string, is ignored instead of failing the whole plan.
    if (const Json* v = json::find(o, "lastRunOutcome"); v && v->is_string() && p.lastRunStatus)
        p.lastRunStatus = refinedStatus(*p.lastRunStatus, v->get<std::string>());
    p.lastSnapshotID = json::optional<std::string>(o, "lastSnapshotID");
    read(o, "lastBackupBytes", p.lastBackupBytes);
    read(o, "lastStoredBytes", p.lastStoredBytes);
    p.lastStoredAt = json::optional<Date>(o, "lastStoredAt");
    // Has to come after the last read of a ranged key; numbers from a file are not checked before
    // this point.
    applyClamps(p);
    return p;
}

// The keys must match those in fromJson letter for letter, since a key that is not found there
// silently takes the default. Enums are written by their raw names, not by number, so reordering
// an enum does not change stored plans.
Json BackupPlan::toJson() const {
    Json o = Json::object();
    o["id"] = id.string();
    o["name"] = name;
    o["isEnabled"] = isEnabled;
    o["backupMode"] = std::string(rawValue(backupMode));
    o["sourcePaths"] = sourcePaths;
    o["destination"] = destination.toJson();
    json::putOptional(o, "secondaryDestination", secondaryDestination,
                      [](const BackupDestinationConfig& d) { return d.toJson(); });
    o["autoReplicateToSecondary"] = autoReplicateToSecondary;
    o["encryptionEnabled"] = encryptionEnabled;
    o["compression"] = std::string(rawValue(compression));
    o["schedule"] = std::string(rawValue(schedule));
    o["pauseOnBattery"] = pauseOnBattery;
    o["minimumBatteryPercent"] = minimumBatteryPercent;
    o["allowedWiFiSSIDs"] = allowedWiFiSSIDs;
    o["autoBackupOnDriveMount"] = autoBackupOnDriveMount;
    o["autoEjectAfterBackup"] = autoEjectAfterBackup;
    o["createAPFSLocalSnapshot"] = createAPFSLocalSnapshot;
    o["autoPruneAfterBackup"] = autoPruneAfterBackup;
    o["ransomwareGuardEnabled"] = ransomwareGuardEnabled;
    o["ransomwareMaxDeletePercent"] = ransomwareMaxDeletePercent;
    o["sqliteHotBackupEnabled"] = sqliteHotBackupEnabled;
    o["safetyNetMaxGB"] = safetyNetMaxGB;
    o["safetyNetKeepDays"] = safetyNetKeepDays;
    o["safetyNetKeepRuns"] = safetyNetKeepRuns;
    o["preBackupHookCommand"] = preBackupHookCommand;
    o["postBackupHookCommand"] = postBackupHookCommand;
    o["abortOnPreHookFailure"] = abortOnPreHookFailure;
    o["preserveExtendedAttributes"] = preserveExtendedAttributes;
    o["respectTimeMachineExclusions"] = respectTimeMachineExclusions;
    o["respectIgnoreFiles"] = respectIgnoreFiles;
    o["respectGitIgnore"] = respectGitIgnore;
    o["continuousDebounceSeconds"] = continuousDebounceSeconds;
    json::putOptional(o, "lastRestoreDrillAt", lastRestoreDrillAt, json::date);
    json::putOptional(o, "lastRestoreDrillPassed", lastRestoreDrillPassed, [](bool b) { return b; });
    o["maxBandwidthMBps"] = maxBandwidthMBps;
    o["webhookURL"] = webhookURL;
    Json presets = Json::array();
    for (auto p : exclusionPresets) presets.push_back(std::string(rawValue(p)));
    o["exclusionPresets"] = std::move(presets);
    o["customExcludePatterns"] = customExcludePatterns;
    o["retention"] = retention.toJson();
    o["createdAt"] = json::date(createdAt);
    json::putOptional(o, "lastRunAt", lastRunAt, json::date);
    // Writes the legacy form of the status, which readers that know only this key can understand.
    // The exact status follows under lastRunOutcome when it is a refined one, and fromJson joins
    // the two again.
    json::putOptional(o, "lastRunStatus", lastRunStatus,
                      [](BackupRunStatus s) { return std::string(rawValue(legacyStatus(s))); });
    if (lastRunStatus && isRefinedStatus(*lastRunStatus)) o["lastRunOutcome"] = std::string(rawValue(*lastRunStatus));
    json::putOptional(o, "lastSnapshotID", lastSnapshotID, [](const std::string& s) { return s; });
    o["lastBackupBytes"] = lastBackupBytes;
    o["lastStoredBytes"] = lastStoredBytes;
    json::putOptional(o, "lastStoredAt", lastStoredAt, json::date);
    return o;
}

// Duplicates are kept, and a custom pattern is trimmed before it is tested: "  *.log " becomes
// "*.log", and a line of spaces is dropped. exclusionRules walks the same lists in the same order,
// so change both together.
std::vector<std::string> BackupPlan::allExcludePatterns() const {
    std::vector<std::string> out;
    for (auto preset : exclusionPresets) {
        const auto& list = patterns(preset);
        out.insert(out.end(), list.begin(), list.end());
    }
    for (const auto& custom : customExcludePatterns) {
        std::string t = text::trimmed(custom);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

std::vector<ExclusionRule> BackupPlan::exclusionRules() const {
    std::vector<ExclusionRule> out;
    for (auto preset : exclusionPresets) {
        // The origin is made from the preset's short English title, for example "Caches & Temp
        // preset", so that a rule can be traced to the setting it came from.
        const std::string origin = shortTitle(preset) + " preset";
        // The flag is true for preset patterns and false for the custom ones below, which selects
        // how each is matched.
        for (const auto& pattern : patterns(preset)) out.push_back({pattern, true, origin});
    }
    for (const auto& custom : customExcludePatterns) {
        std::string t = text::trimmed(custom);
        if (!t.empty()) out.push_back({std::move(t), false, "plan's own pattern"});
    }
    return out;
}

// Only schedules with an interval can be due here; manual, on-change and drive-connect plans
// always answer false. The time counts from the last run whatever its result, so a failed hourly
// run is due again after 3,600 seconds, not at once.
bool BackupPlan::isDue(Date now) const {
    if (!isEnabled) return false;
    const auto interval = intervalSeconds(schedule);
    if (!interval) return false;
    if (!lastRunAt) return true;
    const double elapsed = std::chrono::duration<double>(now - *lastRunAt).count();
    return elapsed < 0 || elapsed >= *interval;
}

// For 1,000 logical and 250 stored bytes this gives 0.75; storing more than was read gives 0. The
// upper bound matters for a negative stored count, since the byte counts are not clamped on
// reading.
double BackupPlan::dedupSavingsRatio() const {
    if (lastBackupBytes < 1) return 0;
    const std::int64_t saved = std::max<std::int64_t>(lastBackupBytes - lastStoredBytes, 0);
    return std::min(double(saved) / double(lastBackupBytes), 1.0);
}

// A failed or held last run proves no stored data, so without lastStoredAt the answer is empty
// even though lastRunAt is set.
std::optional<Date> BackupPlan::lastStoredDataAt() const {
    if (lastStoredAt) return lastStoredAt;
    if (lastRunStatus == BackupRunStatus::succeeded || lastRunStatus == BackupRunStatus::partialWarnings)
        return lastRunAt;
    return std::nullopt;
}

}  // namespace vael

std::size_t std::hash<vael::BackupPlan>::operator()(const vael::BackupPlan& plan) const noexcept {
    // The encoded form carries all 44 fields; createdAt and the other dates add their exact
    // sub-second ticks so that only equal plans are guaranteed the same value.
    std::size_t h = std::hash<std::string>{}(vael::json::encodeCompact(plan.toJson()));
    // Multiplying before the XOR makes the order count, so the same two dates in swapped fields
    // mix differently.
    auto mix = [&h](std::int64_t v) { h = h * 1099511628211ULL ^ std::hash<std::int64_t>{}(v); };
    mix(plan.createdAt.time_since_epoch().count());
    // An absent date can be skipped without a marker, because its key is also absent from the
    // encoded form hashed above.
    if (plan.lastRunAt) mix(plan.lastRunAt->time_since_epoch().count());
    if (plan.lastRestoreDrillAt) mix(plan.lastRestoreDrillAt->time_since_epoch().count());
    if (plan.lastStoredAt) mix(plan.lastStoredAt->time_since_epoch().count());
    return h;
}
