#pragma once
// One moment of a long vault operation. Delivered through a callback that may run on any thread.

#include "VaelBackupCore/Vault/BackupPhase.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace vael {

struct BackupProgressUpdate {
    BackupProgressUpdate(Uuid planID, std::string planName, BackupPhase phase, std::string currentFile,
                         std::int64_t filesProcessed, std::int64_t totalFiles, std::int64_t bytesProcessed,
                         std::int64_t totalBytes, std::int64_t newlyWrittenBytes, double bytesPerSecond,
                         double fractionCompleted)
        : planID(planID),
          planName(std::move(planName)),
          phase(phase),
          currentFile(std::move(currentFile)),
          filesProcessed(filesProcessed),
          totalFiles(totalFiles),
          bytesProcessed(bytesProcessed),
          totalBytes(totalBytes),
          newlyWrittenBytes(newlyWrittenBytes),
          bytesPerSecond(bytesPerSecond),
          fractionCompleted(clampedFraction(fractionCompleted)) {}

    Uuid planID;
    std::string planName;
    BackupPhase phase;
    std::string currentFile;  // relative path of the item last handled, empty when none
    std::int64_t filesProcessed;
    std::int64_t totalFiles;
    std::int64_t bytesProcessed;
    std::int64_t totalBytes;
    std::int64_t newlyWrittenBytes;
    double bytesPerSecond;
    double fractionCompleted;  // always within 0 to 1

    // Anything not at least 0 (negative or NaN) is 0; above 1 is 1.
    static double clampedFraction(double value) {
        if (!(value >= 0)) return 0;
        return value > 1 ? 1 : value;
    }

    bool operator==(const BackupProgressUpdate&) const = default;
};

using BackupProgressHandler = std::function<void(const BackupProgressUpdate&)>;

}  // namespace vael
