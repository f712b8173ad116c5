#pragma once
// The HTTP client of the object-store provider, on libcurl. One value serves any number of
// concurrent requests; each request runs on the calling thread. TLS peers are always verified,
// redirects are never followed (a signed request must not be replayed elsewhere), and only
// http and https are spoken. The time-out is an idle one: connecting may take `idleTimeout`,
// and a transfer fails once it has moved less than one byte a second for that long; a long
// transfer that keeps moving is never cut off.

#include "VaelBeamCore/S3/HttpRequest.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vael {

// A 2xx status.
constexpr bool isHttpSuccess(long status) { return status >= 200 && status <= 299; }

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    // Empty when the body went to a file. The body of a non-2xx answer is read only up to
    // HttpSession::errorBodyLimit bytes: the transfer ends there.
    Bytes body;
    // The body was longer than the request's limit; `body` holds only its beginning.
    bool bodyExceededLimit = false;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

class HttpSession {
public:
    struct Options {
        std::chrono::seconds idleTimeout{60};
    };

    // An error answer is kept for its first bytes only (messages show the first 400): a server
    // cannot make the client hold or wait for an endless error document.
    static constexpr std::size_t errorBodyLimit = 16384;

    HttpSession() : HttpSession(Options{}) {}
    explicit HttpSession(Options options);

    // The process-wide client.
    static std::shared_ptr<HttpSession> shared();

    // What is sent as the body: nothing, the content of a file streamed from disk, or bytes in
    // memory that outlive the call (with the size as Content-Length, so an empty file or buffer
    // sends an empty body).
    struct Body {
        std::optional<std::filesystem::path> file;
        std::optional<ByteView> bytes;
        // A response body kept in memory stops after this many bytes (bodyExceededLimit).
        std::optional<std::int64_t> maxResponseBytes;
    };

    // Sends the request and keeps the response body in memory, or, when `bodyFile` is given
    // and the status is 2xx, writes it to that file instead (a non-2xx body stays in memory).
    // Transport failures throw BeamError::connectionFailed with curl's reason; a stop request
    // throws BeamError::cancelled. Local file failures throw std::system_error. A header whose
    // name or value holds a line break or another control character (a tab in a value aside)
    // is refused with BeamError::invalidProfile before anything is sent.
    HttpResponse send(const HttpRequest& request, const Body& body = {},
                      const std::optional<std::filesystem::path>& bodyFile = std::nullopt,
                      std::stop_token stop = {}) const;

    const Options& options() const { return options_; }

private:
    Options options_;
};

}  // namespace vael
