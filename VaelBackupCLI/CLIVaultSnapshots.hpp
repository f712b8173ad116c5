#pragma once
// A plan's vault for the commands that browse it: the plan the arguments name, its vault opened
// the standard way and its snapshot list loaded (OpenedPlanVault of the library).

#include "VaelBackupCLI/CLIContext.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vael::cli {

// Manifests that could not be read are passed over; unless `warn` is false, each is named in a
// warning on standard error.
OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName, bool warn = true);

// The same for a command that reads every manifest of the plan whole: `walk` runs over them while
// the list is made, so that each manifest is read and decoded once (the library's openPlanVault
// with a walk). Unreadable manifests are warned about as above, even when the walk fails.
OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName,
                              const std::function<void(const SnapshotManifestFeed& ownManifests)>& walk);

// "WARNING: Snapshot <id> could not be read and was skipped." on standard error for each id.
void warnUnreadableSnapshots(const CLIContext& context, const std::vector<std::string>& snapshotIDs);

// After a replication, one warning on standard error when `count` manifests of the primary vault
// could not be read and the secondary kept its own copies; nothing when there were none.
void warnSnapshotsNotReplicated(const CLIContext& context, std::int64_t count);

}  // namespace vael::cli
