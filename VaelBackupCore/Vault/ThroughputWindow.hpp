#pragma once
// The rate of an operation's growing byte count over its last few seconds, as its progress
// records show it: a slow stretch reads as slow once it has lasted the span, however fast the
// operation went before it. One producer feeds it, once per record it sends.

#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <deque>

namespace vael {

class ThroughputWindow {
public:
    static constexpr std::chrono::seconds defaultSpan{3};

    // The count starts at 0 bytes at `start`.
    explicit ThroughputWindow(Clock::SteadyTime start, std::chrono::nanoseconds span = defaultSpan);

    // Takes the count reached by `now` and returns the bytes per second since the newest sample
    // at least `span` old (since the start while the operation is younger than that). A count
    // below an earlier one is taken as no progress, and a stretch shorter than 50 ms as 50 ms, so
    // the first records of an operation do not show an absurd rate.
    double bytesPerSecond(Clock::SteadyTime now, std::int64_t bytes);

private:
    struct Sample {
        Clock::SteadyTime at;
        std::int64_t bytes = 0;
    };

    std::chrono::nanoseconds span_;
    std::deque<Sample> samples_;  // oldest first; the first is the base of the rate
};

}  // namespace vael
