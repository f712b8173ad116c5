#pragma once
// A fixed set of worker threads fed through a bounded queue, for the restore's and the
// verifier's parallel work. A full queue blocks the producer, so reading a snapshot never runs
// far ahead of the writers. The first exception a task throws stops the group: queued tasks are
// dropped, running tasks see their stop token fire, and `wait` rethrows that exception. A stop
// requested on the caller's token, or through `cancel`, stops the group the same way.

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

class BoundedWorkerGroup {
public:
    using Task = std::function<void(std::stop_token)>;

    BoundedWorkerGroup(std::size_t workerCount, std::size_t queueCapacity, std::stop_token stop = {});
    // Stops the group if `wait` was not called, and joins the workers. Never throws.
    ~BoundedWorkerGroup();

    BoundedWorkerGroup(const BoundedWorkerGroup&) = delete;
    BoundedWorkerGroup& operator=(const BoundedWorkerGroup&) = delete;

    // Queues `task`, blocking while the queue is full. False, without queueing, once the group
    // is stopping; the producer then calls `wait`, which says why.
    bool submit(Task task);

    // Waits until every queued task has run, or the group stopped and its running tasks
    // returned, joins the workers and rethrows the first exception a task threw.
    void wait();

    void cancel();

    std::stop_token stopToken() const { return stop_.get_token(); }
    bool stopRequested() const { return stop_.stop_requested(); }

private:
    void workerLoop();
    void stopWith(std::exception_ptr failure);

    const std::size_t capacity_;
    std::stop_source stop_;

    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable spaceReady_;
    std::deque<Task> queue_;
    bool closing_ = false;
    std::exception_ptr failure_;

    std::vector<std::thread> workers_;
    bool joined_ = false;
    // Declared last so it goes first: its callback touches the members above.
    std::optional<std::stop_callback<std::function<void()>>> outerStop_;
};

}  // namespace vael
