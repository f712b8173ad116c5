#pragma once
// A plan's vault for the commands that browse it: the plan the arguments name, its vault opened
// the standard way and its snapshot list loaded (OpenedPlanVault of the library).

#include "VaelBackupCLI/CLIContext.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vael::cli {

// Manifests that could not be read are passed over; unless `warn` is false, each is named in a
// warning on standard error.
OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName, bool warn = true);

// "WARNING: Snapshot <id> could not be read and was skipped." on standard error for each id.
void warnUnreadableSnapshots(const CLIContext& context, const std::vector<std::string>& snapshotIDs);

}  // namespace vael::cli
