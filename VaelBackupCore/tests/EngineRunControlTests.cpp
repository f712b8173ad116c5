/*
 * Drives a pause gate and a bandwidth limiter with no timed waits in the tests. The gate tests
 * park real threads through HeldWaiters, change the gate from the test thread and collect how each
 * wait ended as an Outcome. The limiter tests inject a clock: SteppingClock completes sleeps at
 * once and records them, which suits checks of their length, while ManualClock keeps a sleeper
 * waiting until the test moves time on or requests a stop.
 */
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vael {
namespace {

using namespace std::chrono_literals;

// Two kinds of cancellation are kept apart: a BackupError with the cancelled case comes from the
// gate, OperationCancelled from the caller's own stop token. Any other BackupError counts as
// other.
enum class Outcome { returned, gateCancelled, taskCancelled, other };

// A default stop token can never be stopped, so callers that pass none depend on the gate alone.
Outcome waitOutcome(BackupPauseGate& gate, std::stop_token stop = {}) {
    try {
        gate.waitIfPaused(stop);
        return Outcome::returned;
    } catch (const BackupError& e) {
        return e.errorCase() == BackupError::Case::cancelled ? Outcome::gateCancelled : Outcome::other;
    } catch (const OperationCancelled&) {
        return Outcome::taskCancelled;
    }
}

// Callers held by a gate on threads of their own; the constructor returns once all are held.
struct HeldWaiters {
    // The gate must already be paused. On an open gate the waiter would return at once, the count
    // would not reach i + 1 and the loop would spin forever.
    HeldWaiters(BackupPauseGate& gate, int count) {
        for (int i = 0; i < count; ++i) {
            stops.emplace_back();
            // The token is captured by value before the thread starts, since stops may move its
            // elements as it grows.
            outcomes.push_back(std::async(std::launch::async, [&gate, stop = stops.back().get_token()] {
                return waitOutcome(gate, stop);
            }));
            while (gate.waiterCount() < std::size_t(i + 1)) std::this_thread::yield();
        }
    }
    // Blocks until the waiters finish, so the gate must be released or cancelled first. get() uses
    // up a future, so this works once.
    std::vector<Outcome> results() {
        std::vector<Outcome> out;
        for (auto& f : outcomes) out.push_back(f.get());
        return out;
    }
    std::vector<std::stop_source> stops;
    // Futures from std::async wait for their thread when destroyed, so no waiter outlives a gate
    // declared before this object.
    std::vector<std::future<Outcome>> outcomes;
};

TEST(BackupPauseGate, OpenGatePassesAndResumeOnOpenGateDoesNothing) {
    BackupPauseGate gate;
    EXPECT_FALSE(gate.isPaused());
    gate.resume();
    EXPECT_FALSE(gate.isPaused());
    EXPECT_EQ(waitOutcome(gate), Outcome::returned);
}

TEST(BackupPauseGate, ResumeReleasesEveryHeldWaiter) {
    BackupPauseGate gate;
    gate.pause();
    HeldWaiters held(gate, 3);
    gate.resume();
    // Collecting the results first lets the threads leave the gate before its waiter count is
    // read.
    EXPECT_EQ(held.results(), std::vector<Outcome>(3, Outcome::returned));
    EXPECT_FALSE(gate.isPaused());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(BackupPauseGate, CancelAllFailsEveryWaiterAndLeavesAReusableOpenGate) {
    BackupPauseGate gate;
    gate.pause();
    HeldWaiters held(gate, 3);
    gate.cancelAll();
    EXPECT_EQ(held.results(), std::vector<Outcome>(3, Outcome::gateCancelled));
    EXPECT_FALSE(gate.isPaused());

    gate.pause();
    HeldWaiters again(gate, 1);
    gate.resume();
    EXPECT_EQ(again.results(), std::vector<Outcome>{Outcome::returned});
}

TEST(BackupPauseGate, AStopBeforeTheGateFailsAsTaskCancelledAndLeavesTheGateAlone) {
    BackupPauseGate gate;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(waitOutcome(gate, stop.get_token()), Outcome::taskCancelled);
    gate.pause();
    // The stop wins over the gate's state: the call fails whether the gate is open or paused, and
    // neither opens it nor joins the waiters.
    EXPECT_EQ(waitOutcome(gate, stop.get_token()), Outcome::taskCancelled);
    EXPECT_TRUE(gate.isPaused());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(BackupPauseGate, StoppingOneHeldWaiterCancelsTheWholeGate) {
    BackupPauseGate gate;
    gate.pause();
    HeldWaiters held(gate, 2);
    held.stops[1].request_stop();
    // Only the second waiter was stopped, yet both end as gateCancelled: a stop during the wait
    // acts like cancelAll, and even the stopped caller does not see taskCancelled.
    EXPECT_EQ(held.results(), std::vector<Outcome>(2, Outcome::gateCancelled));
    EXPECT_FALSE(gate.isPaused());
    EXPECT_EQ(waitOutcome(gate), Outcome::returned);
}

// Sleeps return at once and move the clock on by their length, recording each.
class SteppingClock final : public Clock {
public:
    // Wall time is derived from steady time, so the two cannot drift apart.
    WallTime now() const override { return WallTime{} + (steadyNow() - SteadyTime{}); }
    SteadyTime steadyNow() const override {
        std::lock_guard lock(mutex_);
        return SteadyTime{} + offset_;
    }
    // Reports false once a stop is requested, though the clock still moves by the full length. The
    // method is const, hence the mutable members.
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const override {
        std::lock_guard lock(mutex_);
        // The cast truncates, so 953.674 ms is recorded as 953 while the offset below keeps the
        // full value.
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
        offset_ += duration;
        return !stop.stop_requested();
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        offset_ += by;
    }
    std::vector<std::chrono::milliseconds> takeSleeps() {
        // Taking the list also empties it, so the next call returns only newer sleeps.
        std::lock_guard lock(mutex_);
        return std::exchange(sleeps_, {});
    }

private:
    mutable std::mutex mutex_;
    mutable std::chrono::nanoseconds offset_{0};
    mutable std::vector<std::chrono::milliseconds> sleeps_;
};

using Sleeps = std::vector<std::chrono::milliseconds>;
constexpr std::int64_t MiB = 1024 * 1024;

TEST(BackupBandwidthLimiter, CapsOfZeroOrBelowAndEmptyReportsNeverSleep) {
    for (std::int64_t cap : {0, -5}) {
        SteppingClock clock;
        BackupBandwidthLimiter limiter(cap, clock);
        EXPECT_EQ(limiter.maxBytesPerSecond(), 0.0);
        limiter.consume(100 * MiB);
        EXPECT_EQ(clock.takeSleeps(), Sleeps{}) << cap;
    }
    SteppingClock clock;
    BackupBandwidthLimiter limiter(1, clock);
    limiter.consume(0);
    // A negative report must not earn credit: if it counted, the half MiB below would need no
    // sleep.
    limiter.consume(-MiB);
    EXPECT_EQ(clock.takeSleeps(), Sleeps{});
    limiter.consume(MiB / 2);  // the ignored reports added nothing to the window
    EXPECT_EQ(clock.takeSleeps(), Sleeps{500ms});
}

TEST(BackupBandwidthLimiter, SleepsWhatTheAverageNeeds) {
    struct Case {
        std::int64_t cap;
        std::chrono::milliseconds alreadyElapsed;
        std::int64_t bytes;
        Sleeps expected;
    } cases[] = {
        {1, 0ms, MiB / 2, {500ms}},
        {4, 0ms, MiB, {250ms}},
        {1, 300ms, MiB / 2, {200ms}},       // time already spent counts
        {1, 0ms, 1'000'000, {953ms}},        // 0.953674 s, truncated to whole milliseconds
        {1, 0ms, 10'000, {}},                // 9.5 ms: below 10 ms, skipped
        {1, 0ms, 8 * MiB, {2000ms}},         // capped at 2 s
        {1, 600ms, MiB / 2, {}},             // already slow enough
    };
    for (const auto& c : cases) {
        SteppingClock clock;
        BackupBandwidthLimiter limiter(c.cap, clock);
        // Caps are given in MiB per second, so 4 means 4,194,304 bytes per second and 1 MiB takes
        // 250 ms.
        EXPECT_EQ(limiter.maxBytesPerSecond(), double(c.cap * MiB));
        // The window starts when the limiter is built. After 300 ms, half a MiB at 1 MiB/s needs
        // only 500 - 300 = 200 ms more; after 600 ms it needs none.
        clock.advance(c.alreadyElapsed);
        limiter.consume(c.bytes);
        EXPECT_EQ(clock.takeSleeps(), c.expected) << c.cap << " MB/s, " << c.bytes << " bytes";
    }
}

TEST(BackupBandwidthLimiter, AWindowRenewsAfterTwoSecondsAndForgetsUnpaidBytes) {
    SteppingClock clock;
    BackupBandwidthLimiter limiter(1, clock);
    // This needs 8 s but sleeps 2 s, which also brings the clock to the end of the window.
    limiter.consume(8 * MiB);
    limiter.consume(MiB / 2);  // a fresh window: not 6.5 s still owed
    // The extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(clock.takeSleeps(), (Sleeps{2000ms, 500ms}));

    // Within one window the bytes add up: 0.5 s, then 1.0 s needed after 0.5 s spent.
    SteppingClock second;
    BackupBandwidthLimiter steady(1, second);
    steady.consume(MiB / 2);
    steady.consume(MiB / 2);
    EXPECT_EQ(second.takeSleeps(), (Sleeps{500ms, 500ms}));
}

TEST(BackupBandwidthLimiter, AStopEndsTheSleepAsCancelled) {
    ManualClock clock;
    BackupBandwidthLimiter limiter(1, clock);
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        try {
            limiter.consume(8 * MiB, stop.get_token());
            return false;
        } catch (const OperationCancelled&) {
            return true;
        }
    });
    // Waiting for the sleeper first makes the stop interrupt a running sleep. The clock is not
    // advanced here, so nothing else can end it.
    clock.waitForSleepers(1);
    stop.request_stop();
    EXPECT_TRUE(result.get());
}

TEST(BackupBandwidthLimiter, SleepsOnTheInjectedClockUntilItsDeadline) {
    ManualClock clock;
    BackupBandwidthLimiter limiter(1, clock);
    auto done = std::async(std::launch::async, [&] { limiter.consume(MiB / 2); });
    clock.waitForSleepers(1);
    // Half a MiB at 1 MiB/s is due at 500 ms, so at 499 ms the sleeper must still be held; the
    // next millisecond reaches the deadline exactly.
    clock.advance(499ms);
    EXPECT_EQ(clock.sleepers(), 1);
    clock.advance(1ms);
    done.get();
    EXPECT_EQ(clock.sleepers(), 0);
}

}  // namespace
}  // namespace vael
