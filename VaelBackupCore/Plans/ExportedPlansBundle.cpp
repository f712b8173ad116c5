/*
 * Converts plans to and from JSON, either as a bare array or wrapped with a schema version and
 * export time. The wrapped form uses the same two array functions, so a plan looks alike in both.
 */
#include "VaelBackupCore/Plans/ExportedPlansBundle.hpp"

#include "VaelKit/Core/Json.hpp"

namespace vael {

Json plansToJsonArray(const std::vector<BackupPlan>& plans) {
    Json a = Json::array();
    for (const auto& p : plans) a.push_back(p.toJson());
    return a;
}

std::vector<BackupPlan> plansFromJsonArray(const Json& array, std::string_view key) {
    if (!array.is_array()) json::fail(key, "expected an array");
    std::vector<BackupPlan> plans;
    plans.reserve(array.size());
    // An error from one plan leaves the function and drops those already read.
    for (const auto& e : array) plans.push_back(BackupPlan::fromJson(e));
    return plans;
}

ExportedPlansBundle ExportedPlansBundle::fromJson(const Json& o) {
    json::object(o, "bundle");
    ExportedPlansBundle b;
    b.schemaVersion = json::required<std::int64_t>(o, "schemaVersion");
    b.exportedAt = json::required<Date>(o, "exportedAt");
    const Json* plans = json::find(o, "plans");
    // A bundle without the key is an error, while an empty array is a valid bundle of no plans.
    if (!plans) json::fail("plans", "missing required key");
    b.plans = plansFromJsonArray(*plans, "plans");
    return b;
}

Json ExportedPlansBundle::toJson() const {
    Json o = Json::object();
    o["schemaVersion"] = schemaVersion;
    o["exportedAt"] = json::date(exportedAt);
    o["plans"] = plansToJsonArray(plans);
    return o;
}

}  // namespace vael
