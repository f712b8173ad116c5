/*
 * Converts a bookmark to and from a JSON object with four keys.
 */
#include "VaelBeamCore/Records/BeamBookmark.hpp"

#include "VaelBeamCore/Records/JsonFields.hpp"

namespace vael {

void to_json(Json& j, const BeamBookmark& b) {
    j = Json{{"id", b.id.string()}, {"label", b.label}, {"endpoint", b.endpoint}, {"path", b.path}};
}

void from_json(const Json& j, BeamBookmark& bookmark) {
    json::object(j, "BeamBookmark");
    // Filled as a local first, so a missing or mistyped field throws before the caller's bookmark
    // is touched.
    BeamBookmark b;
    b.id = json::required<Uuid>(j, "id");
    b.label = json::required<std::string>(j, "label");
    b.endpoint = json::requiredValue(j, "endpoint").get<PaneEndpoint>();
    b.path = json::required<std::string>(j, "path");
    bookmark = std::move(b);
}

}  // namespace vael
