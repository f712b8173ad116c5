/*
 * Turns a folder listing item into JSON and back, and hashes it for unordered containers. The
 * reader fills a separate entry and moves it into the target last, so an exception on the way
 * leaves the target as it was. The hash covers the same seven fields that equality compares.
 */
#include "VaelBeamCore/Records/BeamFileEntry.hpp"

#include "VaelKit/Core/Json.hpp"

namespace vael {

void to_json(Json& j, const BeamFileEntry& e) {
    j = Json::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["isDirectory"] = e.isDirectory;
    j["sizeBytes"] = e.sizeBytes;
    json::putOptional(j, "modifiedAt", e.modifiedAt, json::date);
    json::putOptional(j, "permissions", e.permissions, [](const std::string& s) { return s; });
    json::putOptional(j, "eTag", e.eTag, [](const std::string& s) { return s; });
}

void from_json(const Json& j, BeamFileEntry& e) {
    json::object(j, "BeamFileEntry");
    BeamFileEntry r;
    r.name = json::required<std::string>(j, "name");
    r.path = json::required<std::string>(j, "path");
    r.isDirectory = json::required<bool>(j, "isDirectory");
    r.sizeBytes = json::required<std::int64_t>(j, "sizeBytes");
    r.modifiedAt = json::optional<Date>(j, "modifiedAt");
    r.permissions = json::optional<std::string>(j, "permissions");
    r.eTag = json::optional<std::string>(j, "eTag");
    e = std::move(r);
}

}  // namespace vael

std::size_t std::hash<vael::BeamFileEntry>::operator()(const vael::BeamFileEntry& e) const noexcept {
    const std::hash<std::string> s;
    std::size_t h = s(e.path);
    // Shifts the running hash into each step, so the order of the fields counts and equal values
    // in different fields do not simply cancel out.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(s(e.name));
    mix(e.isDirectory ? 1 : 2);
    mix(std::hash<std::int64_t>{}(e.sizeBytes));
    // A missing optional mixes in 0. A present value may hash to 0 too, which is a harmless
    // collision, since equality still tells the two apart.
    mix(e.modifiedAt ? std::hash<std::int64_t>{}(e.modifiedAt->time_since_epoch().count()) : 0);
    mix(e.permissions ? s(*e.permissions) : 0);
    mix(e.eTag ? s(*e.eTag) : 0);
    return h;
}
