#pragma once
// How much a plan's vault holds and where the space goes: totals over every snapshot and, for the
// newest snapshot, the ten largest first-level folders and file extensions. Reads manifests only,
// never chunks; pure and never fails.

#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vael {

struct VaultStorageBucket {
    std::string name;  // folder key, "(Root)", extension key or "(no ext)"
    std::int64_t fileCount = 0;
    std::int64_t logicalBytes = 0;
    // Every chunk reference of the bucket's files, shared ones counted each time.
    std::int64_t storedBytes = 0;

    const std::string& id() const { return name; }
    // Share saved, in percent; 0 when nothing was saved. Not clamped above.
    double savingsPercent() const;
    bool operator==(const VaultStorageBucket&) const = default;
};

struct VaultAnalyticsReport {
    std::int64_t totalSnapshots = 0;
    std::int64_t totalUniqueChunks = 0;  // chunk ids compared without case
    std::int64_t totalLogicalAcrossAllSnapshots = 0;
    std::int64_t totalPhysicalStoredBytes = 0;  // each distinct chunk once, its first stored size
    // The snapshot the buckets are of, with its own totals, so that a screen can say so: the
    // totals above are of every snapshot, the buckets of this one alone.
    std::string newestSnapshotID;
    Date newestSnapshotCreatedAt{};
    std::int64_t newestSnapshotFileCount = 0;
    std::int64_t newestSnapshotLogicalBytes = 0;
    std::vector<VaultStorageBucket> topFolders;
    std::vector<VaultStorageBucket> topExtensions;

    // A percentage saved (despite the name), 0 when nothing was saved.
    double overallDedupRatio() const;
    bool operator==(const VaultAnalyticsReport&) const = default;
};

namespace VaultSpaceAnalyzer {

inline constexpr std::size_t topBucketCount = 10;

// Manifests in any order; the first stored size met for a chunk, in input order, counts.
VaultAnalyticsReport analyze(std::span<const BackupSnapshotManifest> snapshots);
// The same over a feed, opening each manifest once.
VaultAnalyticsReport analyze(const SnapshotManifestFeed& feed);

// The bucket keys of one relative path.
std::string folderKey(std::string_view relativePath);
std::string extensionKey(std::string_view relativePath);

}  // namespace VaultSpaceAnalyzer
}  // namespace vael
