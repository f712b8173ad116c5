/*
 * Converts a command envelope to the JSON text kept in a mailbox and back. encode and decode must
 * agree on key names and raw values, and both let the three optional fields be missing. They
 * report trouble differently: encode returns nullopt, decode throws.
 */
#include "VaelKit/Suite/VaelSuiteCommand.hpp"

#include "VaelKit/Core/Json.hpp"

namespace vael {

std::optional<std::string> VaelSuiteCommandEnvelope::encode() const {
    // ordered_json keeps insertion order; the library's plain json type would sort the keys.
    nlohmann::ordered_json o;
    o["id"] = id.string();
    o["timestamp"] = IsoDate::formatSeconds(timestamp);
    o["sourceApp"] = rawValue(sourceApp);
    o["targetApp"] = rawValue(targetApp);
    o["kind"] = rawValue(kind);
    if (targetPID) o["targetPID"] = *targetPID;
    if (targetName) o["targetName"] = *targetName;
    if (payload) o["payload"] = *payload;
    try {
        return o.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

VaelSuiteCommandEnvelope VaelSuiteCommandEnvelope::decode(std::string_view text) {
    const Json o = json::parse(text);
    json::object(o, "VaelSuiteCommandEnvelope");
    // Shared by both application fields, so a missing key or an unknown raw value is reported
    // under the key at fault.
    auto app = [&](const char* key) {
        const Json* v = json::find(o, key);
        if (!v) json::fail(key, "missing required key");
        return json::enumValue<VaelSuiteApp>(*v, key, suiteAppFromRawValue);
    };
    VaelSuiteCommandEnvelope e;
    e.id = json::required<Uuid>(o, "id");
    e.timestamp = json::required<Date>(o, "timestamp");
    e.sourceApp = app("sourceApp");
    e.targetApp = app("targetApp");
    const Json* kind = json::find(o, "kind");
    if (!kind) json::fail("kind", "missing required key");
    e.kind = json::enumValue<VaelSuiteCommandKind>(*kind, "kind", suiteCommandKindFromRawValue);
    e.targetPID = json::optional<int>(o, "targetPID");
    e.targetName = json::optional<std::string>(o, "targetName");
    e.payload = json::optional<std::string>(o, "payload");
    return e;
}

}  // namespace vael
