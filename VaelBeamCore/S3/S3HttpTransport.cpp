/*
 * Passes one request to the HTTP client and turns what the client throws into BeamError, so that
 * the provider above handles one family of errors. It also holds the single session used by
 * providers that are given none.
 */
#include "VaelBeamCore/S3/S3HttpTransport.hpp"

#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"

namespace vael {

namespace {

// Gives the address named in an error. An https URL without a port yields 443, any other scheme
// 80; text that does not parse comes back whole with port 0.
std::pair<std::string, int> hostAndPort(const std::string& url) {
    const auto parsed = parseUrl(url);
    if (!parsed) return {url, 0};
    return {parsed->host, parsed->port.value_or(parsed->scheme == "https" ? 443 : 80)};
}

}  // namespace

HttpResponse sendToObjectStore(const HttpSession& session, const HttpRequest& request,
                               const HttpSendOptions& options, std::stop_token stop) {
    try {
        return session.send(request, options, stop);
    } catch (const HttpError& e) {
        switch (e.kind()) {
            case HttpError::Kind::cancelled: throw BeamError::cancelled();
            case HttpError::Kind::unsafeRequest: throw BeamError::invalidProfile(e.what());
            case HttpError::Kind::cannotConnect: {
                const auto [host, port] = hostAndPort(request.url);
                throw BeamError::cannotReach(host, port);
            }
            case HttpError::Kind::timedOut: {
                // Reports the limit that applied: the request's own where it set one, otherwise
                // the session's.
                const auto seconds = options.idleTimeout.value_or(session.options().idleTimeout);
                throw BeamError::noAnswer(hostAndPort(request.url).first, int(seconds.count()));
            }
            case HttpError::Kind::transport: throw BeamError::connectionFailed(e.what());
            case HttpError::Kind::responseTooLarge: throw;  // only a caller that set the bound meets it
        }
        throw;
    }
}

std::shared_ptr<HttpSession> objectStoreSession() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const auto session = std::make_shared<HttpSession>(
        HttpSession::Options(remoteAnswerTimeout(), remoteConnectTimeout, objectStoreMinimumBytesPerSecond));
    return session;
}

}  // namespace vael
