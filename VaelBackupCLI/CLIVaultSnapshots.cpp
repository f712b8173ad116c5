/*
 * Joins the plan lookup to the library's vault opening and reports snapshots that were passed
 * over. Both openers need services.repositoryOpener to be set, since they dereference it. The
 * first warns once the vault is open; the second hands its warning to the library as a callback,
 * so it does not depend on the call returning. The vael:: prefix selects the library function
 * instead of the overloads here.
 */
#include "VaelBackupCLI/CLIVaultSnapshots.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"

#include <fmt/format.h>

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

void warnSnapshotsNotReplicated(const CLIContext& context, std::int64_t count) {
    // Zero and negative counts print nothing, so callers can pass the count unchecked.
    if (count < 1) return;
    context.output.error(fmt::format("WARNING: {} snapshots could not be read on the primary vault; the Secondary 3-2-1 "
                                     "Offsite Destination keeps its own copies (heal repairs them from there).\n",
                                     count));
}

}  // namespace vael::cli
