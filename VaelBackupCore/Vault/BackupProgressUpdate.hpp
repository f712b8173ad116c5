#pragma once
// One moment of a long vault operation. Delivered through a callback that may run on any thread.
// Built field by field with designated initialisers; the producer keeps `fractionCompleted`
// within 0 to 1 (through `clampedFraction`), so receivers can draw it without checking.

#include "VaelBackupCore/Vault/BackupPhase.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vael {

struct BackupProgressUpdate {
    Uuid planID{};
    std::string planName{};
    BackupPhase phase{};
    std::string currentFile{};  // relative path of the item last handled, empty when none
    std::int64_t filesProcessed = 0;
    std::int64_t totalFiles = 0;
    std::int64_t bytesProcessed = 0;
    std::int64_t totalBytes = 0;
    std::int64_t newlyWrittenBytes = 0;
    double bytesPerSecond = 0;
    double fractionCompleted = 0;  // within 0 to 1

    // What producers store in `fractionCompleted`: anything not at least 0 (negative or NaN) is
    // 0, above 1 is 1.
    static double clampedFraction(double value) {
        if (!(value >= 0)) return 0;
        return value > 1 ? 1 : value;
    }

    bool operator==(const BackupProgressUpdate&) const = default;
};

using BackupProgressHandler = std::function<void(const BackupProgressUpdate&)>;

// The records of one stage of a longer operation, passed on to `handler` with their fraction
// taken as a share of the stretch from `from` to `to` of the whole, so the whole only moves
// forward from stage to stage. Empty when `handler` is.
inline BackupProgressHandler progressStage(BackupProgressHandler handler, double from, double to) {
    if (!handler) return {};
    return [handler = std::move(handler), from, to](const BackupProgressUpdate& update) {
        BackupProgressUpdate staged = update;
        staged.fractionCompleted = BackupProgressUpdate::clampedFraction(from + (to - from) * update.fractionCompleted);
        handler(staged);
    };
}

}  // namespace vael
