#pragma once
// The one-to-one mirror: each run copies a plan's source folders into a plain destination
// folder, leaves unchanged files alone and moves every destination file it would overwrite, or
// whose source is gone, into a dated run folder of the safety net instead of deleting it.
//
// Destination layout (D the destination root):
//   D/<source root name>/<relative path>                     the mirror of one source
//   D/_VaelSafetyNet/<run identifier>/<root name>/<relative path>   what a run replaced
// Run identifiers begin with the UTC date and time, so run folders sort oldest first.
//
// Nothing in the mirror is followed through a symbolic link: every folder on a path the run
// writes is checked with lstat, and a link (or file) where a folder belongs is archived.

#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Engine/ExclusionReport.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct BackupPlan;
class BackupPauseGate;
namespace platform {
class FileCloner;
class FileSystem;
}

struct MirrorCloneReport {
    Uuid planID;
    std::string destinationPath;
    std::int64_t filesScanned = 0;              // regular files of every existing source's tree
    std::int64_t filesCopiedOrUpdated = 0;      // written by clone or by copy
    std::int64_t filesUnchangedSkipped = 0;
    std::int64_t filesArchivedToSafetyNet = 0;  // replaced, stale and conflicting items together
    std::int64_t bytesCopied = 0;               // source sizes of every file written, clones included
    std::int64_t bytesMirrored = 0;             // source sizes of every file the mirror now holds a copy of
    std::int64_t apfsCloneHits = 0;             // files written as copy-on-write clones
    std::optional<std::string> safetyNetPath;   // this run's folder, when it archived anything
    std::int64_t safetyNetPrunedFolders = 0;
    std::vector<std::string> warnings;          // English
    double durationSeconds = 0.01;
    ExclusionReport exclusions{};               // what the plan's rules left out of the mirror

    bool operator==(const MirrorCloneReport&) const = default;
};

// What one walk of a source folder found.
struct MirrorSourceTree {
    std::map<std::string, std::filesystem::path> files;  // relative path -> source file, regular files only
    std::vector<std::string> directories;                 // each before its contents
    // Folders whose listing failed: their contents are unknown, so whatever the mirror holds
    // below them is neither stale nor deleted.
    std::vector<std::string> unreadableDirectories;
    std::vector<std::string> warnings;
    bool rootEnumerated = false;  // false: the root itself could not be listed, nothing is known
    // What the rules left out, named by the path below the root.
    std::vector<ExcludedItem> excluded{};
};

struct MirrorStaleFile {
    std::string sub;  // relative path inside the mirror folder
    std::filesystem::path url;

    bool operator==(const MirrorStaleFile&) const = default;
};

namespace MirrorCloneEngine {

inline constexpr std::string_view safetyNetFolderName = "_VaelSafetyNet";

// The world a run touches, for tests to replace. Walks, folders and the safety net go to the
// real file system; file content is read and copied through `fileSystem`.
struct Environment {
    const Clock* clock = nullptr;                  // Clock::system() when null
    const platform::FileCloner* cloner = nullptr;  // FileCloner::system() when null
    platform::FileSystem* fileSystem = nullptr;    // FileSystem::real() when null
};

// Mirrors every source of `plan` into `destinationRoot` (created when missing). Refuses, before
// creating anything, every destination MirrorDestinationRule refuses: one that overlaps a source,
// the home folder or a folder above it, the folders of the user's settings, programs and keys, and
// one that holds a backup vault. A missing source, a source that cannot be listed,
// unreadable folders inside a source and a file that vanished or stopped being a regular file
// after the walk become warnings. Mirror folders get their source folder's permission bits, with
// the owner's own access kept so later runs can update them. Throws BackupError
// (noSourcesConfigured, destinationInsideSource, unsafeMirrorDestination, ransomwareAnomalyBlocked,
// ioFailed),
// std::system_error for file-system failures, OperationCancelled when `stop` is requested and
// what the pause gate throws. A failed run rolls nothing back. `onProgress` runs on the calling
// thread.
MirrorCloneReport runMirrorClone(const BackupPlan& plan, const std::filesystem::path& destinationRoot,
                                 BackupPauseGate* pauseGate = nullptr, const BackupProgressHandler& onProgress = {},
                                 std::stop_token stop = {}, Environment environment = {});

// The building blocks of a run. None reads file content and none follows a symbolic link below
// the folder it is given.

// Walks a source folder under the plan's rules: the matcher, the exclusion attribute and the
// ignore files. Symbolic links and special files are left out; an excluded folder is not entered.
MirrorSourceTree collectSourceTree(const std::filesystem::path& root, const BackupExclusionMatcher& matcher,
                                   bool respectTimeMachineExclusions, bool respectIgnoreFiles, bool respectGitIgnore);

// One record per regular file of a mirror folder (only the relative path carries information),
// for the mass-deletion guard. Folders listed in `unknownDirectories` are not entered.
std::vector<BackupFileRecord> collectMirrorRecords(const std::filesystem::path& mirrorFolder,
                                                   const std::set<std::string>& unknownDirectories = {},
                                                   const Clock& clock = Clock::system());

// The regular files of a mirror folder that have no source any more, in walk order. Folders
// listed in `unknownDirectories` are not entered: what they hold is never stale.
std::vector<MirrorStaleFile> collectStaleMirrorFiles(const std::filesystem::path& mirrorFolder,
                                                     const std::map<std::string, std::filesystem::path>& currentSources,
                                                     const std::set<std::string>& unknownDirectories = {});

// Moves `item` (a file, a link, or a folder with its contents) to runFolder/name, where
// runFolder is <destination>/_VaelSafetyNet/<run identifier>, replacing a
// file already there and merging into a folder already there. Throws std::system_error when a
// folder cannot be made or the move fails, BackupError::ioFailed when a folder on the way below
// the destination is a link or a file.
void archiveItem(const std::filesystem::path& runFolder, const std::string& name, const std::filesystem::path& item);

// Removes the oldest run folders while the safety net is above `maxGB` GiB and more than one is
// left; the newest is always kept, and so are `currentRunFolder` (the name of the calling run's
// folder) and every folder that sorts after it. 0 or less, or a cap too large for 64-bit bytes,
// is no cap. Returns the number of run folders really removed; one that could not be removed in
// full is not counted and only the part that went is taken off the total.
std::int64_t pruneSafetyNetIfNeeded(const std::filesystem::path& root, std::int64_t maxGB,
                                    const std::optional<std::string>& currentRunFolder = std::nullopt);

// Removes the run folders a plan keeps no longer: those begun more than `keepDays` days before
// `now` and those beyond the newest `keepRuns`, each rule left out when 0. Only folders named as
// runs name theirs (MirrorSafetyNet::runDate) are judged; `currentRunFolder` and every folder
// that sorts after it are kept and counted. Returns the number of run folders removed in full.
std::int64_t expireSafetyNetRuns(const std::filesystem::path& root, std::int64_t keepDays, std::int64_t keepRuns,
                                 Clock::WallTime now, const std::optional<std::string>& currentRunFolder = std::nullopt);

}  // namespace MirrorCloneEngine
}  // namespace vael
