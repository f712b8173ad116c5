/*
 * Runs tasks on threads that share one queue under one mutex. The producer sleeps until there is
 * space and the workers until there is a task; a stop empties the queue and wakes both. `wait`
 * closes the queue, lets the workers drain it and joins them, after which the group takes no more
 * tasks. `joined_` is not guarded by the mutex, so `wait` and the destructor must not overlap.
 */
#include "VaelBackupCore/Restore/BoundedWorkerGroup.hpp"

#include <algorithm>

namespace vael {

BoundedWorkerGroup::BoundedWorkerGroup(std::size_t workerCount, std::size_t queueCapacity, std::stop_token stop)
    : capacity_(std::max<std::size_t>(queueCapacity, 1)) {
    // At least one worker, or queued tasks would never run; likewise a capacity of zero would
    // leave `submit` waiting for space.
    workerCount = std::max<std::size_t>(workerCount, 1);
    workers_.reserve(workerCount);
    for (std::size_t i = 0; i < workerCount; ++i) workers_.emplace_back([this] { workerLoop(); });
    // Registered last, because a token already stopped runs the callback right here, inside the
    // constructor.
    if (stop.stop_possible()) outerStop_.emplace(stop, std::function<void()>([this] { stopWith(nullptr); }));
}

BoundedWorkerGroup::~BoundedWorkerGroup() {
    if (!joined_) {
        cancel();
        try {
            wait();
        } catch (...) {
        }
    }
}

bool BoundedWorkerGroup::submit(Task task) {
    std::unique_lock lock(mutex_);
    if (closing_) throw std::logic_error("BoundedWorkerGroup::submit after wait");
    // Only queued tasks count towards the capacity; a running one has already left the queue.
    spaceReady_.wait(lock, [&] { return stop_.stop_requested() || queue_.size() < capacity_; });
    if (stop_.stop_requested()) return false;
    queue_.push_back(std::move(task));
    taskReady_.notify_one();
    return true;
}

void BoundedWorkerGroup::wait() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        taskReady_.notify_all();
    }
    if (!joined_) {
        for (auto& worker : workers_) worker.join();
        joined_ = true;
        // Done without the mutex: destroying the callback waits for one running on another thread,
        // and that one needs the mutex in `stopWith`.
        outerStop_.reset();
    }
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
}

void BoundedWorkerGroup::cancel() { stopWith(nullptr); }

void BoundedWorkerGroup::stopWith(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    // What a task throws after a stop is dropped, so after a plain `cancel` `wait` returns
    // normally.
    if (failure && !failure_ && !stop_.stop_requested()) failure_ = failure;
    stop_.request_stop();
    queue_.clear();
    taskReady_.notify_all();
    spaceReady_.notify_all();
}

void BoundedWorkerGroup::workerLoop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            taskReady_.wait(lock, [&] { return stop_.stop_requested() || closing_ || !queue_.empty(); });
            // An empty queue here means the group is closing; while tasks remain, closing alone
            // does not end a worker.
            if (stop_.stop_requested() || queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            spaceReady_.notify_one();
        }
        try {
            task(stop_.get_token());
        } catch (...) {
            stopWith(std::current_exception());
        }
    }
}

}  // namespace vael
