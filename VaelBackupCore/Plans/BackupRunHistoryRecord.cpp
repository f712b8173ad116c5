/*
 * Turns the record of one finished run or restore into a JSON object and back, key by key in the
 * same order. The status travels as two keys: toJson splits it with legacyStatus, and fromJson
 * joins the halves with refinedStatus. Keys that may be absent are written only when they carry
 * something, and on reading their absence leaves the field at its default.
 */
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"

#include "VaelKit/Core/Json.hpp"

#include <algorithm>
#include <chrono>

namespace vael {

double BackupRunHistoryRecord::durationSeconds() const {
    const double seconds = std::chrono::duration<double>(finishedAt - startedAt).count();
    // The floor also catches a finish before the start, as when the clock was set back during the
    // run: a span of -3 seconds yields 0.01.
    return std::max(seconds, 0.01);
}

BackupRunHistoryRecord BackupRunHistoryRecord::fromJson(const Json& o) {
    json::object(o, "BackupRunHistoryRecord");
    BackupRunHistoryRecord r;
    r.id = json::required<Uuid>(o, "id");
    r.planID = json::required<Uuid>(o, "planID");
    r.planName = json::required<std::string>(o, "planName");
    r.snapshotID = json::optional<std::string>(o, "snapshotID");
    r.startedAt = json::required<Date>(o, "startedAt");
    r.finishedAt = json::required<Date>(o, "finishedAt");
    const Json* status = json::find(o, "status");
    if (!status) json::fail("status", "missing required key");
    r.status = json::enumValue<BackupRunStatus>(*status, "status", backupRunStatusFromRawValue);
    // Must follow the status, because the refinement is judged against it: "cancelled" with
    // "refused" becomes refused, while "failed" with "refused" stays failed. An outcome that is
    // not text is passed over and does not fail the record.
    if (const Json* outcome = json::find(o, "outcome"); outcome && outcome->is_string())
        r.status = refinedStatus(r.status, outcome->get<std::string>());
    r.totalFiles = json::required<int>(o, "totalFiles");
    r.logicalBytes = json::required<std::int64_t>(o, "logicalBytes");
    r.newlyStoredBytes = json::required<std::int64_t>(o, "newlyStoredBytes");
    r.warningCount = json::required<int>(o, "warningCount");
    if (const Json* warnings = json::find(o, "warnings"))
        r.warnings = json::arrayOf<std::string>(*warnings, "warnings");
    r.summaryMessage = json::required<std::string>(o, "summaryMessage");
    r.excludedItems = json::optional<std::int64_t>(o, "excludedItems").value_or(0);
    r.excludedBytes = json::optional<std::int64_t>(o, "excludedBytes").value_or(0);
    if (const Json* operation = json::find(o, "operation"); operation && operation->is_string())
        r.isRestore = operation->get<std::string>() == "restore";
    return r;
}

Json BackupRunHistoryRecord::toJson() const {
    Json o = Json::object();
    o["id"] = id.string();
    o["planID"] = planID.string();
    o["planName"] = planName;
    json::putOptional(o, "snapshotID", snapshotID, [](const std::string& s) { return s; });
    o["startedAt"] = json::date(startedAt);
    o["finishedAt"] = json::date(finishedAt);
    o["status"] = std::string(rawValue(legacyStatus(status)));
    // A held run has "failed" under "status" and "held" here; a succeeded run is its own legacy
    // status and gets no second key.
    if (isRefinedStatus(status)) o["outcome"] = std::string(rawValue(status));
    o["totalFiles"] = totalFiles;
    o["logicalBytes"] = logicalBytes;
    o["newlyStoredBytes"] = newlyStoredBytes;
    o["warningCount"] = warningCount;
    if (!warnings.empty()) o["warnings"] = warnings;
    o["summaryMessage"] = summaryMessage;
    // The item count decides for both keys, so one excluded empty folder still writes its zero
    // bytes.
    if (excludedItems > 0) {
        o["excludedItems"] = excludedItems;
        o["excludedBytes"] = excludedBytes;
    }
    if (isRestore) o["operation"] = "restore";
    return o;
}

}  // namespace vael
