/*
 * Writes plans and run history as bytes or text for exchange, and reads plans back from the shapes
 * a file may have. Reading runs from importPlansJSON through decodePlansJSON, whose result
 * plansCarryingCommands then searches for hooks and webhooks. The history exports take each record
 * as it stands, as a CSV line or through its own toJson.
 */
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"

#include "Platform/Folders.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <fmt/format.h>

#include <dirent.h>

#include <chrono>

namespace vael {
namespace {

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Quoted (inner quotes doubled) only when the field holds a comma, a quote or a line feed.
std::string csvField(const std::string& value) {
    if (value.find_first_of(",\"\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        // Doubling comes before the character itself, so a"b leaves as "a""b" with the outer
        // quotes.
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

namespace BackupSystemAndExport {

bool hasFullDiskAccess() {
    // Opening a directory needs read permission on it, so success is the answer and no entry has
    // to be read.
    DIR* dir = ::opendir(platform::homeFolder().c_str());
    if (!dir) return false;
    ::closedir(dir);
    return true;
}

Bytes encodePlansJSON(const std::vector<BackupPlan>& plans, const Clock& clock) {
    const ExportedPlansBundle bundle(plans, clock.now());
    return toBytes(json::encodePretty(bundle.toJson()));
}

std::vector<BackupPlan> decodePlansJSON(std::span<const std::uint8_t> data) {
    const Json root = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // Stands outside the try below, so an error inside a bundle reaches the caller unchanged. The
    // bundle's version and date must decode, but only its plans are passed on.
    if (root.is_object() && root.contains("plans")) return ExportedPlansBundle::fromJson(root).plans;
    if (root.is_array()) {
        try {
            // An empty array succeeds here and gives no plans. One bad element discards the whole
            // list, so a partial import cannot result.
            return plansFromJsonArray(root, "plans");
        } catch (const JsonDecodeError&) {
            // An array that is not a list of plans is reported as the single-plan failure below.
        }
    }
    return {BackupPlan::fromJson(root)};
}

PlansImport importPlansJSON(std::span<const std::uint8_t> data) {
    PlansImport result;
    result.plans = decodePlansJSON(data);
    // The plans keep their commands; this list only stands beside them for the caller to act on.
    result.carryingCommands = plansCarryingCommands(result.plans);
    return result;
}

std::vector<ImportedPlanCommands> plansCarryingCommands(const std::vector<BackupPlan>& plans) {
    std::vector<ImportedPlanCommands> carrying;
    for (const auto& plan : plans) {
        // Trimmed before the test, so a hook of nothing but spaces counts as none. One filled
        // field is enough to list the plan.
        ImportedPlanCommands commands{plan.id, plan.name, text::trimmed(plan.preBackupHookCommand),
                                      text::trimmed(plan.postBackupHookCommand), text::trimmed(plan.webhookURL)};
        if (!commands.preBackupHookCommand.empty() || !commands.postBackupHookCommand.empty() ||
            !commands.webhookURL.empty())
            carrying.push_back(std::move(commands));
    }
    return carrying;
}

std::string exportHistoryCSV(const std::vector<BackupRunHistoryRecord>& records) {
    using VaelByteFormatter::csvSafeField;
    std::string out = "Timestamp,PlanName,Status,SnapshotID,Files,LogicalBytes,NewStoredBytes,DurationSec,Warnings,Summary\n";
    for (const auto& r : records) {
        // The status appears under its exact name, so a held run reads "held" here, while the JSON
        // export has "failed" with an outcome beside it. fmt formats without the locale, so the
        // duration has a decimal point and cannot add a comma to the line.
        out += fmt::format("{},{},{},{},{},{},{},{:.2f},{},{}\n", csvField(IsoDate::formatSeconds(r.finishedAt)),
                           csvSafeField(r.planName), rawValue(r.status), csvField(r.snapshotID.value_or("")),
                           r.totalFiles, r.logicalBytes, r.newlyStoredBytes, r.durationSeconds(), r.warningCount,
                           csvSafeField(r.summaryMessage));
    }
    return out;
}

Bytes exportHistoryJSON(const std::vector<BackupRunHistoryRecord>& records) {
    // Created as an array so that an empty history exports as an empty list, not as null.
    Json a = Json::array();
    for (const auto& r : records) a.push_back(r.toJson());
    return toBytes(json::encodePretty(a));
}

}  // namespace BackupSystemAndExport
}  // namespace vael
