#include "VaelKit/Concurrency/VaelMainExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace vael {
namespace {

using namespace std::chrono_literals;

TEST(MainExecutor, QueueRunsPostedTasksInOrderAndDelayedOnesOnlyWhenTheirClockSaysSo) {
    ManualClock clock;
    VaelQueueExecutor executor(clock);
    std::vector<int> ran;
    executor.postAfter(350ms, [&] { ran.push_back(3); });
    executor.post([&] {
        ran.push_back(1);
        executor.post([&] { ran.push_back(2); });  // posted while running: runs in the same pass
    });
    EXPECT_EQ(executor.runPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    clock.advance(349ms);
    EXPECT_EQ(executor.runPending(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(executor.runPending(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(MainExecutor, ConcurrentPostsFromOtherThreadsAllRunOnTheDrainingThread) {
    VaelQueueExecutor executor;
    const auto drainer = std::this_thread::get_id();
    int ran = 0;
    bool allOnDrainer = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                executor.post([&] {
                    allOnDrainer = allOnDrainer && std::this_thread::get_id() == drainer;
                    ++ran;
                });
        });
    EXPECT_TRUE(executor.runUntil([&] { return ran == 200; }, 10s));
    for (auto& t : posters) t.join();
    EXPECT_TRUE(allOnDrainer);
}

// A task posted from another thread just as the draining thread found nothing due and made ready
// to wait is run at once, not when the wait runs out: each task here is posted as the one before
// it has run, so many of them land in that moment.
TEST(MainExecutor, APostAsTheDrainingThreadStartsToWaitIsNotMissed) {
    constexpr int tasks = 5000;
    constexpr auto limit = 3s;
    VaelQueueExecutor executor;
    std::atomic<int> ran = 0;
    std::thread poster([&] {
        for (int i = 0; i < tasks; ++i) {
            while (ran.load() < i) std::this_thread::yield();
            executor.post([&] { ++ran; });
        }
    });
    // A missed task still runs once the wait has run out: what shows the miss is the time taken.
    int missed = 0;
    for (int i = 1; i <= tasks && missed == 0; ++i) {
        const auto start = std::chrono::steady_clock::now();
        executor.runUntil([&] { return ran.load() == i; }, limit);
        if (std::chrono::steady_clock::now() - start >= limit) missed = i;
    }
    EXPECT_EQ(missed, 0) << "a task posted as the one before it had run waited for the wait to run out";
    while (ran.load() < tasks) executor.runUntil([&] { return ran.load() == tasks; }, 100ms);
    poster.join();
}

TEST(MainExecutor, RunUntilWaitsForADelayedTaskOnTheRealClockAndGivesUpAtItsTimeout) {
    VaelQueueExecutor executor;
    bool ran = false;
    const auto start = std::chrono::steady_clock::now();
    executor.postAfter(100ms, [&] { ran = true; });
    EXPECT_TRUE(executor.runUntil([&] { return ran; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_FALSE(executor.runUntil([] { return false; }, 50ms));
}

TEST(MainExecutor, WithoutAnInstalledExecutorTasksRunOnOneWorkerThread) {
    VaelMainExecutor::install(nullptr);
    auto executor = VaelMainExecutor::main();
    std::promise<std::thread::id> first, second;
    executor->post([&] { first.set_value(std::this_thread::get_id()); });
    executor->postAfter(10ms, [&] { second.set_value(std::this_thread::get_id()); });
    const auto a = first.get_future().get();
    EXPECT_NE(a, std::this_thread::get_id());
    EXPECT_EQ(second.get_future().get(), a);

    auto installed = std::make_shared<VaelQueueExecutor>();
    VaelMainExecutor::install(installed);
    EXPECT_EQ(VaelMainExecutor::main(), installed);
    VaelMainExecutor::install(nullptr);
}

}  // namespace
}  // namespace vael
