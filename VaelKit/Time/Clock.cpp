/*
 * Implements the real clock and the hand-moved one. In ManualClock one mutex guards both times and
 * the sleeper count, and one condition variable serves both directions: advance wakes sleepers,
 * and sleepers wake waitForSleepers.
 */
#include "VaelKit/Time/Clock.hpp"

namespace vael {

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

bool SystemClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const {
    if (duration <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Nothing notifies this local condition and the predicate stays false, so only the steady
    // deadline or a stop request ends the wait.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

ManualClock::ManualClock(WallTime start) : wall_(start) {}

Clock::WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Clock::SteadyTime ManualClock::steadyNow() const {
    std::lock_guard lock(mutex_);
    return SteadyTime{} + steadyOffset_;
}

bool ManualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    // Returns before being counted, so an empty sleep never satisfies waitForSleepers.
    if (duration <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
    const auto deadline = steadyOffset_ + duration;
    ++sleepers_;
    changed_.notify_all();
    // Yields the predicate's final value: with the offset at 5 s, a 10 s sleep returns true once
    // the offset reaches 15 s, false if stopped earlier.
    const bool reached = changed_.wait(lock, stop, [&] { return steadyOffset_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    {
        std::lock_guard lock(mutex_);
        // Zero or negative steps are ignored, so steady time never runs backwards.
        if (by > std::chrono::nanoseconds::zero()) {
            steadyOffset_ += by;
            wall_ += std::chrono::duration_cast<WallTime::duration>(by);
        }
    }
    changed_.notify_all();
}

void ManualClock::setNow(WallTime time) {
    {
        std::lock_guard lock(mutex_);
        wall_ = time;
    }
    changed_.notify_all();
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

void ManualClock::waitForSleepers(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleepers_ >= count; });
}

}  // namespace vael
