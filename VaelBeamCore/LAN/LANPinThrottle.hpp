#pragma once
// Keeps the LAN service's PIN from being guessed, from however many addresses, without ever
// shutting out a device that has shown it. Only a PIN that was presented counts; one that is
// wrong counts as a guess.
//
// Every presented PIN is admitted before it is compared, and counted as a wrong one as it is
// admitted: requests in parallel therefore cannot get more comparisons than the budget holds,
// and a right PIN (or one the host has since replaced) gives its count back afterwards.
//
// Over all addresses together, ten wrong PINs are free; after each further one no PIN of an
// address that is not paired is compared for a wait that starts at a minute and doubles up to a
// day, and one wrong PIN is forgiven per day. Replacing the PIN leaves all of this as it is, so
// guessing cannot start afresh. Guessing a four-digit PIN thus gets 21 tries within the first
// day and one a day after that: about 380 in a year, a chance below 4 %, and half the PINs take
// thirteen years, whatever the number of addresses.
//
// An address that showed the right PIN is paired: its PINs are compared whatever the wait, so a
// flood from elsewhere never holds the owner's devices back. A wrong PIN from it unpairs it, and
// it has at most as many PINs compared at once as the LAN client sends files, so one that took
// over a paired address gets at most that many guesses for each time the right PIN was shown
// from it. A pairing lapses after 30 days without the right PIN.
//
// Per address besides, five wrong PINs are free; each further one makes that address wait, 30
// seconds at first and twice as long each time, up to 15 minutes.
//
// A PIN that would be refused while others are still being compared waits for them (two seconds
// at most) and is looked at again: they may be right, and lift the wait that refuses it.

#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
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
    static constexpr int freeWrongPINs = 10;
    static constexpr std::chrono::seconds firstWait{60};
    static constexpr std::chrono::seconds longestWait{24 * 60 * 60};
    static constexpr std::chrono::seconds forgivenEvery{24 * 60 * 60};
    static constexpr std::size_t rememberedPairings = 64;
    static constexpr int pairedAtOnce = 8;
    static constexpr std::chrono::hours pairingLasts{30 * 24};
    static constexpr std::chrono::seconds settlingWait{2};

    explicit LANPinThrottle(const Clock& clock) : clock_(clock) {}

    // One presented PIN, admitted or not.
    struct Admission {
        // Set when the PIN must not be compared: how long the sender is asked to wait (whole
        // seconds, at least one).
        std::optional<std::chrono::seconds> refusedFor;

    private:
        friend class LANPinThrottle;
        std::string address;
        bool asPaired = false;  // compared whatever the wait, counted only when wrong
        Clock::SteadyTime gateBefore{}, gateSet{};
        Clock::SteadyTime lockBefore{}, lockSet{};
    };
    Admission admit(const std::string& address);

    enum class Outcome {
        right,    // the address is paired from now on
        retired,  // a PIN the host replaced: its sender once knew the PIN, so it is no guess
        wrong,
    };
    struct Guessing {
        int wrongPINs = 0;                   // since the guessing began
        std::vector<std::string> addresses;  // they came from, first seen first, at most a few dozen
        std::chrono::seconds wait{0};        // before an unpaired address's next PIN is compared
    };
    struct Settled {
        std::optional<std::chrono::seconds> lockout;  // a wrong PIN's new wait for its address
        // Once for each time guessing begins: the wrong PINs have passed the free ones, which no
        // owner mistyping reaches.
        std::optional<Guessing> guessingBegan;
    };
    // Says what the admitted PIN turned out to be.
    Settled settle(Admission admission, Outcome outcome);

private:
    Admission admitLocked(const std::string& address);
    Settled settleLocked(Admission& admission, Outcome outcome);
    // Whether a PIN still being compared could lift a refusal of `address`.
    bool mayBeLiftedLocked(const std::string& address);
    struct Peer {
        int failures = 0;
        Clock::SteadyTime lockedUntil{};
        Clock::SteadyTime lastFailure{};
    };
    void forgiveLocked(Clock::SteadyTime now);
    void forgetStaleLocked(Clock::SteadyTime now);
    // One more wrong PIN of the admission's address, and the wait it brings.
    void countFailureLocked(Admission& admission, Clock::SteadyTime now);
    struct Pairing {
        std::string address;
        Clock::SteadyTime shown{};  // the right PIN, last
        int checking = 0;           // its PINs admitted and not yet settled
    };
    // Drops lapsed pairings on the way.
    std::list<Pairing>::iterator pairingLocked(const std::string& address, Clock::SteadyTime now);
    void pairLocked(const std::string& address, Clock::SteadyTime now);
    void unpairLocked(const std::string& address);
    static std::chrono::seconds waitAfter(int wrongPINs);

    const Clock& clock_;
    std::mutex lock_;
    std::condition_variable settled_;
    std::uint64_t settledCount_ = 0;
    int unsettledUnpaired_ = 0;  // admitted, not paired, not yet settled
    std::unordered_map<std::string, Peer> peers_;
    std::list<Pairing> paired_;  // most recently shown the right PIN first
    // Over all addresses: the wrong PINs not yet forgiven (admitted ones included) and the
    // time before which no unpaired address's PIN is compared.
    int wrongPINs_ = 0;
    Clock::SteadyTime forgivenUntil_{};
    Clock::SteadyTime gateOpensAt_{};
    // The guessing under way, as the owner is told of it.
    bool ownerTold_ = false;
    int guessesSeen_ = 0;
    std::vector<std::string> guessedFrom_;
};

}  // namespace vael
