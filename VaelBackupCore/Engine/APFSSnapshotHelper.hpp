#pragma once
// Local snapshots, for the run, the studio and the command line. On Linux a local snapshot is a
// read-only btrfs snapshot of the subvolume holding a folder (platform::BtrfsSnapshots), kept in
// ".vaelbackup-snapshots" at the top of that subvolume until the user deletes it; on any other
// file system, or without the btrfs tool, there is none. Nothing here fails loudly. Whether the
// machine runs on its battery is a pre-flight condition (BackupPreFlightAndHooks).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class Clock;
class VaelProcessLauncher;
struct BackupPlan;

namespace APFSSnapshotHelper {

// The new snapshot's name. The btrfs tool runs through `launcher` (the system one when null).
std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source = "/");
std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source, const Clock& clock,
                                               std::shared_ptr<VaelProcessLauncher> launcher = nullptr);
// Our snapshots of the subvolume holding `source`, oldest first.
std::vector<std::string> listLocalSnapshots(const std::filesystem::path& source = "/");

// What a request for snapshots of several folders made. Every subvolume that holds one of the
// folders gets one snapshot, all under the same name, so a run's manifest names them all.
struct LocalSnapshotOutcome {
    std::optional<std::string> name;                // absent when no snapshot was made
    std::vector<std::filesystem::path> snapshots;   // each one made
    // One line for each folder that got none: "No local btrfs snapshot of <folder>: <why>."
    std::vector<std::string> warnings;

    bool operator==(const LocalSnapshotOutcome&) const = default;
};
LocalSnapshotOutcome createLocalSnapshots(const std::vector<std::string>& folders, const Clock& clock,
                                          std::shared_ptr<VaelProcessLauncher> launcher = nullptr);
LocalSnapshotOutcome createLocalSnapshots(const std::vector<std::string>& folders);
// Our snapshots of the subvolumes holding `folders`, each as its full path, oldest first.
std::vector<std::string> listLocalSnapshotPaths(const std::vector<std::string>& folders);

// The folders whose subvolumes the studio and the command line snapshot and list: every plan's
// sources, in plan order and once each, or "/" when no plan has a source.
std::vector<std::string> snapshotFolders(const std::vector<BackupPlan>& plans);

// Whether a local snapshot of a folder can be asked for, and what stands in the way when not.
struct LocalSnapshotSupport {
    bool onBtrfs = true;
    // The folder's file system as the kernel names it ("ext4"); empty when it cannot be told.
    std::string fileSystemType;
    bool toolInstalled = true;
    // The folder that was looked at ("/" for the start-up disk).
    std::string folder = "/";
    bool canCreate() const { return onBtrfs && toolInstalled; }
    bool operator==(const LocalSnapshotSupport&) const = default;
};
LocalSnapshotSupport localSnapshotSupport(const std::filesystem::path& source = "/",
                                          std::shared_ptr<VaelProcessLauncher> launcher = nullptr);
// The same for several folders: supported when any of them is on btrfs; otherwise what the first
// one is on.
LocalSnapshotSupport localSnapshotSupport(const std::vector<std::string>& folders,
                                          std::shared_ptr<VaelProcessLauncher> launcher = nullptr);

}  // namespace APFSSnapshotHelper
}  // namespace vael
