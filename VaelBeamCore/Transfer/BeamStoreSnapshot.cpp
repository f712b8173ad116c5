/*
 * Converts the snapshot to JSON and back through nlohmann's to_json and from_json hooks, which
 * encode and decode reach by conversion and get.
 */
#include "VaelBeamCore/Transfer/BeamStoreSnapshot.hpp"

#include "VaelBeamCore/Records/JsonFields.hpp"

namespace vael {

void to_json(Json& j, const BeamStoreSnapshot& s) { j = Json{{"profiles", s.profiles}, {"settings", s.settings}}; }

void from_json(const Json& j, BeamStoreSnapshot& snapshot) {
    json::object(j, "BeamStoreSnapshot");
    const Json& profiles = json::requiredValue(j, "profiles");
    if (!profiles.is_array()) json::fail("profiles", "expected an array");
    // Built in full before it is moved into the caller's object, so a profile or setting that
    // fails to decode leaves that object as it was.
    BeamStoreSnapshot s{profiles.get<std::vector<ConnectionProfile>>(),
                        json::requiredValue(j, "settings").get<BeamSettings>()};
    snapshot = std::move(s);
}

std::string BeamStoreSnapshot::encode() const { return json::encodePretty(Json(*this)); }

BeamStoreSnapshot BeamStoreSnapshot::decode(std::string_view text) {
    try {
        return json::parse(text).get<BeamStoreSnapshot>();
    } catch (const nlohmann::json::exception& e) {
        // A type mismatch nlohmann finds itself (a profile that is not an object) fails the same way.
        throw JsonDecodeError(e.what());
    }
}

}  // namespace vael
