#pragma once
// Local snapshots, for the run, the studio and the command line. On Linux a local snapshot is a
// read-only btrfs snapshot of the subvolume holding the folder (platform::BtrfsSnapshots); on
// any other file system, or without the btrfs tool, both operations give the empty result.
// Nothing here fails loudly. Whether the machine runs on its battery is a pre-flight condition
// (BackupPreFlightAndHooks).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class Clock;

namespace APFSSnapshotHelper {

// The new snapshot's name.
std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source = "/");
std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source, const Clock& clock);
// Our snapshots of the subvolume holding `source`, oldest first.
std::vector<std::string> listLocalSnapshots(const std::filesystem::path& source = "/");

}  // namespace APFSSnapshotHelper
}  // namespace vael
