#include "VaelBackupCore/History/SnapshotSummary.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/SnapshotOrder.hpp"

#include <algorithm>

namespace vael {

SnapshotSummary summaryOf(const BackupSnapshotManifest& m) {
    return SnapshotSummary{m.id,
                           m.planID,
                           m.createdAt,
                           m.isPinned,
                           m.note,
                           m.totalFileCount,
                           m.totalLogicalBytes,
                           m.newlyStoredBytes,
                           m.dedupSavingsPercent(),
                           m.encryptionEnabled,
                           m.parentSnapshotID,
                           m.apfsSnapshotName};
}

std::vector<SnapshotSummary> orderSnapshotSummaries(std::vector<std::optional<SnapshotSummary>> listed,
                                                    const std::vector<std::string>& listedIDs,
                                                    std::vector<std::string>* unreadable) {
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < listed.size(); ++index) {
        if (listed[index]) order.push_back(index);
        else if (unreadable) unreadable->push_back(listedIDs[index]);
    }
    sortSnapshotsNewestFirst(
        order, [&](std::size_t i) { return listed[i]->createdAt; },
        [&](std::size_t i) -> const std::string& { return listed[i]->id; },
        [&](std::size_t i) -> const std::optional<std::string>& { return listed[i]->parentSnapshotID; });
    std::vector<SnapshotSummary> snapshots;
    snapshots.reserve(order.size());
    for (std::size_t index : order) snapshots.push_back(std::move(*listed[index]));
    return snapshots;
}

std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                                   std::vector<std::string>* unreadable) {
    SnapshotManifestFeed feed;
    feed.snapshotIDs = backend.listSnapshotIDs();
    feed.parallelism = manifestDecodeParallelism();
    std::vector<std::optional<SnapshotSummary>> listed(feed.snapshotIDs.size());
    feed.load = [&](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        try {
            return VaultAccess::openManifestSummary(backend, id, vault.key());
        } catch (const std::exception& error) {
            if (!unreadable || !VaultAccess::isDamagedManifestError(error)) throw;
            return std::nullopt;  // listed as unreadable below: its summary never arrives
        }
    };
    forEachManifest(feed, [&](std::size_t index, const BackupSnapshotManifest& m) { listed[index] = summaryOf(m); });
    return orderSnapshotSummaries(std::move(listed), feed.snapshotIDs, unreadable);
}

const SnapshotSummary& snapshotWithID(const std::vector<SnapshotSummary>& snapshots, const std::string& id) {
    const auto found =
        std::find_if(snapshots.begin(), snapshots.end(), [&](const SnapshotSummary& s) { return s.id == id; });
    if (found == snapshots.end()) throw BackupError::snapshotNotFound(id);
    return *found;
}

SnapshotManifestFeed manifestFeed(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                  const std::vector<SnapshotSummary>& snapshots) {
    std::vector<std::string> ids;
    ids.reserve(snapshots.size());
    for (const SnapshotSummary& s : snapshots) ids.push_back(s.id);
    return sealedManifestFeed(backend, vault.sharedKey(), std::move(ids), manifestDecodeParallelism());
}

}  // namespace vael
