#include "VaelBeamCore/LAN/LANPinThrottle.hpp"

#include <algorithm>

namespace vael {
namespace {
// Past this many remembered addresses, those not locked and quiet for a full longest lockout go.
constexpr std::size_t rememberedPeers = 1024;
// The addresses a replaced PIN's report names at most.
constexpr std::size_t reportedAddresses = 32;

std::chrono::seconds wholeSecondsUntil(Clock::SteadyTime until, Clock::SteadyTime now) {
    return std::max(std::chrono::ceil<std::chrono::seconds>(until - now), std::chrono::seconds(1));
}
}  // namespace

std::optional<std::chrono::seconds> LANPinThrottle::lockedOutFor(const std::string& address) {
    std::lock_guard guard(lock_);
    const auto now = clock_.steadyNow();
    forgetStaleLocked(now);
    if (const auto peer = peers_.find(address); peer != peers_.end() && now < peer->second.lockedUntil)
        return wholeSecondsUntil(peer->second.lockedUntil, now);
    return std::nullopt;
}

LANPinThrottle::Failure LANPinThrottle::recordFailure(const std::string& address) {
    std::lock_guard guard(lock_);
    const auto now = clock_.steadyNow();
    forgetStaleLocked(now);
    Failure failure;
    failure.wrongTries = ++wrongTries_;
    if (guessedFrom_.size() < reportedAddresses &&
        std::find(guessedFrom_.begin(), guessedFrom_.end(), address) == guessedFrom_.end())
        guessedFrom_.push_back(address);
    failure.pinSpent = wrongTries_ >= wrongTriesPerPIN;
    if (failure.pinSpent) failure.addresses = guessedFrom_;

    auto& peer = peers_[address];
    // A peer quiet for longer than the longest lockout starts afresh.
    if (peer.failures > 0 && now - peer.lastFailure >= longestLockout) peer.failures = 0;
    peer.lastFailure = now;
    if (++peer.failures <= freeFailures) return failure;
    const int doublings = std::min(peer.failures - freeFailures - 1, 10);
    const auto lockout = std::min<std::chrono::seconds>(firstLockout * (1 << doublings), longestLockout);
    peer.lockedUntil = now + lockout;
    failure.lockout = lockout;
    return failure;
}

void LANPinThrottle::recordSuccess(const std::string& address) {
    std::lock_guard guard(lock_);
    peers_.erase(address);
}

void LANPinThrottle::startNewPIN() {
    std::lock_guard guard(lock_);
    wrongTries_ = 0;
    guessedFrom_.clear();
}

void LANPinThrottle::forgetStaleLocked(Clock::SteadyTime now) {
    if (peers_.size() < rememberedPeers) return;
    std::erase_if(peers_, [&](const auto& entry) {
        return now >= entry.second.lockedUntil && now - entry.second.lastFailure >= longestLockout;
    });
}

}  // namespace vael
