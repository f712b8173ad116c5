/*
 * Puts threads to sleep on a hand-driven clock while the test thread moves the time or requests a
 * stop, and reads from the result of the sleep whether it ran to its end. The test thread first
 * waits until the sleeper is counted, then acts. Wall time and steady time are checked apart, and
 * the system clock gets a short check of the same contract.
 */
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace vael {

TEST(ManualClock, SleeperWakesOnlyWhenAdvancedPastItsDeadline) {
    ManualClock clock;
    const auto start = clock.now();
    std::atomic<bool> woke{false};
    std::jthread sleeper([&] {
        EXPECT_TRUE(clock.sleepFor(2s));
        woke = true;
    });
    // Without this wait the clock could move before the thread sleeps; its deadline would then
    // start from the later time and the join below would hang.
    clock.waitForSleepers(1);
    clock.advance(1500ms);
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(clock.sleepers(), 1);
    // 1500 ms + 500 ms is exactly 2 s, so reaching the deadline is enough to wake the sleeper.
    clock.advance(500ms);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.now() - start, 2s);
}

TEST(ManualClock, StopTokenEndsTheSleepEarly) {
    ManualClock clock;
    std::stop_source source;
    bool finished = true;
    std::jthread sleeper([&] { finished = clock.sleepFor(1h, source.get_token()); });
    clock.waitForSleepers(1);
    source.request_stop();
    sleeper.join();
    EXPECT_FALSE(finished);
}

TEST(ManualClock, SetNowMovesWallTimeButNotSteadyTime) {
    ManualClock clock;
    const auto steady = clock.steadyNow();
    clock.setNow(Clock::WallTime{} + 10s);
    EXPECT_EQ(clock.now(), Clock::WallTime{} + 10s);
    EXPECT_EQ(clock.steadyNow(), steady);
}

TEST(SystemClock, SleepIsCancellable) {
    std::stop_source source;
    // The stop comes before the sleep, so the one-hour call has to return false at once.
    source.request_stop();
    EXPECT_FALSE(Clock::system().sleepFor(1h, source.get_token()));
    EXPECT_TRUE(Clock::system().sleepFor(1ms));
}

}  // namespace vael
