#pragma once
// Reading a mirror's safety net back: the run folders a mirror run left under
// <destination>/_VaelSafetyNet, the files each holds, and copying a kept version back.
//
// Everything found in the safety net is outside input (another program, or another user on a
// shared drive, may have put it there): no link is followed below the destination, and a name
// given back for a restore must be one plain relative path.

#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct BackupPlan;
namespace platform {
class FileSystem;
}

struct MirrorSafetyNetFile {
    std::string rootName;      // the source's folder name in the mirror
    std::string relativePath;  // inside that source
    std::int64_t sizeBytes = 0;
    Clock::WallTime modifiedAt{};

    // rootName "/" relativePath: unique within a run folder, the row's key.
    std::string id() const { return rootName + "/" + relativePath; }
    bool operator==(const MirrorSafetyNetFile&) const = default;
};

struct MirrorSafetyNetRun {
    std::string id;                           // the run folder's name
    std::optional<Clock::WallTime> startedAt;  // from the name; nullopt for a name no run writes
    std::vector<MirrorSafetyNetFile> files;   // regular files only, by root name then path
    std::int64_t totalBytes = 0;

    bool operator==(const MirrorSafetyNetRun&) const = default;
};

struct MirrorSafetyNetRestoreReport {
    std::vector<std::filesystem::path> written;  // where each restored file now is
    std::vector<std::string> skipped;             // ids left alone because a file was there
    std::vector<std::string> renamed;             // ids written beside an existing file

    bool operator==(const MirrorSafetyNetRestoreReport&) const = default;
};

namespace MirrorSafetyNet {

// The start of a run from its folder's name ("20261214-210500-ab12cd", UTC), or nullopt.
std::optional<Clock::WallTime> runDate(std::string_view folderName);

// The run folders under destinationRoot/_VaelSafetyNet, newest first, with their files. Hidden
// entries, links and plain files there are left out; so are links and special files inside a
// run. A missing safety net is an empty list. Throws std::system_error when the safety net
// exists but cannot be listed, BackupError::ioFailed when it is a link.
std::vector<MirrorSafetyNetRun> list(const std::filesystem::path& destinationRoot);

// Copies files of run `runID` back. `ids` are MirrorSafetyNetFile::id() values; empty means
// every file of the run. Without `intoFolder` each goes to the source of the plan its root name
// belongs to, at the same relative path; with it, to intoFolder/<root name>/<relative path>.
// A file already there is handled by `policy`: keepBoth writes "name (restored N).ext" beside
// it. Each copy is written to a temporary file beside the target, synced and renamed; the
// safety net keeps its copy. Throws BackupError::unsafeRestorePath for an id that is not one
// plain relative path, or when a folder on the way (in the safety net or at the target) is a
// link or a file; BackupError::snapshotNotFound for an unknown run; BackupError::sourcePathMissing
// when the root name is no source of the plan or its folder is gone; std::system_error for
// file-system failures. Files restored before a failure stay.
MirrorSafetyNetRestoreReport restore(const BackupPlan& plan, const std::filesystem::path& destinationRoot,
                                     const std::string& runID, const std::vector<std::string>& ids,
                                     const std::optional<std::filesystem::path>& intoFolder = std::nullopt,
                                     RestoreConflictPolicy policy = RestoreConflictPolicy::keepBoth);

}  // namespace MirrorSafetyNet
}  // namespace vael
