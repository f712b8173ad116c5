#include "VaelBackupCLI/CLIVaultSnapshots.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"

namespace vael::cli {

OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName, bool warn) {
    OpenedPlanVault vault =
        vael::openPlanVault(resolvePlan(planName, context.store), context.store, *context.services.repositoryOpener);
    if (warn) warnUnreadableSnapshots(context, vault.unreadableSnapshotIDs);
    return vault;
}

OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName,
                              const std::function<void(const SnapshotManifestFeed& ownManifests)>& walk) {
    return vael::openPlanVault(resolvePlan(planName, context.store), context.store,
                               *context.services.repositoryOpener, walk,
                               [&](const std::vector<std::string>& ids) { warnUnreadableSnapshots(context, ids); });
}

void warnUnreadableSnapshots(const CLIContext& context, const std::vector<std::string>& snapshotIDs) {
    for (const std::string& id : snapshotIDs)
        context.output.error("WARNING: Snapshot " + escapeControlCharacters(id) + " could not be read and was skipped.\n");
}

}  // namespace vael::cli
