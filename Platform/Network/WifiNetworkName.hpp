#pragma once
// The name of the Wi-Fi network the machine has joined, as NetworkManager reports it. Running
// the tool is the caller's (through the process runner); this reads its output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform::WifiNetworkName {

inline constexpr const char* toolPath = "/usr/bin/nmcli";
// Terse output of two fields per visible network, "yes" or "no" and the network name.
inline const std::vector<std::string> toolArguments{"-t", "-f", "ACTIVE,SSID", "dev", "wifi"};

// The name on the first line marked active, with the tool's escapes ("\:" and "\\") undone;
// absent when no line is active or the active network has no name (a hidden network).
std::optional<std::string> parseActiveSSID(std::string_view output);

}  // namespace vael::platform::WifiNetworkName
