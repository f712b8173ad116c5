#pragma once
// The whole content of the transfer library's profiles file: the saved connection profiles and
// the transfer settings. It holds no secret: profiles carry none.

#include "VaelBeamCore/Records/BeamSettings.hpp"
#include "VaelBeamCore/Records/ConnectionProfile.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct BeamStoreSnapshot {
    std::vector<ConnectionProfile> profiles;  // in the order they were saved
    BeamSettings settings;                    // every default, computed afresh, when not given

    bool operator==(const BeamStoreSnapshot&) const = default;

    // The file's form: pretty-printed, keys sorted at every level.
    std::string encode() const;
    // Both keys are required and every profile and bookmark is read strictly; the settings take
    // the default of every missing key. Throws JsonDecodeError.
    static BeamStoreSnapshot decode(std::string_view text);
};

void to_json(nlohmann::json& j, const BeamStoreSnapshot& snapshot);
void from_json(const nlohmann::json& j, BeamStoreSnapshot& snapshot);

}  // namespace vael
