#pragma once
// The outcome of one run: held by a plan's last-run facts and by every run-history row, and
// persisted as its case name.

#include <optional>
#include <string_view>

namespace vael {

enum class BackupRunStatus { succeeded, partialWarnings, failed, cancelled };

std::string_view rawValue(BackupRunStatus status);
// Exact case names only: "Failed" is no status.
std::optional<BackupRunStatus> backupRunStatusFromRawValue(std::string_view text);

}  // namespace vael
