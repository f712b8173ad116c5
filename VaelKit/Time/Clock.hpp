#pragma once
// The one source of time for library code. Real code uses `Clock::system()`; tests pass a
// `ManualClock` and move it by hand, so nothing in a test waits on the wall clock.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vael {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual WallTime now() const = 0;
    virtual SteadyTime steadyNow() const = 0;

    // Sleeps for `duration` of this clock's time. Returns false when `stop` was requested first
    // (the sleep ends early), true when the whole duration passed.
    virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const = 0;

    // The wall clock in whole seconds, as records store it.
    WallTime nowSeconds() const { return std::chrono::floor<std::chrono::seconds>(now()); }

    // The process-wide real clock.
    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const override;
};

// A clock that moves only when told. `sleepFor` blocks until `advance` has moved the clock past
// the sleeper's deadline (or its stop token fires), so a test drives sleepers step by step.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{std::chrono::seconds{1'700'000'000}});

    WallTime now() const override;
    SteadyTime steadyNow() const override;
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const override;

    void advance(std::chrono::nanoseconds by);
    void setNow(WallTime time);  // moves the wall clock only; steady time never goes back

    // Number of threads currently inside sleepFor, and a wait until at least `count` are, so a
    // test advances the clock only once the sleeper is really asleep.
    int sleepers() const;
    void waitForSleepers(int count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    WallTime wall_;
    std::chrono::nanoseconds steadyOffset_{0};
    mutable int sleepers_ = 0;
};

}  // namespace vael
