#pragma once
// The outcome of a restore fire drill: one check per sampled file.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael {

struct RestoreDrillFileCheck {
    std::string relativePath{};
    std::int64_t sizeBytes = 0;       // bytes read back; the recorded size when the file is missing
    bool sha256Verified = false;      // false also when the snapshot recorded no digest to compare
    bool xattrsVerified = false;      // every recorded attribute present with its value
    bool sqliteIntegrityChecked = false;
    std::optional<bool> sqliteIntegrityPassed{};
    std::optional<std::string> errorMessage{};

    const std::string& id() const { return relativePath; }
    bool passed() const {
        return sha256Verified && xattrsVerified && sqliteIntegrityPassed.value_or(true) && !errorMessage;
    }

    bool operator==(const RestoreDrillFileCheck&) const = default;
};

struct RestoreDrillReport {
    Uuid planID{};
    std::string snapshotID{};
    Date executedAt{};
    std::int64_t totalFilesInSnapshot = 0;
    std::int64_t filesTested = 0;
    std::int64_t bytesTested = 0;
    std::int64_t sqliteDatabasesChecked = 0;
    bool passed = false;
    std::vector<RestoreDrillFileCheck> fileChecks{};
    double durationSeconds = 0;

    bool operator==(const RestoreDrillReport&) const = default;
};

}  // namespace vael
