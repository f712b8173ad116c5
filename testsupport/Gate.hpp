#pragma once
// Holds threads of a test (a task, a test server's request handler) until the test opens it, and
// counts those that reached it: a test waits for them on an event rather than after a sleep, and
// can then stop, time out or abandon what they are doing mid-way. Open it before whatever owns
// the held threads joins them (a test server does when it is destroyed).

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vael::test {

class Gate {
public:
    // Waits until open().
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Waits like `pass`, but also returns when `stop` fires; true when that ended the wait.
    bool passOrStop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return open_; });
        return stop.stop_requested();
    }
    // Waits until `count` threads have reached the gate (whether or not they still wait).
    void waitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Opens the gate when it goes out of scope: declared after the server whose handlers pass the
// gate, it runs before the server joins them.
struct OpenGateOnExit {
    Gate& gate;
    ~OpenGateOnExit() { gate.open(); }
};

}  // namespace vael::test
