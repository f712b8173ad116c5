#include "VaelBackupCLI/CLIVaultSnapshots.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"

namespace vael::cli {

OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName, bool warn) {
    OpenedPlanVault vault =
        vael::openPlanVault(resolvePlan(planName, context.store), context.store, *context.services.repositoryOpener);
    if (warn) warnUnreadableSnapshots(context, vault.unreadableSnapshotIDs);
    return vault;
}

void warnUnreadableSnapshots(const CLIContext& context, const std::vector<std::string>& snapshotIDs) {
    for (const std::string& id : snapshotIDs)
        context.output.error("WARNING: Snapshot " + escapeControlCharacters(id) + " could not be read and was skipped.\n");
}

}  // namespace vael::cli
