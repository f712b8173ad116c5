#include "VaelBackupCore/History/SnapshotSummary.hpp"

#include "VaelBackupCore/BackupError.hpp"

#include <algorithm>
#include <numeric>

namespace vael {

std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const OpenedVault& vault) {
    SnapshotManifestFeed feed;
    feed.snapshotIDs = backend.listSnapshotIDs();
    feed.load = [&backend, &vault](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        return VaultAccess::openManifestSummary(backend, id, vault.key());
    };
    std::vector<SnapshotSummary> listed(feed.snapshotIDs.size());
    forEachManifest(feed, [&](std::size_t index, const BackupSnapshotManifest& m) {
        listed[index] = SnapshotSummary{m.id,
                                        m.createdAt,
                                        m.isPinned,
                                        m.note,
                                        m.totalFileCount,
                                        m.totalLogicalBytes,
                                        m.newlyStoredBytes,
                                        m.dedupSavingsPercent()};
    });
    std::vector<std::size_t> order(listed.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return listed[a].createdAt > listed[b].createdAt; });
    std::vector<SnapshotSummary> snapshots;
    snapshots.reserve(listed.size());
    for (std::size_t index : order) snapshots.push_back(std::move(listed[index]));
    return snapshots;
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
    return sealedManifestFeed(backend, vault.sharedKey(), std::move(ids));
}

}  // namespace vael
