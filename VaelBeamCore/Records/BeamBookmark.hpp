#pragma once
// A named folder on the local disk or on a saved remote endpoint.

#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace vael {

struct BeamBookmark {
    Uuid id;
    std::string label;
    PaneEndpoint endpoint;
    std::string path;

    bool operator==(const BeamBookmark&) const = default;
};

// All four keys are required on reading.
void to_json(nlohmann::json& j, const BeamBookmark& bookmark);
void from_json(const nlohmann::json& j, BeamBookmark& bookmark);

}  // namespace vael

template <>
struct std::hash<vael::BeamBookmark> {
    std::size_t operator()(const vael::BeamBookmark& b) const noexcept {
        std::size_t h = std::hash<vael::Uuid>{}(b.id);
        for (std::size_t v : {std::hash<std::string>{}(b.label), std::hash<vael::PaneEndpoint>{}(b.endpoint),
                              std::hash<std::string>{}(b.path)})
            h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
