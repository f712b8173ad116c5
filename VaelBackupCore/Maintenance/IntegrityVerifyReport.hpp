#pragma once

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vael {

struct IntegrityVerifyReport {
    Uuid planID{};
    Date checkedAt{};
    bool isDeepCryptographic = false;
    std::int64_t snapshotsChecked = 0;
    std::int64_t uniqueChunksChecked = 0;
    std::int64_t totalBytesVerified = 0;
    std::vector<std::string> missingChunkIDs{};
    std::vector<std::string> corruptedChunkIDs{};
    std::vector<std::string> unreadableSnapshotIDs{};
    // Chunks a deep audit could not read (a time-out, a refused or failed read): neither shown
    // missing nor shown damaged.
    std::vector<std::string> unreadableChunkIDs{};
    double durationSeconds = 0;
    // Snapshots the vault has lost: their manifests are gone from it, while its replica holds them
    // and the plan's retention would keep them (VaultSelfHealer::findMissingSnapshots), sorted
    // ascending. Filled only when the vault was compared with its replica.
    std::vector<std::string> missingSnapshotIDs{};

    // Healthy means nothing was found missing, damaged or unreadable; the counts play no part.
    bool isHealthy() const {
        return missingChunkIDs.empty() && corruptedChunkIDs.empty() && unreadableSnapshotIDs.empty() &&
               unreadableChunkIDs.empty() && missingSnapshotIDs.empty();
    }

    bool operator==(const IntegrityVerifyReport&) const = default;
};

}  // namespace vael
