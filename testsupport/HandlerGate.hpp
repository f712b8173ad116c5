#pragma once
// Holds the handlers of a test server until the test lets them answer, and tells the test when
// the first request has reached one: a transfer can then be stopped, timed out or abandoned
// mid-way on an event rather than after a sleep. Open it before the server is destroyed, since
// the server joins its handler threads.

#include <condition_variable>
#include <mutex>

namespace vael::test {

class HandlerGate {
public:
    // In a handler: waits until open().
    void hold() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // In the test: waits until a handler is holding (or has held).
    void waitForArrival() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// Opens the gate when it goes out of scope: declared after the server, it runs first.
struct OpenGateOnExit {
    HandlerGate& gate;
    ~OpenGateOnExit() { gate.open(); }
};

}  // namespace vael::test
