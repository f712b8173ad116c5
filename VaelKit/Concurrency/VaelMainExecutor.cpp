/*
 * Supplies the process's main executor and a queue whose tasks run on whichever thread drains it.
 * Posting adds an entry under lock_ and signals changed_; takeDue removes one due entry, and
 * runPending or runUntil runs it with the lock released, so a task may itself post. Without an
 * installed executor, main creates one whose own thread loops in runUntil.
 */
#include "VaelKit/Concurrency/VaelMainExecutor.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace vael {
namespace {

// The fallback main thread: one worker draining a queue executor until the process ends.
class WorkerThreadExecutor final : public VaelMainExecutor {
public:
    WorkerThreadExecutor()
        : worker_([this] {
              while (!stopping_) queue_.runUntil([this] { return stopping_.load(); }, std::chrono::hours(1));
          }) {}
    ~WorkerThreadExecutor() override {
        stopping_ = true;
        // The flag is set first, so the worker woken by this post finds it true when it next
        // checks.
        queue_.post([] {});  // wakes the worker
        worker_.join();
    }

    void post(Task task) override { queue_.post(std::move(task)); }
    void postAfter(std::chrono::nanoseconds delay, Task task) override { queue_.postAfter(delay, std::move(task)); }

private:
    VaelQueueExecutor queue_;
    std::atomic<bool> stopping_{false};
    // Declared last because the thread starts during construction and uses the two members above
    // at once.
    std::thread worker_;
};

std::mutex& installedLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<VaelMainExecutor>& installed() {
    static std::shared_ptr<VaelMainExecutor> executor;
    return executor;
}

}  // namespace

std::shared_ptr<VaelMainExecutor> VaelMainExecutor::main() {
    std::lock_guard guard(installedLock());
    // Created on first demand, and again on the next call after install was given nullptr.
    if (!installed()) installed() = std::make_shared<WorkerThreadExecutor>();
    return installed();
}

void VaelMainExecutor::install(std::shared_ptr<VaelMainExecutor> executor) {
    std::lock_guard guard(installedLock());
    installed() = std::move(executor);
}

void VaelQueueExecutor::post(Task task) { postAfter(std::chrono::nanoseconds::zero(), std::move(task)); }

void VaelQueueExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
    // A negative delay counts as zero, so the task is due at once.
    const auto dueAt = clock_.steadyNow() + std::max(delay, std::chrono::nanoseconds::zero());
    {
        std::lock_guard guard(lock_);
        entries_.push_back({dueAt, nextOrder_++, std::move(task)});
    }
    changed_.notify_all();
}

bool VaelQueueExecutor::takeDue(Task& task) {
    std::lock_guard guard(lock_);
    const auto now = clock_.steadyNow();
    auto earliest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->dueAt > now) continue;
        // Among due entries the lowest posting number wins, not the earliest due time. If A is
        // posted with a 5 ms delay and then B with 1 ms, a first look after 10 ms takes A.
        if (earliest == entries_.end() || it->order < earliest->order) earliest = it;
    }
    if (earliest == entries_.end()) return false;
    task = std::move(earliest->task);
    entries_.erase(earliest);
    return true;
}

std::size_t VaelQueueExecutor::runPending() {
    std::size_t ran = 0;
    for (Task task; takeDue(task); ++ran) task();
    return ran;
}

bool VaelQueueExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The timeout runs on real time, while due times are read from clock_, which may be a manual
    // clock.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        Task task;
        if (takeDue(task)) {
            task();
            continue;
        }
        std::unique_lock lock(lock_);
        auto wakeAt = deadline;
        const auto now = clock_.steadyNow();
        // A task posted since the look above has already notified: it is run rather than waited for.
        if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.dueAt <= now; }))
            continue;
        // Turns the remaining time on clock_ into a real wake-up time: with 500 ms to the deadline
        // and an entry due in 200 ms, the wait ends after 200 ms and the loop looks again.
        for (const auto& entry : entries_)
            if (entry.dueAt > now)
                wakeAt = std::min(
                    wakeAt, std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(entry.dueAt - now));
        // The deadline is tested only when nothing is due, so tasks already due still run after it
        // has passed.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        const std::size_t queued = entries_.size();
        changed_.wait_until(lock, wakeAt, [&] { return entries_.size() != queued; });
    }
    return true;
}

std::size_t VaelQueueExecutor::pendingCount() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace vael
