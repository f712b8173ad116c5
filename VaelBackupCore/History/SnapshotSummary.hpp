#pragma once
// The snapshot list of a vault: the figures each snapshot shows, taken from its manifest without
// decoding the file records. Only the list is kept; an operation that needs whole manifests opens
// the ones it needs, or walks them through a feed, so a vault of many large snapshots is never
// held in memory at once.

#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vael {

class BackupRepositoryBackend;

struct SnapshotSummary {
    std::string id;
    Uuid planID{};
    Date createdAt{};
    bool isPinned = false;
    std::string note;
    std::int64_t totalFileCount = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t newlyStoredBytes = 0;
    double dedupSavingsPercent = 0;
    bool encryptionEnabled = false;
    std::optional<std::string> parentSnapshotID;
    std::optional<std::string> apfsSnapshotName;  // the local btrfs snapshot the run took

    bool operator==(const SnapshotSummary&) const = default;
};

// Every snapshot the vault lists, newest first (sortSnapshotsNewestFirst). Each
// manifest is read, opened and decoded but for the fields of its file records other than their
// chunk references. With `unreadable`, a manifest that is itself damaged
// (VaultAccess::isDamagedManifestError) is left out and its id added there, in listing order;
// without it, or for any other failure, one that fails fails the whole load.
std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                                   std::vector<std::string>* unreadable = nullptr);

// A manifest decoded whole while the list is made, for the caller that opens it next: the list
// has to decode it anyway, and a large manifest takes a good part of a small restore's time.
struct WholeManifest {
    // The id of the manifest wanted; nullopt for the listed id that sorts last, which the newest
    // snapshot has as long as the clocks that named them agree.
    std::optional<std::string> wanted;
    // Its listed id and manifest once loaded; empty when it was not listed or decoded only as a
    // summary (its records are damaged: opening it again gives the error).
    std::optional<std::pair<std::string, BackupSnapshotManifest>> loaded;
};

// The same, with the manifest `whole` wants decoded whole and kept there.
std::vector<SnapshotSummary> loadSnapshotSummaries(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                                   std::vector<std::string>* unreadable, WholeManifest& whole);

// The figures of the list for one manifest, read whole or as a summary.
SnapshotSummary summaryOf(const BackupSnapshotManifest& manifest);

// The list made from the summaries of the listed ids (`listed[i]` that of `listedIDs[i]`, nullopt
// for one that could not be read): newest first (sortSnapshotsNewestFirst); the ids of the
// missing ones go to `unreadable` in listing order.
std::vector<SnapshotSummary> orderSnapshotSummaries(std::vector<std::optional<SnapshotSummary>> listed,
                                                    const std::vector<std::string>& listedIDs,
                                                    std::vector<std::string>* unreadable);

// The snapshot with exactly this id, or snapshotNotFound(id).
const SnapshotSummary& snapshotWithID(const std::vector<SnapshotSummary>& snapshots, const std::string& id);

// The manifests of `snapshots`, in that order, for the history operations. The backend must
// outlive the feed.
SnapshotManifestFeed manifestFeed(BackupRepositoryBackend& backend, const OpenedVault& vault,
                                  const std::vector<SnapshotSummary>& snapshots);

}  // namespace vael
