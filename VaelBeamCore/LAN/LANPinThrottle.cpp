#include "VaelBeamCore/LAN/LANPinThrottle.hpp"

#include <algorithm>

namespace vael {
namespace {
// Past this many remembered addresses, those not locked and quiet for a full longest lockout go.
constexpr std::size_t rememberedPeers = 1024;
// Past this many paired addresses, the one that paired longest ago is forgotten.
constexpr std::size_t rememberedPairings = 256;

std::chrono::seconds wholeSecondsUntil(Clock::SteadyTime until, Clock::SteadyTime now) {
    return std::max(std::chrono::ceil<std::chrono::seconds>(until - now), std::chrono::seconds(1));
}
}  // namespace

std::optional<std::chrono::seconds> LANPinThrottle::lockedOutFor(const std::string& address) {
    std::lock_guard guard(lock_);
    const auto now = clock_.steadyNow();
    forgetStaleLocked(now);
    std::optional<Clock::SteadyTime> until;
    if (const auto peer = peers_.find(address); peer != peers_.end() && now < peer->second.lockedUntil)
        until = peer->second.lockedUntil;
    if (recentFailures_.size() >= globalFailureLimit && !paired_.contains(address))
        until = std::max(until.value_or(now), recentFailures_.front() + globalWindow);
    if (!until) return std::nullopt;
    return wholeSecondsUntil(*until, now);
}

std::optional<std::chrono::seconds> LANPinThrottle::recordFailure(const std::string& address) {
    std::lock_guard guard(lock_);
    const auto now = clock_.steadyNow();
    forgetStaleLocked(now);
    recentFailures_.push_back(now);
    auto& peer = peers_[address];
    // A peer quiet for longer than the longest lockout starts afresh.
    if (peer.failures > 0 && now - peer.lastFailure >= longestLockout) peer.failures = 0;
    peer.lastFailure = now;
    if (++peer.failures <= freeFailures) return std::nullopt;
    const int doublings = std::min(peer.failures - freeFailures - 1, 10);
    const auto lockout = std::min<std::chrono::seconds>(firstLockout * (1 << doublings), longestLockout);
    peer.lockedUntil = now + lockout;
    return lockout;
}

void LANPinThrottle::recordSuccess(const std::string& address) {
    std::lock_guard guard(lock_);
    peers_.erase(address);
    paired_.insert_or_assign(address, clock_.steadyNow());
    if (paired_.size() > rememberedPairings)
        paired_.erase(std::min_element(paired_.begin(), paired_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
}

void LANPinThrottle::forgetStaleLocked(Clock::SteadyTime now) {
    while (!recentFailures_.empty() && now - recentFailures_.front() >= globalWindow) recentFailures_.pop_front();
    if (peers_.size() < rememberedPeers) return;
    std::erase_if(peers_, [&](const auto& entry) {
        return now >= entry.second.lockedUntil && now - entry.second.lastFailure >= longestLockout;
    });
}

}  // namespace vael
