#pragma once
// How long the remote providers wait for a server that has stopped answering, and what they do
// once one has: a request that hears nothing from its server for the answer time-out fails with
// BeamError::noAnswer, and the calls that start soon after fail the same way at once instead of
// each waiting as long again for a server that is not there.

#include "VaelBeamCore/Records/BeamError.hpp"

#include <chrono>
#include <mutex>
#include <optional>

namespace vael {

// VAEL_REMOTE_ANSWER_TIMEOUT (whole seconds, 1 to 3600) when it is set to such a number, else 60 s.
std::chrono::seconds remoteAnswerTimeout();
inline constexpr std::chrono::seconds defaultRemoteAnswerTimeout{60};
// How long making a new connection may take before the host counts as unreachable.
inline constexpr std::chrono::seconds remoteConnectTimeout{15};

// One server's silence, shared by the copies of a provider. After a call failed for want of an
// answer, every call that starts within `span` of that failure fails at once with it.
class BeamSilentPeer {
public:
    explicit BeamSilentPeer(std::chrono::seconds span) : span_(span) {}

    void noteSilence(const BeamError& failure);
    // Throws the failure noted while its span lasts.
    void throwIfSilent() const;

    // One wait for an answer that ran out, perhaps to be tried again: what to tell of it is the
    // longest wait of the silence it belongs to. A request that waited out the answer time-out
    // gives up its connection, and the calls that then wait for a new one time out sooner; the
    // server was silent for the longer time all the same.
    BeamError longestWait(const BeamError& failure);
    // The server answered: the silence, if any, is over.
    void noteAnswer();
    // A connection was given up for want of an answer since `since`; of one silence, the earliest
    // such time is kept until the server answers.
    void noteQuietSince(std::chrono::steady_clock::time_point since);
    // How long the server has been silent, when a connection was given up for it.
    std::optional<std::chrono::steady_clock::duration> quietFor() const;

private:
    using Clock = std::chrono::steady_clock;
    const std::chrono::seconds span_;
    mutable std::mutex mutex_;
    std::optional<BeamError> failure_;
    Clock::time_point until_{};
    std::optional<BeamError> longest_;
    std::optional<Clock::time_point> quietSince_;
};

}  // namespace vael
