#pragma once
// The kit's one HTTP client, on libcurl. One session serves any number of concurrent requests;
// each request runs on the calling thread. A session keeps the connections of requests that
// completed open for the next ones to the same origin (HTTP keep-alive), one per request that ran
// at the same time, up to a bound; a connection a transfer was stopped or stalled on is closed. Only http and https are spoken and TLS peers are
// always verified. Redirects are not followed unless a request allows those that stay within its
// origin (scheme, host and port), so a request never moves to another host or from https to
// http. Time-outs are idle ones: connecting may take `connectTimeout`, and a transfer fails once
// no byte has moved either way for `idleTimeout`; with a `minimumBytesPerSecond`, also once
// fewer bytes than that rate times `idleTimeout` moved in a span of `idleTimeout`, so a peer that
// sends a byte now and then cannot hold a transfer for ever. A long transfer that keeps moving is
// never cut off. A stop request ends a transfer at once, wherever it waits.

#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Net/HttpRequest.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vael::platform {
class FileSystem;
}

namespace vael {

// A 2xx status.
constexpr bool isHttpSuccess(long status) { return status >= 200 && status <= 299; }

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    // Empty when a 2xx body went to a file or to a body callback. The body of any other answer
    // is read only up to HttpSession::errorBodyLimit bytes: the transfer ends there.
    Bytes body;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

// A request that did not get an answer. Local file failures are std::system_error instead, and
// what a body reader or body callback throws reaches the caller unchanged.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        transport,         // TLS refused, connection lost, protocol error
        cannotConnect,     // the host name did not resolve, or no connection to it could be made
        timedOut,          // the transfer stalled
        cancelled,         // the caller's stop token fired
        unsafeRequest,     // a header holds a line break or another control character
        responseTooLarge,  // a 2xx body kept in memory passed the request's maxResponseBytes
    };

    static HttpError transport(std::string reason) { return {Kind::transport, std::move(reason)}; }
    static HttpError cannotConnect(std::string reason) { return {Kind::cannotConnect, std::move(reason)}; }
    static HttpError timedOut(std::string reason) { return {Kind::timedOut, std::move(reason)}; }
    static HttpError cancelled() { return {Kind::cancelled, "The request was cancelled."}; }
    static HttpError unsafeRequest(std::string reason) { return {Kind::unsafeRequest, std::move(reason)}; }
    static HttpError responseTooLarge(std::int64_t limit) {
        return {Kind::responseTooLarge, "The answer is larger than " + std::to_string(limit) + " bytes."};
    }

    Kind kind() const { return kind_; }

private:
    HttpError(Kind kind, std::string reason) : std::runtime_error(std::move(reason)), kind_(kind) {}
    Kind kind_;
};

enum class HttpRedirects {
    never,
    // Within the request's origin only. A request other than GET or HEAD follows only 307 and
    // 308, which keep its method and body, and only with a body that can be sent again; any
    // other redirect is returned as the answer.
    sameOrigin,
};

// Called with each piece of a 2xx body as it arrives. An exception ends the transfer and reaches
// the sender's caller unchanged.
using HttpBodySink = std::function<void(ByteView chunk)>;
// Called with a 2xx answer's headers once, before its first body byte goes to a body callback: a
// caller that ends the transfer from that callback still knows what the head said.
using HttpHeadSink = std::function<void(const std::vector<std::pair<std::string, std::string>>& headers)>;

// How one request is carried out, beyond the request itself.
struct HttpSendOptions {
    HttpRedirects redirects = HttpRedirects::never;
    // Where a 2xx body goes: to `onBody` when set, else to `responseFile` when set (a new file
    // in place of what is there, made even for an empty body), else into HttpResponse::body. A
    // peer outside this machine decides how long that body is: a caller keeping it in memory
    // bounds it with `maxResponseBytes`, and a longer one ends the transfer there with
    // HttpError::responseTooLarge. Other answers always stay in memory, cut at errorBodyLimit.
    HttpBodySink onBody;
    HttpHeadSink onResponseHead;  // only with onBody
    std::optional<std::filesystem::path> responseFile;
    // Where the response file is written and a file body read; the real one when null.
    platform::FileSystem* fileSystem = nullptr;
    std::optional<std::int64_t> maxResponseBytes;
    // This request's idle limit instead of the session's; connecting may take as long too, unless
    // the session has a connect limit of its own.
    std::optional<std::chrono::seconds> idleTimeout;
    // Bytes libcurl reads from a request body at a time (its default is 64 KiB, its most 2 MiB):
    // a large file goes out in fewer, larger pieces.
    std::optional<long> uploadBufferBytes;
};

class HttpSession {
public:
    struct Options {
        explicit Options(std::chrono::seconds idleTimeout = std::chrono::seconds(60),
                         std::optional<std::chrono::seconds> connectTimeout = std::nullopt,
                         std::int64_t minimumBytesPerSecond = 0)
            : idleTimeout(idleTimeout), connectTimeout(connectTimeout), minimumBytesPerSecond(minimumBytesPerSecond) {}

        std::chrono::seconds idleTimeout;
        std::optional<std::chrono::seconds> connectTimeout;  // nullopt: idleTimeout
        std::int64_t minimumBytesPerSecond = 0;              // 0: none
    };

    // An error answer is kept for its first bytes only: a server cannot make the client hold or
    // wait for an endless error document.
    static constexpr std::size_t errorBodyLimit = 16384;

    HttpSession() : HttpSession(Options{}) {}
    explicit HttpSession(Options options);

    // The process-wide client with the default options.
    static std::shared_ptr<HttpSession> shared();

    // Sends the request once (plus the redirects `options` allow) and returns the final answer,
    // whatever its status. Throws HttpError when no answer came; a header whose name or value
    // holds a line break or another control character (a tab in a value aside) is refused before
    // anything is sent. "Expect: 100-continue" is never sent: a body goes without a round trip.
    HttpResponse send(const HttpRequest& request, const HttpSendOptions& options = {},
                      std::stop_token stop = {}) const;

    const Options& options() const { return options_; }

    // Idle connections a session keeps for later requests.
    static constexpr std::size_t maxIdleConnections = 32;

    class ConnectionPool;

private:
    Options options_;
    std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace vael
