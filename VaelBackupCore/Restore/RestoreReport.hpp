#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vael {

struct RestoreReport {
    std::string snapshotID{};
    std::string destinationPath{};
    std::int64_t filesRestored = 0;
    std::int64_t filesSkipped = 0;
    std::int64_t bytesRestored = 0;
    std::int64_t verifiedSHA256Count = 0;
    std::vector<std::string> warnings{};
    double durationSeconds = 0;
    // One line for each restored item that lacks set-id or sticky bits of its record, naming
    // them: a set-id bit goes on only with the owner or group it names, which a restore by
    // someone else may not give.
    std::vector<std::string> bitsLeftOff{};

    bool operator==(const RestoreReport&) const = default;
};

}  // namespace vael
