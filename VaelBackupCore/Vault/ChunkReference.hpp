#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace vael {

// One chunk of a file's content. `sha256` is the chunk id (lower-case digest of the plain bytes).
struct ChunkReference {
    std::string sha256{};
    std::int64_t plainSize = 0;
    // Sealed size as the writer knew it; the plain size when a reused chunk's sealed size was unknown.
    std::int64_t storedSize = 0;

    // All three keys required.
    static ChunkReference fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    bool operator==(const ChunkReference&) const = default;
};

inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace vael

template <>
struct std::hash<vael::ChunkReference> {
    std::size_t operator()(const vael::ChunkReference& c) const noexcept {
        std::size_t h = std::hash<std::string>{}(c.sha256);
        h = vael::hashCombine(h, std::hash<std::int64_t>{}(c.plainSize));
        return vael::hashCombine(h, std::hash<std::int64_t>{}(c.storedSize));
    }
};
