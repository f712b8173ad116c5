/*
 * Builds a vault's snapshot list: each listed manifest is opened as a summary, put in the slot of
 * its listing position, and the filled slots are sorted newest first. Both loading overloads go
 * through one loader. When the caller also wants a manifest whole, that one is decoded on the
 * calling thread while the others run through a feed on a second thread. Slots still empty at the
 * end stand for damaged manifests, whose ids go to the caller's `unreadable` list. The finished
 * list can be searched by id or turned into a feed over the same snapshots.
 */
#include "VaelBackupCore/History/SnapshotSummary.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/SnapshotOrder.hpp"

#include <algorithm>
#include <exception>
#include <thread>

namespace vael {

// The values are given by position, so their order must follow the fields of SnapshotSummary. The
// three adjacent 64-bit counts would swap without a compile error.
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

// Sorts positions rather than summaries. For ids {a, b, c} with b missing, `order` starts as {0,
// 2} and b goes to `unreadable`; if c is newer than a, the result is {c, a}.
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
    // Moved only after the sort, whose callbacks read the summaries in place. Each position occurs
    // once in `order`, so none is moved from twice.
    for (std::size_t index : order) snapshots.push_back(std::move(*listed[index]));
    return snapshots;
}

namespace {

std::vector<SnapshotSummary> loadSummaries(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                           std::vector<std::string>* unreadable, WholeManifest* whole) {
    const std::vector<std::string> ids = backend.listSnapshotIDs();
    // Sized once before loading starts, so the two threads can fill different slots without a
    // lock.
    std::vector<std::optional<SnapshotSummary>> listed(ids.size());
    const auto summary = [&](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        try {
            return VaultAccess::openManifestSummary(backend, id, vault.key());
        } catch (const std::exception& error) {
            // Damage is tolerated only when the caller collects the ids; otherwise the error ends
            // the load.
            if (!unreadable || !VaultAccess::isDamagedManifestError(error)) throw;
            return std::nullopt;  // listed as unreadable below: its summary never arrives
        }
    };
    std::optional<std::size_t> wholeIndex;
    if (whole && !ids.empty()) {
        // A wanted id that is not listed leaves `wholeIndex` empty, and every manifest then goes
        // through the feed.
        const auto found = whole->wanted ? std::find(ids.begin(), ids.end(), *whole->wanted)
                                         : std::max_element(ids.begin(), ids.end());
        if (found != ids.end()) wholeIndex = std::size_t(found - ids.begin());
    }
    // Listed from the whole manifest, which is kept. One whose records cannot be decoded is listed
    // from its summary, as any other.
    const auto listWhole = [&](const std::string& id) -> std::optional<SnapshotSummary> {
        try {
            BackupSnapshotManifest manifest = VaultAccess::openManifest(backend, id, vault.key());
            // Taken before the manifest is moved away on the next line.
            SnapshotSummary figures = summaryOf(manifest);
            whole->loaded.emplace(id, std::move(manifest));
            return figures;
        } catch (const std::exception& error) {
            // Damage leads to the summary attempt below even without `unreadable`; if that fails
            // too, `summary` decides whether to throw.
            if (!VaultAccess::isDamagedManifestError(error)) throw;
        }
        const auto manifest = summary(id);
        return manifest ? std::optional(summaryOf(*manifest)) : std::nullopt;
    };

    SnapshotManifestFeed others;
    others.parallelism = manifestDecodeParallelism();
    others.load = summary;
    // Maps a feed index back to its listing position. With four ids and `wholeIndex` 1,
    // `positions` is {0, 2, 3}, so feed index 1 fills slot 2.
    std::vector<std::size_t> positions;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        // An empty `wholeIndex` equals no index, so nothing is skipped then.
        if (index == wholeIndex) continue;
        others.snapshotIDs.push_back(ids[index]);
        positions.push_back(index);
    }
    const auto listOthers = [&] {
        forEachManifest(others, [&](std::size_t index, const BackupSnapshotManifest& m) {
            listed[positions[index]] = summaryOf(m);
        });
    };
    if (!wholeIndex) {
        listOthers();
    } else if (others.snapshotIDs.empty()) {
        listed[*wholeIndex] = listWhole(ids[*wholeIndex]);
    } else {
        // The kept manifest is decoded on this thread, which goes on to use it, while the others
        // are listed beside it.
        std::exception_ptr othersFailed;
        {
            // An exception leaving a thread's function would end the process, so it is carried out
            // in `othersFailed`. The jthread joins at the end of the block, also when listWhole
            // throws, before anything it refers to goes away.
            std::jthread listing([&] {
                try {
                    listOthers();
                } catch (...) {
                    othersFailed = std::current_exception();
                }
            });
            listed[*wholeIndex] = listWhole(ids[*wholeIndex]);
        }
        // Read after the join, so it needs no lock. If both sides fail, the error of listWhole is
        // the one thrown.
        if (othersFailed) std::rethrow_exception(othersFailed);
    }
    return orderSnapshotSummaries(std::move(listed), ids, unreadable);
}

}  // namespace

std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                                   std::vector<std::string>* unreadable) {
    return loadSummaries(backend, vault, unreadable, nullptr);
}

std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                                   std::vector<std::string>* unreadable, WholeManifest& whole) {
    // Cleared first, so a manifest left from an earlier call is not taken for this one's.
    whole.loaded.reset();
    return loadSummaries(backend, vault, unreadable, &whole);
}

const SnapshotSummary& snapshotWithID(const std::vector<SnapshotSummary>& snapshots, const std::string& id) {
    const auto found =
        std::find_if(snapshots.begin(), snapshots.end(), [&](const SnapshotSummary& s) { return s.id == id; });
    if (found == snapshots.end()) throw BackupError::snapshotNotFound(id);
    // The reference points into the caller's vector and holds only while that element stays in
    // place.
    return *found;
}

SnapshotManifestFeed manifestFeed(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                  const std::vector<SnapshotSummary>& snapshots) {
    std::vector<std::string> ids;
    ids.reserve(snapshots.size());
    for (const SnapshotSummary& s : snapshots) ids.push_back(s.id);
    // The feed gets its own copy of the ids, so `snapshots` may change or go away while it is in
    // use.
    return sealedManifestFeed(backend, vault.sharedKey(), std::move(ids), manifestDecodeParallelism());
}

}  // namespace vael
