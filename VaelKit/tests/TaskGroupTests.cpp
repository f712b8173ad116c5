/*
 * Checks a bounded task queue served by a fixed set of worker threads: how submit blocks, orders,
 * refuses and throws, and how wait, cancel, a caller's stop token and the destructor end the
 * group. Most tests park a worker at a Gate, use waitForWaiting to know it has arrived, arrange
 * the queue, then open the gate or request a stop. That handshake fixes the thread order without
 * sleeps. Tasks report through atomics or locked state, and final results are read once wait or
 * the destructor has finished with the workers.
 */
#include "VaelKit/Concurrency/TaskGroup.hpp"

#include "testsupport/Gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vael {
namespace {

using test::Gate;

TEST(TaskGroup, RunsEveryTaskFromSeveralProducers) {
    struct Case {
        std::size_t workers, capacity;
        int producers, tasksEach;
    };
    for (const Case c : {Case{1, 1, 1, 50}, Case{4, 2, 3, 400}, Case{8, 64, 4, 250}, Case{3, 1, 2, 300}}) {
        TaskGroup group(c.workers, c.capacity);
        EXPECT_EQ(group.workerCount(), c.workers);
        std::atomic<long> sum{0};
        std::atomic<int> submitted{0}, started{0};
        std::atomic<bool> overfull{false};
        {
            // Leaving this block joins the producers, so every submit has returned before wait is
            // called. A submit after wait throws logic_error, as the last check of the loop shows.
            std::vector<std::jthread> producers;
            for (int p = 0; p < c.producers; ++p)
                producers.emplace_back([&, p] {
                    for (int i = 0; i < c.tasksEach; ++i) {
                        // Producers get adjoining ranges, so the values are 0 to n-1 with no
                        // repeats. For 3 producers of 400 tasks, n is 1200 and the sum must be
                        // 719400; the sum and the start count together expose a lost or repeated
                        // task.
                        const long value = long(p) * c.tasksEach + i;
                        ASSERT_TRUE(group.submit([&, value](std::stop_token) {
                            ++started;
                            sum += value;
                        }));
                        // Accepted tasks not yet started sit in the queue or in a worker's hands.
                        if (++submitted - started > int(c.capacity + c.workers)) overfull = true;
                    }
                });
        }
        group.wait();
        const long n = long(c.producers) * c.tasksEach;
        EXPECT_EQ(sum.load(), n * (n - 1) / 2) << c.workers << "/" << c.capacity;
        EXPECT_EQ(started.load(), n);
        EXPECT_FALSE(overfull.load());
        EXPECT_THROW(group.submit([](std::stop_token) {}), std::logic_error);
    }
}

TEST(TaskGroup, FullQueueHoldsTheProducerBack) {
    TaskGroup group(1, 2);
    Gate gate;
    ASSERT_TRUE(group.submit([&](std::stop_token) { gate.pass(); }));
    gate.waitForWaiting(1);  // the only worker is busy, so the next two fill the queue
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(group.submit([&](std::stop_token) { ++ran; }));
    std::atomic<bool> thirdAccepted{false};
    // This submit needs its own thread: it blocks until the gate opens, and the main thread is the
    // one that opens it.
    std::jthread producer([&] { thirdAccepted = group.submit([&](std::stop_token) { ++ran; }); });
    // Nothing can leave the queue while the worker waits at the gate.
    EXPECT_FALSE(thirdAccepted.load());
    EXPECT_EQ(ran.load(), 0);
    gate.open();
    // Joining first lets the third submit return, so its result is settled and it cannot arrive
    // after wait.
    producer.join();
    EXPECT_TRUE(thirdAccepted.load());
    group.wait();
    EXPECT_EQ(ran.load(), 3);
}

// Work another thread waits on goes ahead of the queue, even a full one, and is refused once
// the group stops.
TEST(TaskGroup, TaskSubmittedFirstRunsAheadOfAFullQueue) {
    TaskGroup group(1, 2);
    Gate gate;
    ASSERT_TRUE(group.submit([&](std::stop_token) { gate.pass(); }));
    gate.waitForWaiting(1);
    std::mutex orderMutex;
    std::vector<int> order;
    const auto note = [&](int n) {
        std::lock_guard lock(orderMutex);
        order.push_back(n);
    };
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(group.submit([&, i](std::stop_token) { note(i); }));
    // Each submitFirst goes to the very front, so the queue grows from 1,2 to 3,1,2 and then
    // 4,3,1,2. Neither call may block on the capacity of 2, because the gate opens only
    // afterwards.
    ASSERT_TRUE(group.submitFirst([&](std::stop_token) { note(3); }));
    ASSERT_TRUE(group.submitFirst([&](std::stop_token) { note(4); }));
    gate.open();
    group.wait();
    EXPECT_EQ(order, (std::vector<int>{4, 3, 1, 2}));
    EXPECT_THROW(group.submitFirst([](std::stop_token) {}), std::logic_error);

    // A cancelled group answers false, whereas the group above, already waited for, throws.
    TaskGroup stopped(1, 1);
    stopped.cancel();
    EXPECT_FALSE(stopped.submitFirst([](std::stop_token) {}));
}

TEST(TaskGroup, FirstFailureStopsTheGroupAndReachesTheWaiter) {
    TaskGroup group(2, 8);
    Gate gate;
    std::atomic<bool> longTaskSawStop{false};
    std::atomic<int> ranAfterFailure{0};
    ASSERT_TRUE(group.submit([&](std::stop_token stop) {
        // The gate is never opened here, so only the stop caused by the other task's failure
        // releases this one. That makes "second" reliably the later exception.
        longTaskSawStop = gate.passOrStop(stop);
        throw std::runtime_error("second");  // after the first failure: dropped
    }));
    gate.waitForWaiting(1);
    std::promise<void> failed;
    ASSERT_TRUE(group.submit([&](std::stop_token) {
        failed.set_value();
        throw std::runtime_error("first");
    }));
    // The promise is set before the throw, so the failure may not be recorded yet when the loop
    // below submits. That is why those results go unchecked. Capacity 8 has room for all four, so
    // none of them blocks.
    failed.get_future().wait();
    // Either refused, or queued and then dropped: the group is failing.
    for (int i = 0; i < 4; ++i) group.submit([&](std::stop_token) { ++ranAfterFailure; });
    try {
        group.wait();
        FAIL() << "wait returned normally";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_TRUE(longTaskSawStop.load());
    EXPECT_EQ(ranAfterFailure.load(), 0);
    EXPECT_TRUE(group.stopRequested());
    EXPECT_THROW(group.wait(), std::runtime_error);  // the same answer again
}

TEST(TaskGroup, StopFromTheCallerDropsQueuedTasks) {
    enum class Stop { callerToken, cancelCall };
    for (const Stop how : {Stop::callerToken, Stop::cancelCall}) {
        std::stop_source caller;
        TaskGroup group(1, 4, caller.get_token());
        Gate gate;
        std::atomic<bool> sawStop{false};
        std::atomic<int> queuedRan{0};
        ASSERT_TRUE(group.submit([&](std::stop_token stop) { sawStop = gate.passOrStop(stop); }));
        gate.waitForWaiting(1);
        ASSERT_TRUE(group.submit([&](std::stop_token) { ++queuedRan; }));
        // Both routes must look the same from outside: the running task sees the stop, the queued
        // one is dropped, and a new submit returns false although the queue has room.
        if (how == Stop::callerToken) {
            caller.request_stop();
        } else {
            group.cancel();
        }
        EXPECT_FALSE(group.submit([&](std::stop_token) { ++queuedRan; }));
        EXPECT_NO_THROW(group.wait());  // no task threw
        EXPECT_TRUE(sawStop.load());
        EXPECT_EQ(queuedRan.load(), 0);
    }
}

TEST(TaskGroup, CancellationErrorOfATaskIsRethrown) {
    std::stop_source caller;
    TaskGroup group(2, 2, caller.get_token());
    Gate gate;
    ASSERT_TRUE(group.submit([&](std::stop_token stop) {
        // Unlike a task that simply returns on stop, this one throws, and wait passes that
        // exception on even though the stop came from the caller.
        if (gate.passOrStop(stop)) throw std::range_error("cancelled");
    }));
    gate.waitForWaiting(1);
    caller.request_stop();
    EXPECT_THROW(group.wait(), std::range_error);
}

TEST(TaskGroup, TokenStoppedBeforehandRefusesEveryTask) {
    std::stop_source caller;
    caller.request_stop();
    TaskGroup group(2, 2, caller.get_token());
    EXPECT_TRUE(group.stopRequested());
    EXPECT_FALSE(group.submit([](std::stop_token) { ADD_FAILURE() << "ran"; }));
    // Refused tasks are not failures, so wait returns normally with nothing run.
    EXPECT_NO_THROW(group.wait());
}

TEST(TaskGroup, DestroyedWithoutWaitStopsAndJoins) {
    // Declared outside the inner block so that the gate and counters outlive the group, whose
    // worker still uses them while the destructor joins it.
    Gate gate;
    std::atomic<bool> sawStop{false};
    std::atomic<int> queuedRan{0};
    {
        // Nothing opens the gate, so the destructor has to request the stop before joining or it
        // would hang. The task's exception must end there without escaping.
        TaskGroup group(1, 8);
        ASSERT_TRUE(group.submit([&](std::stop_token stop) {
            sawStop = gate.passOrStop(stop);
            throw std::runtime_error("nobody waits for this");
        }));
        gate.waitForWaiting(1);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(group.submit([&](std::stop_token) { ++queuedRan; }));
    }
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(queuedRan.load(), 0);
}

}  // namespace
}  // namespace vael
