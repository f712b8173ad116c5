#pragma once
// Local snapshots, for the run, the studio and the command line. On Linux a local snapshot is a
// read-only btrfs snapshot of the subvolume holding the folder (platform::BtrfsSnapshots); on
// any other file system, or without the btrfs tool, both operations give the empty result.
// Nothing here fails loudly. Whether the machine runs on its battery is a pre-flight condition
// (BackupPreFlightAndHooks).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class Clock;
class VaelProcessLauncher;

namespace APFSSnapshotHelper {

// The new snapshot's name. The btrfs tool runs through `launcher` (the system one when null).
std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source = "/");
std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source, const Clock& clock,
                                               std::shared_ptr<VaelProcessLauncher> launcher = nullptr);
// Our snapshots of the subvolume holding `source`, oldest first.
std::vector<std::string> listLocalSnapshots(const std::filesystem::path& source = "/");

// Whether a local snapshot of a folder can be asked for, and what stands in the way when not.
struct LocalSnapshotSupport {
    bool onBtrfs = true;
    // The folder's file system as the kernel names it ("ext4"); empty when it cannot be told.
    std::string fileSystemType;
    bool toolInstalled = true;
    bool canCreate() const { return onBtrfs && toolInstalled; }
    bool operator==(const LocalSnapshotSupport&) const = default;
};
LocalSnapshotSupport localSnapshotSupport(const std::filesystem::path& source = "/",
                                          std::shared_ptr<VaelProcessLauncher> launcher = nullptr);

}  // namespace APFSSnapshotHelper
}  // namespace vael
