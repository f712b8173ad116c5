/*
 * Turns a backup plan into an opened vault in fixed stages: secrets from the config store, a
 * backend from the opener, the unlocked vault, then the snapshot list with other stored plans'
 * entries taken out. The plain and single-manifest forms of openPlanVault share openListed. The
 * walking form builds the list as a by-product of the caller's own pass over the whole manifests.
 * Each stage needs the result of the one before it, so their order cannot change. What is returned
 * owns the backend that its later manifest reads go through.
 */
#include "VaelBackupCore/Operations/PlanVault.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"

#include <atomic>
#include <exception>
#include <set>
#include <unordered_map>

namespace vael {
namespace {

std::optional<std::string> remoteSecretOf(const BackupPlan& plan, const BackupConfigStore& store) {
    // A local destination yields nullopt without the secret store being asked.
    return isRemote(plan.destination.kind) ? store.loadRemoteSecret(plan.id) : std::nullopt;
}

// The result is used to exclude, not to select. With plans A, B and C stored and A being opened,
// it holds B and C, so a snapshot made by an unknown plan D stays in A's list.
std::set<Uuid> otherPlansOf(const BackupPlan& plan, const BackupConfigStore& store) {
    std::set<Uuid> otherPlans;
    for (const BackupPlan& stored : store.loadPlans())
        if (stored.id != plan.id) otherPlans.insert(stored.id);
    return otherPlans;
}

}  // namespace


PreparedVault prepareVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener) {
    PreparedVault vault;
    // Read only with encryption on, so for other plans the passphrase is absent when openVault
    // receives it.
    if (plan.encryptionEnabled) vault.passphrase = store.loadVaultPassphrase(plan.id);
    vault.remoteSecret = remoteSecretOf(plan, store);
    // Comes after the secret is loaded, since the opener takes it as an argument.
    vault.backend = opener.open(plan, vault.remoteSecret);
    return vault;
}

std::unique_ptr<BackupRepositoryBackend> openPlanStore(const BackupPlan& plan, const BackupConfigStore& store,
                                                       const RepositoryOpener& opener) {
    return opener.open(plan, remoteSecretOf(plan, store));
}

std::unique_ptr<BackupRepositoryBackend> openSecondaryVault(const BackupPlan& plan, const std::string& name,
                                                            const BackupConfigStore& store,
                                                            const RepositoryOpener& opener) {
    // Works on a copy, so the caller's plan keeps its own name and primary destination. The copy
    // keeps the plan's id.
    BackupPlan secondary = plan;
    secondary.name = name;
    // Dereferenced without a check: the caller must have made sure that a secondary destination is
    // set.
    secondary.destination = *plan.secondaryDestination;
    std::optional<std::string> secret;
    // Looked up under the same plan id but through a separate call, because the primary and the
    // secondary destination can need different credentials.
    if (isRemote(secondary.destination.kind)) secret = store.loadSecondaryRemoteSecret(plan.id);
    return opener.open(secondary, secret);
}

BackupSnapshotManifest OpenedPlanVault::openSnapshot(const std::string& id) const {
    // Only an exact id match uses the kept manifest. A request for another id leaves it in place
    // for a later call.
    if (wholeManifest && wholeManifest->first == id) {
        BackupSnapshotManifest kept = std::move(wholeManifest->second);
        // Moving the value out does not empty the optional. Without the reset, a second call for
        // the same id would match again and return a moved-from manifest; with it, that call reads
        // the manifest from the backend.
        wholeManifest.reset();
        return kept;
    }
    return VaultAccess::openManifest(backend(), id, key());
}

// The vael:: qualifier is needed because the member function hides the free function of the same
// name. The feed covers the already filtered snapshots, not everything the backend lists.
SnapshotManifestFeed OpenedPlanVault::manifestFeed() const { return vael::manifestFeed(backend(), vault, snapshots); }

namespace {

// A null `whole` means no manifest is to be kept; otherwise it carries the wanted id in and the
// decoded manifest out.
OpenedPlanVault openListed(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener,
                           WholeManifest* whole) {
    // Only the plan and the prepared parts are filled here; the vault, both lists and the kept
    // manifest start empty and are set below.
    OpenedPlanVault opened{plan, prepareVault(plan, store, opener), {}, {}, {}, {}};
    opened.vault = VaultAccess::openVault(opened.backend(), opened.prepared.passphrase);
    std::vector<SnapshotSummary> listed =
        whole ? loadSnapshotSummaries(opened.backend(), opened.vault, &opened.unreadableSnapshotIDs, *whole)
              : loadSnapshotSummaries(opened.backend(), opened.vault, &opened.unreadableSnapshotIDs);
    const std::set<Uuid> otherPlans = otherPlansOf(plan, store);
    // Removes by membership in the other plans rather than by equality with this plan's id, which
    // keeps the snapshots of a vault adopted from elsewhere.
    std::erase_if(listed, [&](const SnapshotSummary& s) { return otherPlans.contains(s.planID); });
    opened.snapshots = std::move(listed);
    if (whole) opened.wholeManifest = std::move(whole->loaded);
    return opened;
}

}  // namespace

OpenedPlanVault openPlanVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener) {
    return openListed(plan, store, opener, nullptr);
}

OpenedPlanVault openPlanVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener,
                              const std::optional<std::string>& wanted) {
    WholeManifest whole{.wanted = wanted, .loaded = std::nullopt};
    return openListed(plan, store, opener, &whole);
}

