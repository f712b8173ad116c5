#pragma once

#include <cstdint>

namespace vael {

struct RetentionPruneResult {
    std::int64_t removedSnapshots = 0;
    std::int64_t removedOrphanChunks = 0;
    std::int64_t reclaimedBytes = 0;
    bool wasDryRun = false;

    bool operator==(const RetentionPruneResult&) const = default;
};

}  // namespace vael
