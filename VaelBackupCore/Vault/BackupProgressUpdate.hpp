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

// What `filesProcessed` and `totalFiles` count, where the phase alone does not say: a verifying
// phase checks chunks in an audit, files in a fire drill.
enum class BackupProgressUnit { phaseDefault, files, snapshots, chunks };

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
    // The rate at which the operation reads what it works through: a run's source files (those
    // it takes unchanged are not read), a restore's or an audit's chunks, a mirror's copies.
    double bytesPerSecond = 0;
    double fractionCompleted = 0;  // within 0 to 1
    // The rate at which a run writes new data into its vault: the one a bandwidth cap holds
    // back, and below the reading rate wherever deduplication spares writes. 0 for operations
    // that store nothing.
    double storedBytesPerSecond = 0;
    BackupProgressUnit countedUnit = BackupProgressUnit::phaseDefault;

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
// forward from stage to stage. A stage that is not the last one completes nothing of the whole:
// its end goes on as the preparing of what follows. Empty when `handler` is.
inline BackupProgressHandler progressStage(BackupProgressHandler handler, double from, double to) {
    if (!handler) return {};
    return [handler = std::move(handler), from, to](const BackupProgressUpdate& update) {
        BackupProgressUpdate staged = update;
        staged.fractionCompleted = BackupProgressUpdate::clampedFraction(from + (to - from) * update.fractionCompleted);
        if (staged.phase == BackupPhase::completed && to < 1) staged.phase = BackupPhase::preparing;
        handler(staged);
    };
}

}  // namespace vael
