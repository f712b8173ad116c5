#pragma once
// The one-shot HTTP listener on 127.0.0.1 that the browser comes back to at the end of a browser
// sign-in. It speaks just enough HTTP/1.1 for one redirect: it reads the request line, answers
// every other connection with one response and closes it, and hands the connection that carries a
// code, still open and unanswered, to the caller, who writes the final page. Failures are
// VaelCreditsError.
//
// The callback must carry the state the sign-in sent, compared in constant time: a missing, empty
// or different state is refused, so no other page can slip its own code into the sign-in. Such a
// request, with a code or with an error, is answered 400 and the wait goes on: anything on this
// machine can reach the listener, but only the browser the sign-in sent can end it early. Every
// connection is read beside the others and has 5 seconds to say its request line, so a crowd of
// silent or slow ones cannot keep the browser's redirect out; the sign-in's deadline and cancel
// signal end the wait at any time.

#include "Platform/FileSystem.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vael {

struct VaelLoopbackCallbackHit {
    std::string code;             // trimmed, never empty
    platform::UniqueFd clientFD;  // the browser's connection, with 5-second send and receive limits
};

// Wakes a waiting accept loop from any thread: `cancel()` sets the flag and writes one byte into
// a pipe that the loop polls beside the listening socket. Without a pipe (none could be made) the
// loop still sees the flag when its poll next wakes.
class VaelLoopbackCancelSignal {
public:
    VaelLoopbackCancelSignal();
    ~VaelLoopbackCancelSignal() { close(); }
    VaelLoopbackCancelSignal(const VaelLoopbackCancelSignal&) = delete;
    VaelLoopbackCancelSignal& operator=(const VaelLoopbackCancelSignal&) = delete;

    void cancel();
    bool isCancelled() const;
    // Closes both ends of the pipe; calling it again does nothing.
    void close();
    int readFD() const;  // -1 when there is none

private:
    mutable std::mutex lock_;
    int readFD_ = -1;
    int writeFD_ = -1;
    bool cancelled_ = false;
};

// What the listener does with one request, decided from its request target alone.
struct VaelLoopbackRequestOutcome {
    enum class Kind {
        invalidRequest,  // the target is no URL: a 400 page, keep waiting
        noContent,       // "/favicon.ico" or "/robots.txt": 204, keep waiting
        declined,        // the portal sent an error with the state: a 400 page, the sign-in fails with `text`
        missingCode,     // no code: a 400 page, keep waiting
        stateMismatch,   // a code or an error without the sign-in's state: a 400 page, keep waiting
        callback,        // `text` is the code
    };
    Kind kind = Kind::invalidRequest;
    std::string text;

    bool operator==(const VaelLoopbackRequestOutcome&) const = default;
};

namespace VaelLoopbackHTTP {

inline constexpr std::size_t maxRequestBytes = 8192;

struct Listener {
    platform::UniqueFd fd;
    std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1 with a port of the system's choosing; signInFailed with a
// translated message when any step fails (nothing stays open then).
Listener bindEphemeralLoopback();

// The request target (the second word of the request line) of what the peer sends, reading at
// most maxRequestBytes and stopping at the first line end, or where the peer stops sending or
// `lineDeadline` passes; nullopt when the line is not UTF-8 or has no second word. The sign-in's
// deadline passing meanwhile is signInTimedOut, its signal firing signInCancelled.
std::optional<std::string> readRequestTarget(int fd, std::chrono::steady_clock::time_point lineDeadline,
                                             std::chrono::steady_clock::time_point signInDeadline,
                                             VaelLoopbackCancelSignal& signal);
// The same for bytes already received.
std::optional<std::string> requestTargetOfLine(std::string_view received);

// What to do with a request target, given the state the sign-in expects.
VaelLoopbackRequestOutcome classifyRequestTarget(std::string_view target, std::string_view expectedState);

// Writes the text's bytes; a refused or stalled write ends it silently.
void writeRawResponse(int fd, std::string_view text);
// One complete response: head and an HTML page with the title and message escaped.
std::string htmlResponse(int status, std::string_view reason, std::string_view title, std::string_view message,
                         std::string_view accent);
void writeHTMLPage(int fd, int status, std::string_view reason, std::string_view title, std::string_view message,
                   std::string_view accent);

// Serves the connections on `listenFD`, all at once, until one carries a usable code (returned
// with its open connection, blocking again), the portal reports an error with the sign-in's state
// (signInFailed), the time-out passes (signInTimedOut; at least one second) or `signal` fires
// (signInCancelled). Connections still open then are closed unanswered. Blocks the calling
// thread; never closes the listening socket.
VaelLoopbackCallbackHit blockingAcceptLoop(int listenFD, std::string_view expectedState, double timeoutSeconds,
                                           VaelLoopbackCancelSignal& signal);

// The accept loop on a worker thread of its own while the caller waits; a stop requested on
// `stop` fires `signal`, which ends the wait with signInCancelled at once.
VaelLoopbackCallbackHit awaitCallback(int listenFD, std::string_view expectedState, double timeoutSeconds,
                                      VaelLoopbackCancelSignal& signal, std::stop_token stop = {});

}  // namespace VaelLoopbackHTTP
}  // namespace vael
