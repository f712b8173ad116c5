#pragma once
// Local snapshots on Linux: read-only btrfs snapshots of the subvolume that holds a folder, made
// and listed with the btrfs tool. Snapshots live in a folder at the top of that subvolume and
// carry a fixed marker in their names, so listing shows ours and never another tool's.
//
// Nothing here fails loudly: a folder on another file system, a missing tool, a tool that cannot
// start or that exits non-zero all give the empty result.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform::BtrfsSnapshots {

// Addressed by this path only, never searched for.
inline constexpr const char* toolPath = "/usr/bin/btrfs";
inline constexpr std::string_view nameMarker = "com.zantheron.vaelbackup.";
// Inside the subvolume root. Each snapshot in it is a subvolume of its own (its own device
// number), so a later snapshot of the same subvolume holds it only as an empty folder.
inline constexpr const char* folderName = ".vaelbackup-snapshots";

struct ToolOutput {
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError{};
};
// Runs the tool with these arguments and waits; nullopt when it is missing or cannot start.
using ToolRunner = std::function<std::optional<ToolOutput>(const std::vector<std::string>& arguments)>;
// The root of the btrfs subvolume holding a path; nullopt when the path is not on btrfs.
using SubvolumeFinder = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

std::optional<std::filesystem::path> subvolumeRootOf(const std::filesystem::path& path);

// The marker followed by the UTC time as "yyyy-MM-dd-HHmmss".
std::string snapshotName(std::chrono::system_clock::time_point time);

// Where the snapshot `name` of a subvolume lies.
std::filesystem::path snapshotPath(const std::filesystem::path& subvolume, std::string_view name);

// A read-only snapshot of `subvolume` (the root of one, as subvolumeRootOf gives it) named
// `name`: its path, or why there is none, in words a user can act on (the tool's own message
// where it gave one).
struct SnapshotAttempt {
    std::optional<std::filesystem::path> snapshot;
    std::string failure;
};
SnapshotAttempt createIn(const std::filesystem::path& subvolume, std::string_view name, const ToolRunner& run);

// The new snapshot's name.
std::optional<std::string> create(const std::filesystem::path& source, std::chrono::system_clock::time_point now,
                                  const ToolRunner& run, const SubvolumeFinder& findSubvolume = subvolumeRootOf);
// Our snapshots of the subvolume holding `source`, oldest first. Read from the snapshot folder
// rather than through the tool, whose listing needs administrator rights: a folder there counts
// when its name carries the marker.
std::vector<std::string> list(const std::filesystem::path& source,
                              const SubvolumeFinder& findSubvolume = subvolumeRootOf);

}  // namespace vael::platform::BtrfsSnapshots
