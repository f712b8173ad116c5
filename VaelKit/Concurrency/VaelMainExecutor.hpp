#pragma once
// The thread where an application keeps its state. Services that learn of something on a thread
// of their own (the session bus, a timer) hand the follow-up to the main executor, so handlers
// never need locks: a program installs one that queues onto its event loop, tests install a
// queue they drain by hand.

#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vael {

class VaelMainExecutor {
public:
    using Task = std::function<void()>;

    virtual ~VaelMainExecutor() = default;

    // Both may be called from any thread and return at once. Tasks run one at a time on the
    // executor's thread, posted ones in the order they were posted.
    virtual void post(Task task) = 0;
    // Runs `task` no earlier than `delay` from now, measured on a steady clock.
    virtual void postAfter(std::chrono::nanoseconds delay, Task task) = 0;

    // The executor installed for this process. A program that installs none (one without an
    // event loop) gets a serial worker thread of the kit's own.
    static std::shared_ptr<VaelMainExecutor> main();
    // Replaces the process's executor; nullptr goes back to the kit's worker thread. Later posts
    // go to the new one; tasks already queued stay where they were.
    static void install(std::shared_ptr<VaelMainExecutor> executor);
};

// Holds tasks until someone runs them: on a thread of the caller's choosing, in tests by hand.
// Delayed tasks become due on `clock`'s steady time, so a ManualClock decides when they run.
class VaelQueueExecutor final : public VaelMainExecutor {
public:
    explicit VaelQueueExecutor(const Clock& clock = Clock::system()) : clock_(clock) {}

    void post(Task task) override;
    void postAfter(std::chrono::nanoseconds delay, Task task) override;

    // Runs every task that is due now, including those the tasks themselves post while due;
    // returns how many ran.
    std::size_t runPending();
    // Runs due tasks as they arrive until `done` holds (checked after each task) or `timeout` of
    // real time passes; returns `done()`. For waiting on deliveries from other threads.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Tasks queued, due or not.
    std::size_t pendingCount() const;

private:
    struct Entry {
        Clock::SteadyTime dueAt;
        std::uint64_t order;
        Task task;
    };
    // The earliest due entry, removed, when one is due.
    bool takeDue(Task& task);

    const Clock& clock_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace vael
