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
    // Unreferenced chunks left alone because they are too young to be sure of.
    std::int64_t heldBackChunks = 0;
    // Manifests that could not be read or opened: never removed, and while there is one no chunk
    // is taken for an orphan, since any of them may be one it references.
    std::vector<std::string> unreadableSnapshotIDs{};

    bool operator==(const RetentionPrunePlan&) const = default;
};

}  // namespace vael
