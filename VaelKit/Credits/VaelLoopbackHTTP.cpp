#include "VaelKit/Credits/VaelLoopbackHTTP.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/UrlComponents.hpp"
#include "VaelKit/Credits/VaelCreditsError.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <map>

namespace vael {

VaelLoopbackCancelSignal::VaelLoopbackCancelSignal() {
    int ends[2];
    // Non-blocking, so that cancel() never waits on a pipe nobody reads.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFD_ = ends[0];
        writeFD_ = ends[1];
    }
}

void VaelLoopbackCancelSignal::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (writeFD_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(writeFD_, &byte, 1);
    }
}

bool VaelLoopbackCancelSignal::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void VaelLoopbackCancelSignal::close() {
    std::lock_guard guard(lock_);
    for (int* fd : {&readFD_, &writeFD_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

int VaelLoopbackCancelSignal::readFD() const {
    std::lock_guard guard(lock_);
    return readFD_;
}

namespace VaelLoopbackHTTP {
namespace {

using Clock = std::chrono::steady_clock;

// A sign-in never waits longer than this, whatever it is asked: the deadline stays a time point.
constexpr double kLongestWaitSeconds = 7 * 24 * 3600.0;
constexpr int kConnectionTimeoutSeconds = 5;
// Connections read at the same time, and connections taken from the queue per turn.
constexpr std::size_t kMostPendingConnections = 128;
constexpr int kAcceptsPerTurn = 64;

struct Page {
    std::string_view titleEn, titleTr, messageEn, messageTr, accent;
};

constexpr Page kInvalidRequest{"Invalid request", "Geçersiz istek", "You can close this tab and try again.",
                               "Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", "#ff647c"};
constexpr Page kMissingCode{"Missing authorization code", "Yetkilendirme kodu eksik",
                            "You can close this tab and try connecting again.",
                            "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz.", "#ffb84d"};
constexpr Page kStateMismatch{"Connection verification failed", "Bağlantı doğrulanamadı",
                              "Security state mismatch. Please close this tab and try again.",
                              "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", "#ff647c"};

std::string localized(std::string_view en, std::string_view tr, VaelLanguage language) {
    return vaelText(en, tr, language);
}

void writeBadRequest(int fd, const Page& page, VaelLanguage language) {
    writeHTMLPage(fd, 400, "Bad Request", localized(page.titleEn, page.titleTr, language),
                  localized(page.messageEn, page.messageTr, language), page.accent);
}

VaelCreditsError failedStep(std::string_view en, std::string_view tr) {
    return VaelCreditsError::signInFailed(vaelText(en, tr));
}

// What a URL may hold as written (RFC 3986): anything else, or a malformed escape, makes the
// target no URL at all.
bool isURLText(std::string_view target) {
    static constexpr std::string_view punctuation = "-._~!$&'()*+,;=:@/?#";
    bool inFragment = false;
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '%') {
            if (i + 2 >= target.size()) return false;
            if (text::hexDigitValue(target[i + 1]) < 0 || text::hexDigitValue(target[i + 2]) < 0) return false;
            i += 2;
        } else if (c == '#') {
            if (inFragment) return false;
            inFragment = true;
        } else if (!alnum && punctuation.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Items with a value, decoded; the last of a repeated name wins. An item that does not decode to
// UTF-8 is no item: its text would reach a page, a message and a JSON body.
std::map<std::string, std::string> queryValues(std::string_view query) {
    std::map<std::string, std::string> values;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name = text::percentDecoded(item.substr(0, eq));
        std::string value = text::percentDecoded(item.substr(eq + 1));
        if (!text::isValidUtf8(name) || !text::isValidUtf8(value)) continue;
        values[std::move(name)] = std::move(value);
    }
    return values;
}

bool sameSecret(std::string_view given, std::string_view expected) {
    return !given.empty() && given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void setConnectionLimits(int fd) {
    const timeval limit{kConnectionTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Errors accept reports for a connection that went away before it was taken, or that Linux
// passes on from the network: the next one may be fine.
bool isPassingAcceptError(int err) {
    switch (err) {
        case EINTR:
        case EAGAIN:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH: return true;
        default: return false;
    }
}

// Waits at most `left` (no less than `shortest` milliseconds, no more than a minute) for input on
// `fd`, and returns the events it reported: 0 when the wait ran out. A fired cancel signal is
// signInCancelled, a failed poll signInFailed.
short awaitReadable(int fd, VaelLoopbackCancelSignal& signal, Clock::duration left, int shortest) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    pollfd watched[2] = {{fd, POLLIN, 0}, {signal.readFD(), POLLIN, 0}};
    const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
    const int ready = ::poll(watched, count, int(std::clamp<std::int64_t>(milliseconds, shortest, 60000)));
    if (ready < 0 && errno != EINTR)
        throw VaelCreditsError::signInFailed("Loopback poll error (" + std::to_string(errno) + ").");
    if (signal.isCancelled() || (ready > 0 && count == 2 && (watched[1].revents & (POLLIN | POLLERR | POLLHUP))))
        throw VaelCreditsError::signInCancelled();
    return ready > 0 ? watched[0].revents : 0;
}

}  // namespace

Listener bindEphemeralLoopback() {
    // Non-blocking, so that a connection that vanishes between the poll and the accept leaves the
    // loop waiting rather than stuck in accept.
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) throw failedStep("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı.");
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw failedStep("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı.");
    // A crowd of connections waits in a queue as deep as the system allows, beside the browser's.
    if (::listen(fd.get(), SOMAXCONN) != 0)
        throw failedStep("Could not listen on loopback callback port.", "Yerel geri çağrı portu dinlenemedi.");
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || ntohs(bound.sin_port) == 0)
        throw failedStep("Could not determine assigned loopback port.", "Atanan yerel port okunamadı.");
    return {std::move(fd), ntohs(bound.sin_port)};
}

std::optional<std::string> requestTargetOfLine(std::string_view received) {
    const std::string_view line = received.substr(0, received.find("\r\n"));
    // Only the request line is read; what follows it (headers, a body) may be any bytes.
    if (!text::isValidUtf8(line)) return std::nullopt;
    int word = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const auto end = std::min(line.find(' ', start), line.size());
        if (++word == 2) return std::string(line.substr(start, end - start));
        at = end;
    }
    return std::nullopt;
}

std::optional<std::string> readRequestTarget(int fd, Clock::time_point lineDeadline, Clock::time_point signInDeadline,
                                             VaelLoopbackCancelSignal& signal) {
    std::string received;
    char buffer[maxRequestBytes];
    while (received.size() < maxRequestBytes && received.find("\r\n") == std::string::npos) {
        const auto now = Clock::now();
        if (now >= signInDeadline) throw VaelCreditsError::signInTimedOut();
        // A peer too slow to say one line is read no further, as one that stopped sending.
        if (now >= lineDeadline) break;
        if (awaitReadable(fd, signal, std::min(lineDeadline, signInDeadline) - now, 1) == 0) continue;
        const ssize_t got = ::recv(fd, buffer, maxRequestBytes - received.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) break;
        received.append(buffer, std::size_t(got));
    }
    return requestTargetOfLine(received);
}

VaelLoopbackRequestOutcome classifyRequestTarget(std::string_view target, std::string_view expectedState) {
    using Kind = VaelLoopbackRequestOutcome::Kind;
    const std::string address = "http://127.0.0.1" + std::string(target);
    const auto url = isURLText(target) ? UrlComponents::split(address) : std::nullopt;
    if (!url) return {Kind::invalidRequest, {}};
    const std::string path = text::percentDecoded(url->path);
    if (path == "/favicon.ico" || path == "/robots.txt") return {Kind::noContent, {}};

    const auto values = queryValues(url->query.value_or(""));
    const auto valueOf = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    const bool ownState = sameSecret(text::trimmed(valueOf("state").value_or("")), expectedState);
    if (const auto error = valueOf("error"); error && !error->empty()) {
        if (!ownState) return {Kind::stateMismatch, {}};
        return {Kind::declined, valueOf("error_description").value_or(*error)};
    }
    const std::string code = text::trimmed(valueOf("code").value_or(""));
    if (code.empty()) return {Kind::missingCode, {}};
    if (!ownState) return {Kind::stateMismatch, {}};
    return {Kind::callback, code};
}

void writeRawResponse(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        text.remove_prefix(std::size_t(sent));
    }
}

std::string htmlResponse(int status, std::string_view reason, std::string_view title, std::string_view message,
                         std::string_view accent) {
    const std::string escapedTitle = text::htmlEscaped(title);
    std::string body = "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>";
    body += escapedTitle;
    body +=
        "</title></head>\n<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;"
        "background:#0d0e1a;color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n"
        "<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;"
        "background:rgba(255,255,255,0.06);border:1px solid rgba(255,255,255,0.14)\">\n<h2 style=\"color:";
    body += accent;
    body += ";margin:0 0 12px 0\">";
    body += escapedTitle;
    body += "</h2>\n<p style=\"color:rgba(255,255,255,0.78);margin:0\">";
    body += text::htmlEscaped(message);
    body += "</p>\n</div>\n</body>\n</html>";
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void writeHTMLPage(int fd, int status, std::string_view reason, std::string_view title, std::string_view message,
                   std::string_view accent) {
    writeRawResponse(fd, htmlResponse(status, reason, title, message, accent));
}

VaelLoopbackCallbackHit blockingAcceptLoop(int listenFD, std::string_view expectedState, double timeoutSeconds,
                                           VaelLoopbackCancelSignal& signal) {
    using Kind = VaelLoopbackRequestOutcome::Kind;
    const double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::clamp(timeoutSeconds, 1.0, kLongestWaitSeconds);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const VaelLanguage language = currentLanguage();
    if (signal.isCancelled()) throw VaelCreditsError::signInCancelled();

    // Every connection is read at once, beside the others: one that says nothing, or says it
    // slowly, holds no other back, so a crowd of them cannot keep the browser's redirect out.
    struct Pending {
        platform::UniqueFd fd;
        std::string received;
        Clock::time_point lineDeadline;
    };
    std::vector<Pending> pending;  // oldest first

    // The connection's request, answered and closed; the hit when it carries the code.
    const auto serve = [&](Pending& connection) -> std::optional<VaelLoopbackCallbackHit> {
        const auto target = requestTargetOfLine(connection.received);
        if (!target) return std::nullopt;  // closed unanswered
        auto outcome = classifyRequestTarget(*target, expectedState);
        const int fd = connection.fd.get();
        switch (outcome.kind) {
            case Kind::callback:
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                setConnectionLimits(fd);
                return VaelLoopbackCallbackHit{std::move(outcome.text), std::move(connection.fd)};
            // The pages are small: the kernel takes them whole, so writing never waits here.
            case Kind::invalidRequest: writeBadRequest(fd, kInvalidRequest, language); break;
            case Kind::noContent: writeRawResponse(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"); break;
            case Kind::missingCode: writeBadRequest(fd, kMissingCode, language); break;
            // Not the browser this sign-in sent: the real callback may still come.
            case Kind::stateMismatch: writeBadRequest(fd, kStateMismatch, language); break;
            case Kind::declined:
                writeHTMLPage(fd, 400, "Bad Request", localized("Connection declined", "Bağlantı reddedildi", language),
                              outcome.text, "#ff647c");
                throw VaelCreditsError::signInFailed(outcome.text);
        }
        return std::nullopt;
    };
    // Reads what the connection has; true once its line is complete, too long, or will not come.
    const auto readLine = [](Pending& connection) {
        char buffer[maxRequestBytes];
        for (;;) {
            const ssize_t got =
                ::recv(connection.fd.get(), buffer, maxRequestBytes - connection.received.size(), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (got <= 0) return true;
            connection.received.append(buffer, std::size_t(got));
            if (connection.received.size() >= maxRequestBytes || connection.received.find("\r\n") != std::string::npos)
                return true;
        }
    };

    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) throw VaelCreditsError::signInTimedOut();

        std::vector<pollfd> watched{{listenFD, POLLIN, 0}};
        const int cancelFD = signal.readFD();
        if (cancelFD >= 0) watched.push_back({cancelFD, POLLIN, 0});
        const std::size_t firstPending = watched.size();
        auto wakeAt = deadline;
        for (const auto& connection : pending) {
            watched.push_back({connection.fd.get(), POLLIN, 0});
            wakeAt = std::min(wakeAt, connection.lineDeadline);
        }
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        const int ready = ::poll(watched.data(), watched.size(),
                                 int(std::clamp<std::int64_t>(milliseconds, pending.empty() ? 100 : 1, 60000)));
        if (ready < 0 && errno != EINTR)
            throw VaelCreditsError::signInFailed("Loopback poll error (" + std::to_string(errno) + ").");
        if (signal.isCancelled() ||
            (ready > 0 && cancelFD >= 0 && (watched[1].revents & (POLLIN | POLLERR | POLLHUP))))
            throw VaelCreditsError::signInCancelled();

        // Lines that arrived, or whose time is up (read as far as they came).
        const auto afterPoll = Clock::now();
        std::vector<Pending> stillReading;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const bool done = (ready > 0 && watched[firstPending + i].revents != 0 && readLine(pending[i])) ||
                              afterPoll >= pending[i].lineDeadline;
            if (!done) {
                stillReading.push_back(std::move(pending[i]));
                continue;
            }
            if (auto hit = serve(pending[i])) return std::move(*hit);
        }
        pending = std::move(stillReading);

        if (ready > 0 && (watched[0].revents & POLLIN)) {
            for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
                platform::UniqueFd client(::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!client) {
                    if (!isPassingAcceptError(errno))
                        throw VaelCreditsError::signInFailed("Loopback accept error (" + std::to_string(errno) + ").");
                    break;
                }
                Pending connection{std::move(client), {}, Clock::now() + std::chrono::seconds(kConnectionTimeoutSeconds)};
                // A browser says its line with the connection: it is served before anything waits.
                if (readLine(connection)) {
                    if (auto hit = serve(connection)) return std::move(*hit);
                    continue;
                }
                pending.push_back(std::move(connection));
                // A crowd past the bound loses its oldest, which had the longest to speak.
                if (pending.size() > kMostPendingConnections) pending.erase(pending.begin());
            }
        }
        if (signal.isCancelled()) throw VaelCreditsError::signInCancelled();
    }
}

VaelLoopbackCallbackHit awaitCallback(int listenFD, std::string_view expectedState, double timeoutSeconds,
                                      VaelLoopbackCancelSignal& signal, std::stop_token stop) {
    const std::stop_callback onStop(stop, [&signal] { signal.cancel(); });
    // The worker only borrows the caller's values: the caller waits here until it has finished.
    auto waiting = std::async(std::launch::async,
                              [&] { return blockingAcceptLoop(listenFD, expectedState, timeoutSeconds, signal); });
    return waiting.get();
}

}  // namespace VaelLoopbackHTTP
}  // namespace vael
