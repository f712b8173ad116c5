/*
 * Runs tasks on worker threads that share one queue guarded by mutex_. Producers wait on
 * spaceReady_ for room, and workers take from the front and wait on taskReady_. Cancelling, a
 * throwing task and the outer token all end in stopWith, which fires stop_ and empties the queue,
 * whereas wait sets closing_ and lets the workers drain it first.
 */
#include "VaelKit/Concurrency/TaskGroup.hpp"

#include <algorithm>
#include <stdexcept>

namespace vael {

TaskGroup::TaskGroup(std::size_t workerCount, std::size_t queueCapacity, std::stop_token stop)
    : capacity_(std::max<std::size_t>(queueCapacity, 1)) {
    const std::size_t count = std::max<std::size_t>(workerCount, 1);
    workers_.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { workerLoop(); });
    } catch (...) {
        // A thread failed to start. Those already running must be stopped and joined, since
        // destroying a joinable std::thread terminates the program.
        cancel();
        for (auto& worker : workers_) worker.join();
        throw;
    }
    // May run at once, on this thread, when `stop` already fired.
    outerStop_.emplace(std::move(stop), std::function<void()>([this] { cancel(); }));
}

TaskGroup::~TaskGroup() {
    // Destroying the callback waits for one running on another thread, so no outer stop can reach
    // the members during teardown.
    outerStop_.reset();
    if (joined_) return;
    cancel();
    for (auto& worker : workers_) worker.join();
}

bool TaskGroup::submit(Task task) {
    std::unique_lock lock(mutex_);
    if (closing_) throw std::logic_error("TaskGroup::submit after wait");
    spaceReady_.wait(lock, [&] { return queue_.size() < capacity_ || stop_.stop_requested(); });
    if (stop_.stop_requested()) return false;
    queue_.push_back(std::move(task));
    taskReady_.notify_one();
    return true;
}

bool TaskGroup::submitFirst(Task task) {
    std::lock_guard lock(mutex_);
    if (closing_) throw std::logic_error("TaskGroup::submitFirst after wait");
    if (stop_.stop_requested()) return false;
    // The queue may exceed capacity_ here. With a capacity of 2 and 3 tasks queued, a blocked
    // submit needs two removals before it proceeds.
    queue_.push_front(std::move(task));
    taskReady_.notify_one();
    return true;
}

void TaskGroup::wait() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        taskReady_.notify_all();
    }
    if (!joined_) {
        for (auto& worker : workers_) worker.join();
        joined_ = true;
    }
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
}

void TaskGroup::cancel() { stopWith(nullptr); }

void TaskGroup::stopWith(std::exception_ptr failure) {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        if (failure && !failure_) failure_ = std::move(failure);
        // Set under mutex_, so a thread that has just tested its wait condition cannot fall asleep
        // after missing the stop.
        stop_.request_stop();
        dropped.swap(queue_);
        taskReady_.notify_all();
        spaceReady_.notify_all();
    }
    // The dropped tasks' captures are destroyed here, outside the lock.
}

void TaskGroup::workerLoop() {
    const std::stop_token token = stop_.get_token();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            taskReady_.wait(lock, [&] { return !queue_.empty() || closing_ || stop_.stop_requested(); });
            // A stop wins over queued work; closing alone ends the worker only once the queue is
            // empty.
            if (stop_.stop_requested() || queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            spaceReady_.notify_one();
        }
        try {
            task(token);
        } catch (...) {
            stopWith(std::current_exception());
        }
    }
}

}  // namespace vael
