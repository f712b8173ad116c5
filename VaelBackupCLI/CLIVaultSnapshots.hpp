#pragma once
// A plan's vault for the commands that browse it: the plan the arguments name, its vault opened
// the standard way and its snapshot list loaded (OpenedPlanVault of the library).

#include "VaelBackupCLI/CLIContext.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael::cli {

// Manifests that could not be read are passed over; unless `warn` is false, each is named in a
// warning on standard error.
OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName, bool warn = true);

// "WARNING: Snapshot <id> could not be read and was skipped." on standard error for each id.
void warnUnreadableSnapshots(const CLIContext& context, const std::vector<std::string>& snapshotIDs);

// After a replication, one warning on standard error when `count` manifests of the primary vault
// could not be read and the secondary kept its own copies; nothing when there were none.
void warnSnapshotsNotReplicated(const CLIContext& context, std::int64_t count);

}  // namespace vael::cli
