#pragma once
// The outcome of one run: held by a plan's last-run facts and by every run-history row, and
// persisted as its case name.
//
// Two outcomes are no failure of the run: `refused`, a run that never began because its vault was
// held by another operation, and `held`, a run a safety guard held back (a mass deletion, free
// space below the floor). Programs that know only the first four cases fail a whole file over a
// case name they do not know, so files store these two under the nearest of the four
// (legacyStatus) and add the exact one under a key of its own.

#include <optional>
#include <string_view>

namespace vael {

enum class BackupRunStatus { succeeded, partialWarnings, failed, cancelled, refused, held };

std::string_view rawValue(BackupRunStatus status);
// Exact case names only: "Failed" is no status.
std::optional<BackupRunStatus> backupRunStatusFromRawValue(std::string_view text);

// The case a reader of the first four understands: `refused` is `cancelled` (the run did not
// happen and is no failure), `held` is `failed` (what such a reader showed for it before).
BackupRunStatus legacyStatus(BackupRunStatus status);
// Whether the status is one that files store under legacyStatus.
bool isRefinedStatus(BackupRunStatus status);
// The status read back from a file: `stored` under the legacy key, refined by `refined` when that
// names `refused` or `held` and agrees with it; any other refinement is ignored.
BackupRunStatus refinedStatus(BackupRunStatus stored, std::optional<std::string_view> refined);

}  // namespace vael
