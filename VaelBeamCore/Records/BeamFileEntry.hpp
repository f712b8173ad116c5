#pragma once
// One item of a folder listing, from any storage provider. Its identity is its path.

#include "VaelKit/Core/IsoDate.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vael {

struct BeamFileEntry {
    std::string name;
    std::string path;
    bool isDirectory = false;
    std::int64_t sizeBytes = 0;
    std::optional<Date> modifiedAt;
    std::optional<std::string> permissions;
    std::optional<std::string> eTag;

    const std::string& id() const { return path; }

    bool operator==(const BeamFileEntry&) const = default;
};

void to_json(nlohmann::json& j, const BeamFileEntry& entry);
void from_json(const nlohmann::json& j, BeamFileEntry& entry);

}  // namespace vael

template <>
struct std::hash<vael::BeamFileEntry> {
    std::size_t operator()(const vael::BeamFileEntry& e) const noexcept;
};
