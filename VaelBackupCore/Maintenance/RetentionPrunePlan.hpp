#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vael {

struct RetentionPrunePlan {
    std::vector<std::string> keepSnapshotIDs{};  // pinned snapshots included
    std::vector<std::string> removeSnapshotIDs{};
    std::vector<std::string> orphanChunkIDs{};  // lower-case ids no kept snapshot references
    std::int64_t reclaimableBytes = 0;

    bool operator==(const RetentionPrunePlan&) const = default;
};

}  // namespace vael
