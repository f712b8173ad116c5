#pragma once
// The user's choices for transfers and LAN sharing. A settings value read from an older or
// partial file takes the default of every missing or null key.

#include "VaelBeamCore/Records/BeamBookmark.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct BeamSettings {
    static constexpr std::int64_t kMinParallelWorkers = 1;
    static constexpr std::int64_t kMaxParallelWorkers = 8;

    // Every argument left out takes its default; the given worker count is clamped to 1...8.
    // The device name, PIN and download folder defaults are computed afresh for each value.
    explicit BeamSettings(std::optional<std::int64_t> parallelWorkers = std::nullopt,
                          std::optional<bool> verifySHA256OnTransfer = std::nullopt,
                          std::optional<std::string> lanDeviceName = std::nullopt,
                          std::optional<std::uint16_t> lanPort = std::nullopt,
                          std::optional<bool> lanRequirePIN = std::nullopt,
                          std::optional<std::string> lanPIN = std::nullopt,
                          std::optional<std::string> lanDownloadDirectory = std::nullopt,
                          std::optional<std::vector<std::string>> syncExcludedPatterns = std::nullopt,
                          std::optional<std::vector<BeamBookmark>> bookmarks = std::nullopt);

    // Assigning later stores the value as given; the transfer engine clamps again when it runs.
    std::int64_t parallelWorkers;
    bool verifySHA256OnTransfer;
    std::string lanDeviceName;
    std::uint16_t lanPort;
    bool lanRequirePIN;
    std::string lanPIN;
    std::string lanDownloadDirectory;
    std::vector<std::string> syncExcludedPatterns;
    std::vector<BeamBookmark> bookmarks;

    bool operator==(const BeamSettings&) const = default;

    // The host's pretty name from /etc/machine-info, else its host name, else "This Computer".
    static std::string defaultLANDeviceName();
    // PRETTY_HOSTNAME of a machine-info file; nullopt when the file or the key is missing or blank.
    static std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo);
    // Four decimal digits, uniform over 1000...9999, from the system's secure random source.
    static std::string makeLANPIN();
    // The XDG Downloads folder (user-dirs.dirs), else ~/Downloads, followed by "/VaelBeam".
    static std::string defaultLANDownloadDirectory();
};

// Writing emits all nine keys. Reading starts from the defaults, takes every present non-null
// key, fails on a value of the wrong type, and clamps the worker count.
void to_json(nlohmann::json& j, const BeamSettings& settings);
void from_json(const nlohmann::json& j, BeamSettings& settings);

}  // namespace vael
