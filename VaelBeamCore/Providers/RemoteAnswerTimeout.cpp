/*
 * Reads the answer time-out from the environment and keeps the record of one server's silence.
 * Every method of BeamSilentPeer takes the same mutex, so calls on several threads see failure and
 * deadline change together.
 */
#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vael {

std::chrono::seconds remoteAnswerTimeout() {
    const char* value = std::getenv("VAEL_REMOTE_ANSWER_TIMEOUT");
    if (!value) return defaultRemoteAnswerTimeout;
    const std::string_view text(value);
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be a number: "30s" parses as 30 but stops before its end, so the default
    // applies.
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 3600)
        return defaultRemoteAnswerTimeout;
    return std::chrono::seconds(seconds);
}

void BeamSilentPeer::noteSilence(const BeamError& failure) {
    std::lock_guard lock(mutex_);
    // A later failure replaces the earlier one and starts the span afresh.
    failure_ = failure;
    until_ = Clock::now() + span_;
}

void BeamSilentPeer::throwIfSilent() const {
    std::lock_guard lock(mutex_);
    if (failure_ && Clock::now() < until_) throw *failure_;
}

BeamError BeamSilentPeer::longestWait(const BeamError& failure) {
    std::lock_guard lock(mutex_);
    // Waits of 60 s and then 15 s both report the 60 s failure.
    if (!longest_ || failure.seconds() > longest_->seconds()) longest_ = failure;
    return *longest_;
}

void BeamSilentPeer::noteAnswer() {
    std::lock_guard lock(mutex_);
    longest_.reset();
    quietSince_.reset();
}

void BeamSilentPeer::noteQuietSince(Clock::time_point since) {
    std::lock_guard lock(mutex_);
    if (!quietSince_ || since < *quietSince_) quietSince_ = since;
}

std::optional<std::chrono::steady_clock::duration> BeamSilentPeer::quietFor() const {
    std::lock_guard lock(mutex_);
    if (!quietSince_) return std::nullopt;
    return Clock::now() - *quietSince_;
}

}  // namespace vael
