#include "VaelBackupCLI/CLIVaultSnapshots.hpp"

#include "VaelBackupCLI/CLIManifestSummary.hpp"
#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>
#include <numeric>

namespace vael::cli {
namespace {

std::shared_ptr<const BackupVaultSessionKey> feedKey(const UnlockedVault& vault) {
    return vault.config.encryptionEnabled ? vault.sessionKey : nullptr;
}

}  // namespace

UnlockedVault unlockVault(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase) {
    UnlockedVault vault;
    vault.config = backend.readConfig();
    if (vault.config.encryptionEnabled) vault.sessionKey = BackupVaultCrypto::unlock(vault.config, passphrase.value_or(""));
    return vault;
}

std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const UnlockedVault& vault) {
    SnapshotManifestFeed feed;
    feed.snapshotIDs = backend.listSnapshotIDs();
    // The list needs no file record, so they are skipped unread; a manifest the quick reading
    // does not take is decoded in full, which then fails or succeeds as it always would.
    feed.load = [&backend, &vault](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        const Bytes plain =
            BackupVaultCrypto::openObject(backend.readSnapshot(id), RepositoryLayout::snapshotObjectID(id), vault.key());
        const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
        if (auto summary = readManifestSummary(text)) return summary;
        return BackupSnapshotManifest::fromJson(json::parse(text));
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

SnapshotManifestFeed manifestFeed(BackupRepositoryBackend& backend, const UnlockedVault& vault,
                                  const std::vector<SnapshotSummary>& snapshots) {
    std::vector<std::string> ids;
    ids.reserve(snapshots.size());
    for (const SnapshotSummary& s : snapshots) ids.push_back(s.id);
    return sealedManifestFeed(backend, feedKey(vault), std::move(ids));
}

BackupSnapshotManifest openSnapshot(BackupRepositoryBackend& backend, const UnlockedVault& vault, const std::string& id) {
    const Bytes plain =
        BackupVaultCrypto::openObject(backend.readSnapshot(id), RepositoryLayout::snapshotObjectID(id), vault.key());
    return BackupSnapshotManifest::fromJson(json::parse(toString(plain)));
}

const SnapshotSummary& snapshotWithID(const std::vector<SnapshotSummary>& snapshots, const std::string& id) {
    const auto found =
        std::find_if(snapshots.begin(), snapshots.end(), [&](const SnapshotSummary& s) { return s.id == id; });
    if (found == snapshots.end()) throw BackupError::snapshotNotFound(id);
    return *found;
}

OpenedPlanVault openPlanVault(const CLIContext& context, const std::optional<std::string>& planName) {
    OpenedPlanVault opened{resolvePlan(planName, context.store), {}, {}, {}};
    opened.prepared = prepareVault(opened.plan, context.store, *context.services.repositoryOpener);
    opened.vault = unlockVault(*opened.prepared.backend, opened.prepared.passphrase);
    opened.snapshots = loadSnapshotSummaries(*opened.prepared.backend, opened.vault);
    return opened;
}

}  // namespace vael::cli
