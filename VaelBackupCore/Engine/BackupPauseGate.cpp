/*
 * Holds callers while the gate is paused, and slows writers to an average byte rate. A held caller
 * lists its own Waiter and sleeps on a shared condition variable; whoever opens the gate writes an
 * outcome into each listed Waiter under the mutex, then wakes them all. The limiter works apart
 * from the gate: it counts bytes in a time window and computes each sleep under its own lock.
 */
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"

#include <algorithm>

namespace vael {

bool BackupPauseGate::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void BackupPauseGate::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void BackupPauseGate::resume() {
    {
        std::lock_guard lock(mutex_);
        // Waiters are listed only while `paused_` is true, so an open gate has nobody to release.
        if (!paused_) return;
        paused_ = false;
        releaseAllLocked(Outcome::resumed);
    }
    released_.notify_all();
}

void BackupPauseGate::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
        releaseAllLocked(Outcome::cancelled);
    }
    released_.notify_all();
}

void BackupPauseGate::releaseAllLocked(Outcome outcome) {
    // The held caller shares ownership of its Waiter and can still read the outcome once the list
    // is cleared.
    for (auto& waiter : waiters_) waiter->outcome = outcome;
    waiters_.clear();
}

std::size_t BackupPauseGate::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void BackupPauseGate::waitIfPaused(std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
    std::unique_lock lock(mutex_);
    if (!paused_) return;

    // The test of `paused_` and the append happen under one lock, so no resume() or cancelAll()
    // can slip between them and leave this caller behind.
    auto self = std::make_shared<Waiter>();
    waiters_.push_back(self);
    // Tests this caller's own outcome, not `paused_`, so a resume() quickly followed by pause()
    // still lets it go.
    const auto decided = [&] { return self->outcome != Outcome::waiting; };
    if (!released_.wait(lock, stop, decided)) {
        // Stopped while held: the whole gate is cancelled, this caller included.
        releaseAllLocked(Outcome::cancelled);
        paused_ = false;
        lock.unlock();
        released_.notify_all();
        throw BackupError::cancelled();
    }
    if (self->outcome == Outcome::cancelled) throw BackupError::cancelled();
}

BackupBandwidthLimiter::BackupBandwidthLimiter(std::int64_t maxMBps, const Clock& clock)
    : clock_(clock),
      maxBytesPerSecond_(maxMBps < 1 ? 0.0 : double(maxMBps) * 1024.0 * 1024.0),
      windowStart_(clock.steadyNow()) {}

void BackupBandwidthLimiter::consume(std::int64_t bytes, std::stop_token stop) {
    using Seconds = std::chrono::duration<double>;
    if (!(maxBytesPerSecond_ > 0) || bytes < 1) return;

    std::chrono::milliseconds sleep{0};
    {
        std::lock_guard lock(mutex_);
        // With a 10 MB/s cap, 5 MB reported 0.1 s into a fresh window need 0.5 s, giving a sleep
        // of about 400 ms; 100 MB would need 10 s and are cut to 2 s.
        bytesInWindow_ += bytes;
        const double elapsed = Seconds(clock_.steadyNow() - windowStart_).count();
        const double needed = double(bytesInWindow_) / maxBytesPerSecond_;
        if (elapsed < needed) {
            const double wait = std::min(needed - elapsed, Seconds(maxSleep).count());
            // A wait under 10 ms is skipped, but its bytes stay counted until the window renews,
            // so small shortfalls can add up.
            if (wait >= Seconds(minSleep).count()) sleep = std::chrono::milliseconds(std::int64_t(wait * 1000.0));
        }
    }
    if (sleep.count() > 0 && !clock_.sleepFor(sleep, stop)) throw OperationCancelled();

    std::lock_guard lock(mutex_);
    const auto now = clock_.steadyNow();
    if (now - windowStart_ >= minWindow) {
        windowStart_ = now;
        bytesInWindow_ = 0;
    }
}

}  // namespace vael
