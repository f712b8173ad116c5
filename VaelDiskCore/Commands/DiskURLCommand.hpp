#pragma once
// Commands of the "vaeldisk" URL scheme. Parsing is all this does; the caller acts.

#include <optional>
#include <string>
#include <string_view>

namespace vael {

struct DiskURLCommand {
    enum class Kind { inspectLocks, openBenchmark, openFlasher, ejectAll, openVaults, refresh };

    Kind kind = Kind::refresh;
    // The path of inspectLocks and openBenchmark, the image of openFlasher; absent otherwise.
    std::optional<std::string> path;

    static DiskURLCommand inspectLocks(std::optional<std::string> path) { return {Kind::inspectLocks, std::move(path)}; }
    static DiskURLCommand openBenchmark(std::optional<std::string> path) { return {Kind::openBenchmark, std::move(path)}; }
    static DiskURLCommand openFlasher(std::optional<std::string> imagePath) { return {Kind::openFlasher, std::move(imagePath)}; }
    static DiskURLCommand ejectAll() { return {Kind::ejectAll, std::nullopt}; }
    static DiskURLCommand openVaults() { return {Kind::openVaults, std::nullopt}; }
    static DiskURLCommand refresh() { return {Kind::refresh, std::nullopt}; }

    // Nothing when the URL is of another scheme or names no command.
    static std::optional<DiskURLCommand> parse(std::string_view url);

    bool operator==(const DiskURLCommand&) const = default;
};

}  // namespace vael
