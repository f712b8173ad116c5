#pragma once
// The run controls that every long write loop of the backup library consults: the pause gate,
// which holds a loop between units of work while the user has paused it, and the bandwidth
// limiter, which keeps a run's average write rate under the plan's cap. Both are shared by the
// vault run, the mirror and replication, and may be called from any thread.

#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>

namespace vael {

class BackupPauseGate {
public:
    BackupPauseGate() = default;
    BackupPauseGate(const BackupPauseGate&) = delete;
    BackupPauseGate& operator=(const BackupPauseGate&) = delete;

    bool isPaused() const;
    // Callers already past the gate go on; the next waitIfPaused() holds.
    void pause();
    // When paused: opens the gate and releases every held waiter, in arrival order.
    void resume();
    // Opens the gate and fails every held waiter with BackupError::cancelled, in arrival order.
    // The gate is not marked: it can be paused again afterwards.
    void cancelAll();

    // Returns at once while the gate is open. Throws OperationCancelled when `stop` was requested
    // before the call, and BackupError::cancelled when released by cancelAll(). A stop requested
    // while the caller is held cancels the whole gate (cancelAll), so every waiter fails alike.
    void waitIfPaused(std::stop_token stop = {});

    // The number of callers held now; lets a controller (or a test) see that a run is parked.
    std::size_t waiterCount() const;

private:
    enum class Outcome { waiting, resumed, cancelled };
    struct Waiter {
        Outcome outcome = Outcome::waiting;
    };

    void releaseAllLocked(Outcome outcome);

    mutable std::mutex mutex_;
    std::condition_variable_any released_;
    bool paused_ = false;
    std::list<std::shared_ptr<Waiter>> waiters_;  // arrival order
};

class BackupBandwidthLimiter {
public:
    // A cap below 1 MB/s means no limit. The clock decides both the measuring window and the sleeps.
    explicit BackupBandwidthLimiter(std::int64_t maxMBps, const Clock& clock = Clock::system());
    BackupBandwidthLimiter(const BackupBandwidthLimiter&) = delete;
    BackupBandwidthLimiter& operator=(const BackupBandwidthLimiter&) = delete;

    double maxBytesPerSecond() const { return maxBytesPerSecond_; }

    // Reports `bytes` written (or about to be) and sleeps as long as the average over the current
    // window needs, at most 2 s per call. The window renews itself once it is 2 s old, forgetting
    // bytes a capped sleep did not pay for. Counts below 1 are ignored. Throws OperationCancelled
    // when `stop` ends a sleep; the bytes stay counted.
    void consume(std::int64_t bytes, std::stop_token stop = {});

    static constexpr std::chrono::milliseconds maxSleep{2000};
    static constexpr std::chrono::milliseconds minSleep{10};
    static constexpr std::chrono::milliseconds minWindow{2000};

private:
    const Clock& clock_;
    double maxBytesPerSecond_;
    // Not held across the sleep, so another caller can add its bytes meanwhile.
    std::mutex mutex_;
    Clock::SteadyTime windowStart_;
    std::int64_t bytesInWindow_ = 0;
};

}  // namespace vael
