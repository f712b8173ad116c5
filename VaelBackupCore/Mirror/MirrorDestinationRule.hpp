#pragma once
// Where a mirror may write. A mirror makes its destination hold exactly its sources: it writes a
// folder per source there and moves whatever else that folder holds into the safety net. Written
// into the home folder, into the folders that hold the user's settings, programs and keys, into a
// folder of the commands the user runs, or over a source, it would replace the user's own files
// (an autostart entry, an authorised key, a command). The mirror run, the plan editor and the
// plans import all ask this one rule.

#include "VaelBackupCore/BackupError.hpp"

#include <filesystem>
#include <optional>

namespace vael {

struct BackupPlan;

namespace MirrorDestinationRule {

// Why a mirror of `plan` must not write into `destinationRoot`, or nothing when it may. Refused:
// - a destination that is a source, lies inside one or holds one (destinationInsideSource,
//   unsafeMirrorDestination);
// - the home folder or a folder above it (unsafeMirrorDestination);
// - every hidden folder directly under the home folder (~/.config, ~/.ssh, ~/.gnupg, ~/.mozilla,
//   whether it exists yet or not, and where a link of that name leads), ~/bin, the XDG
//   configuration and data folders, every folder on the search path ($PATH), each with every
//   folder inside it, and a folder that holds one of them (unsafeMirrorDestination);
// - a folder that holds a backup vault (ioFailed).
// Paths are compared as the run would meet them: "." and ".." taken away first, as the run does,
// then symbolic links resolved as far as the path exists, on both sides.
std::optional<BackupError> refusal(const BackupPlan& plan, const std::filesystem::path& destinationRoot);

// The same rule for a plan that is not running yet: nothing for a vault plan or a remote
// destination; otherwise the folder the plan's destination names (a local folder with "~"
// expanded, or the external drive's stored path with its subfolder) is judged, and so is
// `locatedRoot`, where the caller found the destination now (a drive mounted elsewhere).
std::optional<BackupError> refusalForPlan(const BackupPlan& plan,
                                          const std::optional<std::filesystem::path>& locatedRoot = std::nullopt);

}  // namespace MirrorDestinationRule
}  // namespace vael
