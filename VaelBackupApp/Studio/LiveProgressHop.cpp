/*
 * Thins a stream of progress records by phase and elapsed time; every record handed on goes
 * through `pass`, which also restarts the interval.
 */
#include "VaelBackupApp/Studio/LiveProgressHop.hpp"

namespace vael {

LiveProgressHop::LiveProgressHop(const Clock& clock, Deliver deliver, std::chrono::milliseconds minimumInterval)
    : clock_(clock), deliver_(std::move(deliver)), minimumInterval_(minimumInterval) {}

void LiveProgressHop::offer(const BackupProgressUpdate& update) {
    const bool phaseChanged = update.phase != lastPhase_;
    // Nothing has passed before the first record, so it goes at once; at 100 ms, a record 99 ms
    // later waits.
    const bool intervalPassed = !lastPassedAt_ || clock_.steadyNow() - *lastPassedAt_ >= minimumInterval_;
    if (phaseChanged || intervalPassed) {
        pass(update);
        return;
    }
    withheld_ = update;
}

void LiveProgressHop::flush() {
    if (!withheld_) return;
    // Passing clears what was withheld: hand on a copy of its own.
    const BackupProgressUpdate last = std::move(*withheld_);
    pass(last);
}

void LiveProgressHop::pass(const BackupProgressUpdate& update) {
    // An older withheld record must go, or `flush` would deliver it after this newer one.
    withheld_.reset();
    lastPassedAt_ = clock_.steadyNow();
    lastPhase_ = update.phase;
    deliver_(update);
}

}  // namespace vael
