#include "VaelBeamCore/LAN/LANPinThrottle.hpp"

#include <algorithm>

namespace vael {
namespace {
// Past this many remembered addresses, those not waiting and quiet for a full longest lockout go.
constexpr std::size_t rememberedPeers = 1024;
// The addresses a report of guessing names at most.
constexpr std::size_t reportedAddresses = 32;

std::chrono::seconds wholeSecondsUntil(Clock::SteadyTime until, Clock::SteadyTime now) {
    return std::max(std::chrono::ceil<std::chrono::seconds>(until - now), std::chrono::seconds(1));
}
}  // namespace

std::chrono::seconds LANPinThrottle::waitAfter(int wrongPINs) {
    const int doublings = std::clamp(wrongPINs - freeWrongPINs - 1, 0, 30);
    return std::chrono::seconds(std::min<std::int64_t>(firstWait.count() << doublings, longestWait.count()));
}

LANPinThrottle::Admission LANPinThrottle::admit(const std::string& address) {
    std::unique_lock guard(lock_);
    const auto giveUpAt = std::chrono::steady_clock::now() + settlingWait;
    for (;;) {
        auto admission = admitLocked(address);
        if (!admission.refusedFor || !mayBeLiftedLocked(address)) return admission;
        // PINs still being compared may be right and lift what refuses this one: a device that
        // sends several requests at once is not told its right PIN is one too many because the
        // first of them has not been compared yet.
        const auto seen = settledCount_;
        if (!settled_.wait_until(guard, giveUpAt, [&] { return settledCount_ != seen; })) return admission;
    }
}

bool LANPinThrottle::mayBeLiftedLocked(const std::string& address) {
    if (unsettledUnpaired_ > 0) return true;
    const auto pairing = pairingLocked(address, clock_.steadyNow());
    return pairing != paired_.end() && pairing->checking > 0;
}

LANPinThrottle::Admission LANPinThrottle::admitLocked(const std::string& address) {
    const auto now = clock_.steadyNow();
    forgetStaleLocked(now);
    forgiveLocked(now);
    Admission admission;
    admission.address = address;
    if (const auto peer = peers_.find(address); peer != peers_.end() && now < peer->second.lockedUntil) {
        admission.refusedFor = wholeSecondsUntil(peer->second.lockedUntil, now);
        return admission;
    }
    const auto pairing = pairingLocked(address, now);
    admission.asPaired = pairing != paired_.end() && pairing->checking < pairedAtOnce;
    if (now < gateOpensAt_ && !admission.asPaired) {
        admission.refusedFor = wholeSecondsUntil(gateOpensAt_, now);
        return admission;
    }

    // Counted as wrong until it is known to be right, so that no parallel request finds the
    // gate open on the strength of this one. A paired address's PIN is counted for its address
    // and against the gate only once it turns out wrong: the owner's devices, sending several
    // requests at once, never make themselves or others wait.
    if (wrongPINs_++ == 0) forgivenUntil_ = now + forgivenEvery;
    if (admission.asPaired) {
        ++pairing->checking;
        return admission;
    }
    admission.gateBefore = gateOpensAt_;
    if (wrongPINs_ > freeWrongPINs) gateOpensAt_ = std::max(gateOpensAt_, now + waitAfter(wrongPINs_));
    admission.gateSet = gateOpensAt_;
    countFailureLocked(admission, now);
    ++unsettledUnpaired_;
    return admission;
}

void LANPinThrottle::countFailureLocked(Admission& admission, Clock::SteadyTime now) {
    auto& peer = peers_[admission.address];
    // A peer quiet for longer than the longest lockout starts afresh.
    if (peer.failures > 0 && now - peer.lastFailure >= longestLockout) peer.failures = 0;
    peer.lastFailure = now;
    admission.lockBefore = peer.lockedUntil;
    if (++peer.failures > freeFailures) {
        const int doublings = std::min(peer.failures - freeFailures - 1, 10);
        peer.lockedUntil = now + std::min<std::chrono::seconds>(firstLockout * (1 << doublings), longestLockout);
    }
    admission.lockSet = peer.lockedUntil;
}

LANPinThrottle::Settled LANPinThrottle::settle(Admission admission, Outcome outcome) {
    if (admission.refusedFor) return {};
    Settled settled;
    {
        std::lock_guard guard(lock_);
        settled = settleLocked(admission, outcome);
        if (!admission.asPaired) unsettledUnpaired_ = std::max(unsettledUnpaired_ - 1, 0);
        ++settledCount_;
    }
    settled_.notify_all();
    return settled;
}

LANPinThrottle::Settled LANPinThrottle::settleLocked(Admission& admission, Outcome outcome) {
    const auto now = clock_.steadyNow();
    Settled settled;
    const auto& address = admission.address;
    if (admission.asPaired)
        if (const auto pairing = pairingLocked(address, now); pairing != paired_.end())
            pairing->checking = std::max(pairing->checking - 1, 0);

    if (outcome != Outcome::wrong) {
        wrongPINs_ = std::max(wrongPINs_ - 1, 0);
        if (admission.asPaired) return settled;
        // The waits this PIN began go with it, unless later ones have been set since.
        if (gateOpensAt_ == admission.gateSet) gateOpensAt_ = admission.gateBefore;
        const auto peer = peers_.find(address);
        if (outcome == Outcome::right) {
            if (peer != peers_.end()) peers_.erase(peer);
            pairLocked(address, now);
        } else if (peer != peers_.end()) {
            peer->second.failures = std::max(peer->second.failures - 1, 0);
            if (peer->second.lockedUntil == admission.lockSet) peer->second.lockedUntil = admission.lockBefore;
        }
        return settled;
    }

    if (admission.asPaired) {
        unpairLocked(address);
        if (wrongPINs_ > freeWrongPINs) gateOpensAt_ = std::max(gateOpensAt_, now + waitAfter(wrongPINs_));
        countFailureLocked(admission, now);
    }
    if (admission.lockSet != admission.lockBefore && admission.lockSet > now)
        settled.lockout = wholeSecondsUntil(admission.lockSet, now);
    ++guessesSeen_;
    if (guessedFrom_.size() < reportedAddresses &&
        std::find(guessedFrom_.begin(), guessedFrom_.end(), address) == guessedFrom_.end())
        guessedFrom_.push_back(address);
    if (!ownerTold_ && wrongPINs_ > freeWrongPINs) {
        ownerTold_ = true;
        settled.guessingBegan =
            Guessing{guessesSeen_, guessedFrom_, now < gateOpensAt_ ? wholeSecondsUntil(gateOpensAt_, now) : firstWait};
    }
    return settled;
}

void LANPinThrottle::forgiveLocked(Clock::SteadyTime now) {
    while (wrongPINs_ > 0 && now >= forgivenUntil_) {
        --wrongPINs_;
        forgivenUntil_ += forgivenEvery;
    }
    if (wrongPINs_ > 0) return;
    // Every wrong PIN forgiven: whatever comes next is a new round of guessing, told anew.
    ownerTold_ = false;
    guessesSeen_ = 0;
    guessedFrom_.clear();
}

void LANPinThrottle::forgetStaleLocked(Clock::SteadyTime now) {
    if (peers_.size() < rememberedPeers) return;
    std::erase_if(peers_, [&](const auto& entry) {
        return now >= entry.second.lockedUntil && now - entry.second.lastFailure >= longestLockout;
    });
}

std::list<LANPinThrottle::Pairing>::iterator LANPinThrottle::pairingLocked(const std::string& address,
                                                                           Clock::SteadyTime now) {
    std::erase_if(paired_, [&](const Pairing& pairing) { return now - pairing.shown >= pairingLasts; });
    return std::find_if(paired_.begin(), paired_.end(),
                        [&](const Pairing& pairing) { return pairing.address == address; });
}

void LANPinThrottle::pairLocked(const std::string& address, Clock::SteadyTime now) {
    if (const auto pairing = pairingLocked(address, now); pairing != paired_.end()) {
        pairing->shown = now;
        paired_.splice(paired_.begin(), paired_, pairing);
        return;
    }
    paired_.push_front({address, now, 0});
    if (paired_.size() > rememberedPairings) paired_.pop_back();
}

void LANPinThrottle::unpairLocked(const std::string& address) {
    paired_.remove_if([&](const Pairing& pairing) { return pairing.address == address; });
}

}  // namespace vael
