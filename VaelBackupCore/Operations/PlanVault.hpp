#pragma once
// A plan's vault as the programs open it: the plan's own secrets from the secret store (never
// typed in, never asked for), its store from the opener, then its configuration with the unlocked
// key and its snapshot list.

#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"
#include "VaelBackupCore/History/SnapshotSummary.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class BackupConfigStore;
class RepositoryOpener;

// The standard preparation of a plan's vault.
struct PreparedVault {
    // Only for a plan with encryption on; absent when the store holds none.
    std::optional<std::string> passphrase;
    // Only for a remote destination; absent when the store holds none.
    std::optional<std::string> remoteSecret;
    std::unique_ptr<BackupRepositoryBackend> backend;
};

// Fails with the opener's BackupError when the destination cannot be opened.
PreparedVault prepareVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener);

// The plan's store alone, with its remote secret, for an operation that opens no sealed object
// (replication copies them unopened; the recovery kit reads only the configuration), so no
// passphrase is read.
std::unique_ptr<BackupRepositoryBackend> openPlanStore(const BackupPlan& plan, const BackupConfigStore& store,
                                                       const RepositoryOpener& opener);

// The plan's secondary destination opened as a store of its own, with its own secret, for a plan
// named `name`. The plan must have a secondary destination.
std::unique_ptr<BackupRepositoryBackend> openSecondaryVault(const BackupPlan& plan, const std::string& name,
                                                            const BackupConfigStore& store,
                                                            const RepositoryOpener& opener);

// A plan's vault prepared, unlocked and with its snapshot list loaded.
struct OpenedPlanVault {
    BackupPlan plan;
    PreparedVault prepared;
    OpenedVault vault;
    // The plan's own snapshots, newest first: those it made, and those of a plan no longer stored
    // here (a vault adopted from another computer). Another stored plan's are never among them.
    std::vector<SnapshotSummary> snapshots;
    // Manifests that could not be read or opened, in listing order; whose they are is unknown.
    std::vector<std::string> unreadableSnapshotIDs;
    // A manifest the list decoded whole, until openSnapshot takes it.
    mutable std::optional<std::pair<std::string, BackupSnapshotManifest>> wholeManifest;

    BackupRepositoryBackend& backend() const { return *prepared.backend; }
    const BackupVaultSessionKey* key() const { return vault.key(); }
    // One manifest, whole: the one the list kept, once, or read and decoded again.
    BackupSnapshotManifest openSnapshot(const std::string& id) const;
    // Every listed manifest, newest first, for the history operations.
    SnapshotManifestFeed manifestFeed() const;
};

// Prepares, unlocks and lists; fails with the first of these that fails. A damaged manifest
// does not fail the listing: its id goes to `unreadableSnapshotIDs`.
OpenedPlanVault openPlanVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener);

// The same for an operation that opens one manifest next: the one `wanted` names (nullopt for the
// newest) is decoded whole while the list is made and kept in `wholeManifest`.
OpenedPlanVault openPlanVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener,
                              const std::optional<std::string>& wanted);

// The same for an operation that reads every manifest of the plan whole (search, analytics), with
// each manifest read and decoded once: the list is made from the whole manifests `walk` is given.
// The feed holds the vault's listing (newestFirstByDate set); its loads pass over another plan's
// manifests and unreadable ones. `unreadable` is called once the list is complete, before this
// returns or rethrows what `walk` threw, with the ids of the unreadable manifests in listing
// order; a manifest the list can read but the whole decode cannot fails the walk with that error.
OpenedPlanVault openPlanVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener,
                              const std::function<void(const SnapshotManifestFeed& ownManifests)>& walk,
                              const std::function<void(const std::vector<std::string>& unreadable)>& unreadable);

}  // namespace vael
