#pragma once
// Keeps the LAN service's PIN from being guessed. Only a PIN that was presented and is wrong
// counts as a failure.
//
// Per peer address, five failures are free; each further one locks that address out, for 30
// seconds at first and twice as long each time, up to 15 minutes, so one address tries a few
// PINs an hour. Over all addresses together a PIN takes at most `wrongTriesPerPIN` failures in
// its life: the one that reaches it spends the PIN, and the server replaces it and tells the
// host. Guessing among 10,000 four-digit PINs thus succeeds with a chance of 0.2 % at most
// before the PIN it aims at is gone, however many addresses take part, while a device whose
// address has not guessed is never held back by the others' failures.

#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vael {

class LANPinThrottle {
public:
    static constexpr int freeFailures = 5;
    static constexpr std::chrono::seconds firstLockout{30};
    static constexpr std::chrono::seconds longestLockout{15 * 60};
    static constexpr int wrongTriesPerPIN = 20;

    explicit LANPinThrottle(const Clock& clock) : clock_(clock) {}

    // How long no PIN from `address` is checked any more (whole seconds, at least one); nullopt
    // when one may be checked now.
    std::optional<std::chrono::seconds> lockedOutFor(const std::string& address);

    struct Failure {
        std::optional<std::chrono::seconds> lockout;  // the lockout it starts for the address
        bool pinSpent = false;                        // the PIN has had all its wrong tries
        int wrongTries = 0;                           // of the current PIN, this one included
        std::vector<std::string> addresses;           // they came from, first seen first
    };
    // Counts a wrong PIN.
    Failure recordFailure(const std::string& address);
    void recordSuccess(const std::string& address);
    // A new PIN begins its life with no wrong tries; the addresses' lockouts stay.
    void startNewPIN();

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
    int wrongTries_ = 0;                     // of the current PIN
    std::vector<std::string> guessedFrom_;  // distinct, at most a few dozen
};

}  // namespace vael
