#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vael {

struct RetentionPruneResult {
    std::int64_t removedSnapshots = 0;
    std::int64_t removedOrphanChunks = 0;
    std::int64_t reclaimedBytes = 0;
    bool wasDryRun = false;
    std::int64_t heldBackChunks = 0;
    std::vector<std::string> unreadableSnapshotIDs{};
    // Temporary files of uploads that never ended (a killed run's), removed by an applied prune.
    std::int64_t removedUnfinishedUploads = 0;

    bool operator==(const RetentionPruneResult&) const = default;
};

}  // namespace vael
