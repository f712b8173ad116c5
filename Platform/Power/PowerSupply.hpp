#pragma once
// Whether the machine runs on its battery, and the battery's level, from the kernel's power
// supply classes (/sys/class/power_supply). The folder is a parameter so tests read fixtures.

#include <filesystem>
#include <optional>

namespace vael::platform {

inline constexpr const char* powerSupplyRoot = "/sys/class/power_supply";

struct PowerState {
    bool isOnBattery = false;
    // Percent, rounded half away from zero; absent when no system battery reports a level.
    std::optional<int> batteryPercent;

    bool operator==(const PowerState&) const = default;
};

// On battery: a system battery is present and either one reports "Discharging" or no mains or
// USB supply is online. Batteries of peripherals (scope "Device": mice, keyboards, headsets)
// count for neither the state nor the level. Supplies are read in name order; a later battery
// with a level replaces an earlier one. A missing or unreadable folder gives mains power with
// no level, so a plan that pauses on battery is never held back by an unreadable machine.
PowerState readPowerState(const std::filesystem::path& root = powerSupplyRoot);

}  // namespace vael::platform