OpenedPlanVault openPlanVault(const BackupPlan& plan, const BackupConfigStore& store, const RepositoryOpener& opener,
                              const std::function<void(const SnapshotManifestFeed& ownManifests)>& walk,
                              const std::function<void(const std::vector<std::string>& unreadable)>& unreadable) {
    OpenedPlanVault opened{plan, prepareVault(plan, store, opener), {}, {}, {}, {}};
    opened.vault = VaultAccess::openVault(opened.backend(), opened.prepared.passphrase);
    // Refers to the object the unique_ptr owns, so the reference does not depend on where the
    // PreparedVault itself lies.
    BackupRepositoryBackend& backend = opened.backend();
    const BackupVaultSessionKey* key = opened.key();
    const std::set<Uuid> otherPlans = otherPlansOf(plan, store);

    SnapshotManifestFeed feed;
    feed.snapshotIDs = backend.listSnapshotIDs();
    feed.parallelism = manifestDecodeParallelism();
    feed.newestFirstByDate = true;
    std::unordered_map<std::string, std::size_t> positions;
    // Maps an id back to its place in the listing, so that loads arriving in any order still write
    // to the right slot.
    for (std::size_t index = 0; index < feed.snapshotIDs.size(); ++index) positions.emplace(feed.snapshotIDs[index], index);
    const std::size_t count = feed.snapshotIDs.size();
    // A slot that stays empty stands for a manifest whose summary could not be had.
    std::vector<std::optional<SnapshotSummary>> listed(count);
    // Each slot is written by the one load of its id; the vector is read once the walk is over.
    std::unique_ptr<std::atomic<bool>[]> looked(new std::atomic<bool>[count]);
    // The flags are atomic because loads may run on several threads at once.
    for (std::size_t index = 0; index < count; ++index) looked[index] = false;

    // Tells an error that would also stop a plain listing from one that only the walk met. The two
    // are handled differently once the walk has ended.
    std::atomic<bool> listingFailed = false;
    // What the list makes of a manifest the whole decode refused: unreadable when the summary
    // cannot be read either, listed when it can.
    const auto summaryAfterFailure = [&](std::size_t index) -> bool {
        try {
            listed[index] = summaryOf(VaultAccess::openManifestSummary(backend, feed.snapshotIDs[index], key));
            return true;
        } catch (const std::exception& error) {
            // Damage concerns one manifest and leaves its slot empty. Any other error means the
            // list itself cannot be made, so it is passed on.
            if (!VaultAccess::isDamagedManifestError(error)) {
                listingFailed = true;
                throw;
            }
            return false;
        }
    };
    // Captures locals of this function by reference, so the feed must not be used after `walk` has
    // returned.
    feed.load = [&](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        // Throws std::out_of_range for an id that is not in the listing.
        const std::size_t index = positions.at(id);
        // Set before the read, so an id whose load fails still counts as looked at and is not
        // tried again after an early stop.
        looked[index] = true;
        std::optional<BackupSnapshotManifest> manifest;
        try {
            manifest = VaultAccess::openManifest(backend, id, key);
        } catch (const std::exception& error) {
            if (!VaultAccess::isDamagedManifestError(error)) {
                listingFailed = true;  // the list alone fails on it as well
                throw;
            }
            // Kept so that the error finally thrown is that of the whole decode, whatever happens
            // while the summary is read.
            const std::exception_ptr wholeFailure = std::current_exception();
            if (!summaryAfterFailure(index)) return std::nullopt;
            if (otherPlans.contains(listed[index]->planID)) return std::nullopt;  // never walked
            // The slot is already filled here, so the snapshot still appears in the list although
            // its whole decode fails the walk.
            std::rethrow_exception(wholeFailure);
        }
        // Filled in before the plan check, so another plan's manifest is not taken for an
        // unreadable one. Its summary is dropped from the list further down.
        listed[index] = summaryOf(*manifest);
        if (otherPlans.contains(manifest->planID)) return std::nullopt;
        return manifest;
    };

    std::exception_ptr walkFailure;
    try {
        walk(feed);
    } catch (...) {
        // Held back rather than passed on, because the list still has to be completed and reported
        // first.
        walkFailure = std::current_exception();
    }
    // The list cannot be completed after such an error, so the function leaves here without
    // calling `unreadable`.
    if (walkFailure && listingFailed) std::rethrow_exception(walkFailure);
    // Only a failed walk has its gaps filled. A walk that returns normally is expected to have
    // loaded every id, since a slot it skipped stays empty.
    if (walkFailure) {
        // The walk stopped early: the rest of the list is made as the list alone makes it.
        for (std::size_t index = 0; index < count; ++index)
            if (!looked[index]) summaryAfterFailure(index);
    }
    // Must wait until the walk and the filling are over, because it takes the slots away and
    // collects the unreadable ids from them.
    std::vector<SnapshotSummary> snapshots =
        orderSnapshotSummaries(std::move(listed), feed.snapshotIDs, &opened.unreadableSnapshotIDs);
    std::erase_if(snapshots, [&](const SnapshotSummary& s) { return otherPlans.contains(s.planID); });
    opened.snapshots = std::move(snapshots);
    unreadable(opened.unreadableSnapshotIDs);
    // On this path the caller gets no vault, so the `unreadable` call above is its one report of
    // the damaged ids.
    if (walkFailure) std::rethrow_exception(walkFailure);
    return opened;
}

}  // namespace vael
