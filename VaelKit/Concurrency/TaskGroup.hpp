#pragma once
// A fixed set of worker threads fed through a bounded queue. Work is submitted from one or more
// producer threads; a full queue blocks the producer, so a fast reader never runs far ahead of
// slow workers. The first exception a task throws stops the group: tasks still queued are
// dropped, running tasks see their stop token fire, and `wait` rethrows that exception to the
// caller; what other tasks throw after it is dropped. A stop requested on the caller's token, or
// through `cancel`, stops the group the same way; `wait` then rethrows the first exception a task
// threw, if any (typically its own cancellation error), and otherwise returns normally.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vael {

class TaskGroup {
public:
    // A task receives the group's stop token and should return soon after it fires.
    using Task = std::function<void(std::stop_token)>;

    // Starts `workerCount` threads (at least one) with room for `queueCapacity` waiting tasks
    // (at least one). A stop requested on `stop` stops the group.
    TaskGroup(std::size_t workerCount, std::size_t queueCapacity, std::stop_token stop = {});
    // Stops the group if `wait` was not called, and joins the workers. Never throws; a failure
    // nobody waited for is lost, as with a destroyed future.
    ~TaskGroup();

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues `task`, blocking while the queue is full. Returns false, without queueing it, once
    // the group is stopping (a task failed or a stop was requested); the producer then ends and
    // calls `wait`, which says why. Submitting after `wait` began is a programming error and
    // throws std::logic_error.
    bool submit(Task task);
    // Queues `task` ahead of every task waiting, without waiting for room: for short work that
    // another thread waits on, whose callers bound how much of it they hand over. Returns false
    // as `submit` does.
    bool submitFirst(Task task);

    // Waits until every queued task has run, or until the group stopped and its running tasks
    // returned, and joins the workers. Rethrows the first exception a task threw; returns
    // normally when all tasks ran, or when the group was stopped and no task threw. Calling it
    // again gives the same answer. Called by the owner, never from one of the group's tasks.
    void wait();

    // Stops the group: queued tasks are dropped and running ones see their token fire.
    void cancel();

    std::stop_token stopToken() const { return stop_.get_token(); }
    bool stopRequested() const { return stop_.stop_requested(); }
    std::size_t workerCount() const { return workers_.size(); }

private:
    void workerLoop();
    void stopWith(std::exception_ptr failure);

    const std::size_t capacity_;
    std::stop_source stop_;

    std::mutex mutex_;
    std::condition_variable taskReady_;   // a task was queued, or the group is closing or stopping
    std::condition_variable spaceReady_;  // room in the queue, or the group is stopping
    std::deque<Task> queue_;
    bool closing_ = false;  // `wait` began: no more tasks come
    std::exception_ptr failure_;

    std::vector<std::thread> workers_;
    bool joined_ = false;
    // Declared last so it goes first: its callback touches the members above.
    std::optional<std::stop_callback<std::function<void()>>> outerStop_;
};

}  // namespace vael
