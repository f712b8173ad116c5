/*
 * Works out from the attribute files of each power supply whether the machine runs on battery and
 * at what level. readPowerState gathers the supply folders, sorts them and folds them one by one
 * into a few flags and a level, from which the result is built at the end. Attributes that are
 * missing or malformed come back as absent, and each check decides for itself what absence means.
 */
#include "Platform/Power/PowerSupply.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vael::platform {
namespace {

namespace fs = std::filesystem;

// One attribute file of a supply: its first line without surrounding blanks, absent when the
// file cannot be read (a driver may omit any attribute).
std::optional<std::string> attribute(const fs::path& supply, const char* name) {
    std::ifstream in(supply / name);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = line.find_first_not_of(blanks);
    // A blank first line gives an empty string, which callers can tell from an absent file.
    if (first == std::string::npos) return std::string();
    const auto last = line.find_last_not_of(blanks);
    return line.substr(first, last - first + 1);
}

std::optional<std::int64_t> integerAttribute(const fs::path& supply, const char* name) {
    const auto text = attribute(supply, name);
    if (!text || text->empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const long long value = std::stoll(*text, &used);
        // The whole text must be a number: for "85%" stoll stops after 2 of 3 characters, so the
        // value counts as absent. Text without digits or out of range throws and ends the same
        // way.
        if (used != text->size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int roundedPercent(double current, double maximum) {
    return static_cast<int>(std::lround(current / maximum * 100.0));
}

// The level a battery reports: its own percentage, else a now/full pair of energy or charge.
std::optional<int> batteryLevel(const fs::path& supply) {
    if (const auto capacity = integerAttribute(supply, "capacity"); capacity && *capacity >= 0 && *capacity <= 100)
        return static_cast<int>(*capacity);
    // Both values of a pair share a unit, so it cancels out: 30000000 of 40000000 gives 75. A pair
    // with a missing half or a full value of zero is passed over, which also rules out dividing by
    // zero.
    for (const auto& [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
        const auto current = integerAttribute(supply, now);
        const auto maximum = integerAttribute(supply, full);
        if (current && maximum && *maximum > 0 && *current >= 0)
            return roundedPercent(double(*current), double(*maximum));
    }
    return std::nullopt;
}

bool isExternalSupplyType(std::string_view type) {
    return type == "Mains" || type.starts_with("USB") || type == "BrickID";
}

}  // namespace

PowerState readPowerState(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> supplies;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) supplies.push_back(it->path());
    // Directory order is unspecified; sorting makes the battery whose level is kept the same on
    // each call.
    std::sort(supplies.begin(), supplies.end());

    bool batteryPresent = false;
    bool batteryDischarging = false;
    bool externalOnline = false;
    std::optional<int> level;
    for (const auto& supply : supplies) {
        const auto type = attribute(supply, "type");
        if (!type) continue;
        if (*type == "Battery") {
            if (attribute(supply, "scope") == "Device") continue;
            // An absent attribute does not equal 0, so a battery whose driver omits "present"
            // still counts.
            if (integerAttribute(supply, "present") == 0) continue;
            batteryPresent = true;
            if (attribute(supply, "status") == "Discharging") batteryDischarging = true;
            if (const auto percent = batteryLevel(supply)) level = percent;
        } else if (isExternalSupplyType(*type)) {
            if (integerAttribute(supply, "online").value_or(0) > 0) externalOnline = true;
        }
    }
    PowerState state;
    // A discharging battery counts even while an external supply is online, and without an online
    // supply its status does not matter.
    state.isOnBattery = batteryPresent && (batteryDischarging || !externalOnline);
    state.batteryPercent = level;
    return state;
}

}  // namespace vael::platform
