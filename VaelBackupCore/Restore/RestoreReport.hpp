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

    bool operator==(const RestoreReport&) const = default;
};

}  // namespace vael
