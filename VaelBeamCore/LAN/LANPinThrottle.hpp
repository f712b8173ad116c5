#pragma once
// Slows down guessing of the LAN service's four-digit PIN, which a peer could otherwise find by
// trying all 9,000 candidates. Only a PIN that was presented and is wrong counts as a failure.
// Per peer address, five failures are free; each further one locks that address out, for 30
// seconds at first and twice as long each time, up to 15 minutes. Over all addresses together,
// more than 30 failures within 10 minutes lock every peer out until the oldest of them is 10
// minutes old, so fresh addresses buy no extra guesses; an address that once presented the right
// PIN is spared that global lock, so a flood from elsewhere cannot shut the owner's devices out.

#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vael {

class LANPinThrottle {
public:
    static constexpr int freeFailures = 5;
    static constexpr std::chrono::seconds firstLockout{30};
    static constexpr std::chrono::seconds longestLockout{15 * 60};
    static constexpr std::size_t globalFailureLimit = 30;
    static constexpr std::chrono::seconds globalWindow{10 * 60};

    explicit LANPinThrottle(const Clock& clock) : clock_(clock) {}

    // How long no PIN from `address` is checked any more (whole seconds, at least one); nullopt
    // when one may be checked now.
    std::optional<std::chrono::seconds> lockedOutFor(const std::string& address);
    // Counts a wrong PIN; returns the lockout it starts for the address, if any.
    std::optional<std::chrono::seconds> recordFailure(const std::string& address);
    void recordSuccess(const std::string& address);

private:
    struct Peer {
        int failures = 0;
        Clock::SteadyTime lockedUntil{};
        Clock::SteadyTime lastFailure{};
    };
    void forgetStaleLocked(Clock::SteadyTime now);

    const Clock& clock_;
    std::mutex lock_;
    std::unordered_map<std::string, Peer> peers_;
    std::deque<Clock::SteadyTime> recentFailures_;  // within the global window, oldest first
    std::unordered_map<std::string, Clock::SteadyTime> paired_;  // address -> its latest right PIN
};

}  // namespace vael
