/*
 * Drives the loopback HTTP listener of a browser sign-in over real sockets, and checks the random
 * and hashed strings that go with it. In the socket tests the wait runs on a second thread through
 * std::async, while the test thread plays the browser or some unrelated local peer. The wait ends
 * in a future: either a hit with the code and the still open client connection, or a thrown
 * VaelCreditsError. Requests tie themselves to the sign-in by carrying kState; others are answered
 * or dropped and the wait goes on. Target parsing, classification and page building are also
 * called directly, without a connection.
 */
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Credits/VaelCreditsError.hpp"
#include "VaelKit/Credits/VaelLoopbackHTTP.hpp"
#include "VaelKit/Credits/VaelPKCECrypto.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace vael;
using Kind = VaelLoopbackRequestOutcome::Kind;

namespace {

// The outcome table below spells this value out in its targets, so the two have to change
// together. It holds no character that needs percent-encoding, which lets the tests paste it
// straight into a query.
constexpr std::string_view kState = "S-state-1234567890abcd";

// Returns once the kernel has completed the handshake, which can be before the listener accepts. A
// successful return therefore does not show that the accept loop is running.
platform::UniqueFd connectTo(std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "connect");
    // A listener that stopped serving fails the test's reads instead of holding them for good.
    const timeval limit{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// A send may take just part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a connection closed by the listener into an error return; without it SIGPIPE
// would end the whole test process. Errors are dropped here, and the tests judge by what they read
// back.
void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(std::size_t(sent));
    }
}

// Reads until recv gives 0, when the peer has closed, or -1, on an error or when the receive limit
// set by connectTo runs out. The caller gets whatever came before that and cannot tell these
// endings apart.
std::string readToEnd(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, std::size_t(got));
    return out;
}

// Sends exact bytes, as a browser (or anything else on this machine) might, and returns the whole
// answer the listener gave before closing the connection.
std::string roundTrip(std::uint16_t port, std::string_view request) {
    // Returns when the listener closes the connection, so the callback that wins the wait must not
    // be sent this way: its connection is handed over open in the hit, and the read would sit
    // until the receive limit.
    const auto fd = connectTo(port);
    sendAll(fd.get(), request);
    return readToEnd(fd.get());
}

// The blank line ends the headers, so the listener gets a complete request after the given line.
std::string requestFor(std::string_view line) { return std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n"; }

// A peer that says `text` one byte every 200 ms, until it is all said or the listener hangs up.
class Trickler {
public:
    // The connection is made on the calling thread, before the sender starts, so a failed connect
    // throws out of the constructor.
    Trickler(std::uint16_t port, std::string text)
        : fd_(connectTo(port)), thread_([this, text = std::move(text)](std::stop_token stop) {
              for (const char c : text) {
                  // A failed send is how this side learns that the listener hung up. A success
                  // means that the kernel took the byte, not that the listener has read it.
                  if (stop.stop_requested() || ::send(fd_.get(), &c, 1, MSG_NOSIGNAL) != 1) return;
                  {
                      std::lock_guard lock(mutex_);
                      ++sent_;
                  }
                  changed_.notify_all();
                  // A stop request does not cut this sleep short, so destroying the object can
                  // take up to about 200 ms.
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }
          }) {}

    // Blocks without a time limit, so count must not be more than the length of the text.
    void waitForBytes(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sent_ >= count; });
    }

private:
    platform::UniqueFd fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Written by the sender thread and read by waitForBytes, both under mutex_.
    int sent_ = 0;
    // Members are destroyed in reverse order, so this one goes first: its destructor requests the
    // stop and joins while the mutex and the descriptor still exist.
    std::jthread thread_;  // last: it uses the members above
};

// A listener with its accept loop on a thread of its own; pages in English.
class CreditsLoopback : public ::testing::Test {
protected:
    void SetUp() override { platform::UserDefaults::standard().setString(kLanguageDefaultsKey, "en"); }

    // The loop borrows the descriptor number and the signal from the fixture; listener_ keeps
    // ownership. Tests connect right after this returns, without waiting for the new thread to
    // reach the loop.
    void startLoop(double timeoutSeconds = 60) {
        result_ = std::async(std::launch::async, [this, timeoutSeconds] {
            return VaelLoopbackHTTP::blockingAcceptLoop(listener_.fd.get(), kState, timeoutSeconds, signal_);
        });
    }
    // The future rethrows here what the loop threw on its own thread. It can be read once, so a
    // test calls either this or result_.get(). If the wait succeeded, the failure is recorded
    // first and the returned error is a filler that lets the caller go on; a test that expects
    // signInCancelled still fails.
    VaelCreditsError failure() {
        try {
            result_.get();
        } catch (const VaelCreditsError& e) {
            return e;
        }
        ADD_FAILURE() << "the wait succeeded";
        return VaelCreditsError::signInCancelled();
    }

    test::TestHome home_;
    // Bound while the fixture is constructed, so the port is known before the loop starts.
    VaelLoopbackHTTP::Listener listener_ = VaelLoopbackHTTP::bindEphemeralLoopback();
    VaelLoopbackCancelSignal signal_;
    // Declared last because the destructor of a future from std::async blocks until its task ends.
    // It is destroyed first, so the loop is over before the signal and the listener it uses go
    // away.
    std::future<VaelLoopbackCallbackHit> result_;
};

using CreditsLoopbackConcurrent = CreditsLoopback;

}  // namespace

TEST(CreditsPKCE, VerifierStateAndChallenge) {
    // RFC 7636, appendix B.
    EXPECT_EQ(VaelPKCECrypto::sha256Base64URL("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Unpadded base64 carries 6 bits a character: 32 bytes are 256 bits and need 43 characters, 16
    // bytes are 128 bits and need 22, and no bytes give an empty string. Padding would make the
    // first two 44 and 24.
    for (const auto& [bytes, length] : {std::pair{32u, 43u}, std::pair{16u, 22u}, std::pair{0u, 0u}}) {
        const std::string value = VaelPKCECrypto::randomBase64URL(bytes);
        EXPECT_EQ(value.size(), length);
        // Accepts the URL alphabet alone, so '+', '/' and '=' fail, which would need escaping in a
        // query.
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_NE(VaelPKCECrypto::randomBase64URL(32), VaelPKCECrypto::randomBase64URL(32));
}

TEST(CreditsLoopbackListener, BindsDistinctPortsOnLoopbackOnly) {
    // Both listeners stay open together; had the first been closed, the kernel could hand its port
    // out again.
    const auto first = VaelLoopbackHTTP::bindEphemeralLoopback();
    const auto second = VaelLoopbackHTTP::bindEphemeralLoopback();
    EXPECT_NE(first.port, 0);
    EXPECT_NE(first.port, second.port);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Asks the kernel for the real binding instead of relying on the port the listener reports. A
    // socket bound to all interfaces would show address 0 here and fail the next check.
    ASSERT_EQ(::getsockname(first.fd.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(bound.sin_port), first.port);
}

TEST(CreditsLoopbackListener, RequestTargetsAndTheirOutcomes) {
    // The target is the second word of the first line. Bytes after the line end do not count, so
    // the 0xff in the header does no harm here.
    EXPECT_EQ(VaelLoopbackHTTP::requestTargetOfLine("GET /a?b HTTP/1.1\r\nX: \xff\r\n"), "/a?b");
    // Leading and repeated spaces are skipped, and the HTTP version may be absent.
    EXPECT_EQ(VaelLoopbackHTTP::requestTargetOfLine("  GET   /x  "), "/x");
    EXPECT_EQ(VaelLoopbackHTTP::requestTargetOfLine("GET"), std::nullopt);
    // 0xc3 opens a two-byte UTF-8 sequence and a space cannot complete it, so the line yields no
    // target.
    EXPECT_EQ(VaelLoopbackHTTP::requestTargetOfLine("GET /\xc3 HTTP/1.1\r\n"), std::nullopt);

    // The text is the code for callback, the message for declined, and empty otherwise. Values are
    // percent-decoded and trimmed, so "%20abc%0A" gives "abc", and the last of repeated codes
    // counts. A code or a non-empty error has to come with the exact state, or the outcome is
    // stateMismatch; with it, the error wins over a code. A declined outcome takes
    // error_description when present, even if empty, and otherwise the error's name, as in
    // "access_denied".
    const struct {
        std::string_view target;
        VaelLoopbackRequestOutcome outcome;
    } cases[] = {
        {"/?code=abc&state=S-state-1234567890abcd", {Kind::callback, "abc"}},
        {"/anything/else?code=%20abc%0A&state=%20S-state-1234567890abcd", {Kind::callback, "abc"}},
        {"/?code=a&code=b&state=S-state-1234567890abcd", {Kind::callback, "b"}},
        {"/?error=&code=c&state=S-state-1234567890abcd", {Kind::callback, "c"}},
        {"?code=c&state=S-state-1234567890abcd", {Kind::callback, "c"}},
        {"/?code=abc", {Kind::stateMismatch, ""}},
        {"/?code=abc&state=", {Kind::stateMismatch, ""}},
        {"/?code=abc&state=S-state-1234567890abcD", {Kind::stateMismatch, ""}},
        {"/?code=abc&state=S-state-1234567890abcdX", {Kind::stateMismatch, ""}},
        {"/?code=abc&state", {Kind::stateMismatch, ""}},
        {"/?state=S-state-1234567890abcd", {Kind::missingCode, ""}},
        {"/?code=%20%0A&state=S-state-1234567890abcd", {Kind::missingCode, ""}},
        {"/?code=%FF&state=S-state-1234567890abcd", {Kind::missingCode, ""}},  // not UTF-8: no item
        {"/favicon.png", {Kind::missingCode, ""}},
        {"/favicon.ico", {Kind::noContent, ""}},
        {"/robots.txt?x=1", {Kind::noContent, ""}},
        {"/?error=access_denied&error_description=User%20said%20no&state=S-state-1234567890abcd",
         {Kind::declined, "User said no"}},
        {"/?error=access_denied&code=abc&state=S-state-1234567890abcd", {Kind::declined, "access_denied"}},
        {"/?error=x&error_description=&state=S-state-1234567890abcd", {Kind::declined, ""}},
        // An error that is not this sign-in's is no answer to it.
        {"/?error=access_denied&error_description=User%20said%20no", {Kind::stateMismatch, ""}},
        {"/?error=access_denied&state=S-state-1234567890abcD", {Kind::stateMismatch, ""}},
        {"/%zz", {Kind::invalidRequest, ""}},
        {"/%4", {Kind::invalidRequest, ""}},
        {"/caf\xc3\xa9", {Kind::invalidRequest, ""}},
        {"/a<b>", {Kind::invalidRequest, ""}},
        {"/a#b#c", {Kind::invalidRequest, ""}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the target
    // printed with it tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(VaelLoopbackHTTP::classifyRequestTarget(c.target, kState), c.outcome) << c.target;
}

TEST(CreditsLoopbackListener, PagesAreEscapedAndCountedInBytes) {
    // The expected answer is written out in full below, so any change to the page's markup, its
    // headers or their order has to be made there too.
    const std::string missingCode =
        VaelLoopbackHTTP::htmlResponse(400, "Bad Request", "Missing authorization code",
                                       "You can close this tab and try connecting again.", "#ffb84d");
    const std::string body =
        "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Missing authorization code</title>"
        "</head>\n<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;background:#0d0e1a;"
        "color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n<div style=\"max-width:460px;margin:0 auto;"
        "padding:28px;border-radius:16px;background:rgba(255,255,255,0.06);border:1px solid "
        "rgba(255,255,255,0.14)\">\n<h2 style=\"color:#ffb84d;margin:0 0 12px 0\">Missing authorization code</h2>\n"
        "<p style=\"color:rgba(255,255,255,0.78);margin:0\">You can close this tab and try connecting again.</p>\n"
        "</div>\n</body>\n</html>";
    EXPECT_EQ(missingCode, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);

    // The input already holds "&amp;", which must come out as "&amp;amp;": each ampersand is
    // escaped as plain text. Escaping ampersands after the angle brackets would instead spoil the
    // "&lt;" just made.
    const std::string escaped =
        VaelLoopbackHTTP::htmlResponse(400, "Bad Request", "a & <b> \"q\" &amp;", "<script>x</script>", "#ff647c");
    EXPECT_NE(escaped.find("<title>a &amp; &lt;b&gt; &quot;q&quot; &amp;amp;</title>"), std::string::npos);
    EXPECT_NE(escaped.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(escaped.find("<script>"), std::string::npos);

    // Each "ğ" takes two bytes in UTF-8, so the title is 3 characters but 6 bytes. A length
    // counted in characters would make a browser cut the page short.
    const std::string turkish = VaelLoopbackHTTP::htmlResponse(200, "OK", "ğğğ", "Bağlantı", "#3ee6a8");
    const auto split = turkish.find("\r\n\r\n");
    // The 4 is the length of the blank-line separator, which leaves the size of the body in bytes.
    const std::string lengthLine = "Content-Length: " + std::to_string(turkish.size() - split - 4) + "\r\n";
    EXPECT_NE(turkish.find(lengthLine), std::string::npos);
}

TEST_F(CreditsLoopback, AnswersStrayRequestsAndKeepsWaiting) {
    startLoop();
    const std::uint16_t port = listener_.port;
    EXPECT_EQ(roundTrip(port, requestFor("GET /favicon.ico HTTP/1.1")),
              "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(roundTrip(port, requestFor("GET /robots.txt HTTP/1.1")),
              "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    // The state is wrong here, yet the answer is the missing code page: with neither a code nor an
    // error there is nothing for the state to vouch for.
    const std::string missing = roundTrip(port, requestFor("GET /?state=S HTTP/1.1"));
    EXPECT_TRUE(missing.starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_NE(missing.find("Missing authorization code"), std::string::npos);
    EXPECT_NE(missing.find("#ffb84d"), std::string::npos);
    EXPECT_NE(roundTrip(port, requestFor("GET /%zz HTTP/1.1"))
                  .find("<h2 style=\"color:#ff647c;margin:0 0 12px 0\">Invalid request</h2>"),
              std::string::npos);
    EXPECT_EQ(roundTrip(port, "NOTHING\r\n\r\n"), "");             // no target: closed unanswered
    EXPECT_EQ(roundTrip(port, "GET /\xff HTTP/1.1\r\n\r\n"), "");  // not UTF-8
    // Built with the listener's own page function, so the comparisons below cover the whole
    // answer, headers included.
    const std::string refused =
        VaelLoopbackHTTP::htmlResponse(400, "Bad Request", "Connection verification failed",
                                       "Security state mismatch. Please close this tab and try again.", "#ff647c");
    {
        const auto half = connectTo(port);  // says part of a line and hangs up
        // Shutting down the sending side ends the stream but leaves the answer readable. The
        // listener then takes what it has as the line: "GET /?code=zz" has a target and a code but
        // no state, hence the refusal page.
        sendAll(half.get(), "GET /?code=zz");
        ::shutdown(half.get(), SHUT_WR);
        EXPECT_EQ(readToEnd(half.get()), refused);
    }
    // Anything on this machine may call with a code or an error of its own; the real callback
    // still ends the wait.
    EXPECT_EQ(roundTrip(port, requestFor("GET /?code=forged&state=other HTTP/1.1")), refused);
    EXPECT_EQ(roundTrip(port, requestFor("GET /?error=access_denied HTTP/1.1")), refused);
    // Sent without roundTrip, since the winning connection comes back in the hit with no answer
    // written.
    const auto browser = connectTo(port);
    sendAll(browser.get(), requestFor("GET /?code=real&state=" + std::string(kState) + " HTTP/1.1"));
    EXPECT_EQ(result_.get().code, "real");
}

TEST_F(CreditsLoopback, HandsOverTheCodeWithTheConnectionUnanswered) {
    startLoop();
    const auto browser = connectTo(listener_.port);
    // Neither the POST method nor a body that is not UTF-8 gets in the way, because the code is
    // taken from the request line.
    sendAll(browser.get(), "POST /anything?code=%20abc%0A&state=" + std::string(kState) +
                               " HTTP/1.1\r\n"
                               "Content-Length: 3\r\n\r\n\xff\xfe\xfd");
    // The hit is kept in a variable because it owns the client connection; as a temporary it would
    // close the connection before the checks below.
    auto hit = result_.get();
    EXPECT_EQ(hit.code, "abc");
    char byte;
    // MSG_DONTWAIT separates three cases: -1 with EAGAIN means open and silent, 0 would mean
    // closed, and 1 would mean that an answer had begun.
    EXPECT_EQ(::recv(browser.get(), &byte, 1, MSG_DONTWAIT), -1);  // nothing written yet
    EXPECT_EQ(errno, EAGAIN);
    VaelLoopbackHTTP::writeHTMLPage(hit.clientFD.get(), 200, "OK", "Done", "Bye", "#3ee6a8");
    // Closing the listener's end is what lets readToEnd finish; left open, it would wait for the
    // receive limit.
    hit.clientFD.reset();
    EXPECT_TRUE(readToEnd(browser.get()).starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(CreditsLoopback, DeclinedSignInShowsThePortalsText) {
    startLoop();
    // The description decodes to "<b>No</b>". The page must show it escaped, while the thrown
    // error below carries the plain text. roundTrip works here because a declined sign-in is
    // answered and closed by the listener itself.
    const std::string page =
        roundTrip(listener_.port, requestFor("GET /?error=access_denied&error_description=%3Cb%3ENo%3C%2Fb%3E&state=" +
                                             std::string(kState) + " HTTP/1.1"));
    EXPECT_NE(page.find("Connection declined"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;No&lt;/b&gt;"), std::string::npos);
    const auto error = failure();
    EXPECT_EQ(error.errorCase(), VaelCreditsError::Case::signInFailed);
    EXPECT_EQ(error.message(), "<b>No</b>");
}

TEST_F(CreditsLoopback, ReadsAtMostOneRequestLineWorth) {
    startLoop();
    // The state comes before the code so that the cut falls inside the code. The prefix is 12 + 22
    // + 6 = 40 bytes long.
    const std::string prefix = "GET /?state=" + std::string(kState) + "&code=";
    const auto browser = connectTo(listener_.port);
    sendAll(browser.get(), prefix + std::string(9000, 'c'));  // no line end within the cap
    const auto hit = result_.get();
    // The request is cut at maxRequestBytes and used as it stands, so the code is that limit less
    // the 40 bytes of prefix. Waiting for a line end would hang, as none was sent.
    EXPECT_EQ(hit.code, std::string(VaelLoopbackHTTP::maxRequestBytes - prefix.size(), 'c'));
}

TEST_F(CreditsLoopback, ASilentPeerIsClosedAfterItsTimeLimitAndHoldsNothingBack) {
    startLoop();
    const auto start = std::chrono::steady_clock::now();
    // Sends nothing, and stays open while the next request is answered.
    const auto silent = connectTo(listener_.port);
    // Served beside the silent one, not after it.
    EXPECT_EQ(roundTrip(listener_.port, requestFor("GET /favicon.ico HTTP/1.1")).substr(0, 12), "HTTP/1.1 204");
    EXPECT_EQ(readToEnd(silent.get()), "");  // closed without an answer
    // The lower bound shows that the silent peer was given time to speak and not dropped on
    // arrival; it leaves a second of slack under the 5-second limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // A new connection after the silent one was closed shows that dropping a peer leaves the wait
    // running.
    const auto browser = connectTo(listener_.port);
    sendAll(browser.get(), requestFor("GET /?code=late&state=" + std::string(kState) + " HTTP/1.1"));
    EXPECT_EQ(result_.get().code, "late");
}

// Anything on this machine may open connections by the hundred before the browser comes back;
// however they behave, the browser's redirect is served as it arrives, not after them.
TEST(CreditsLoopbackCrowd, ACrowdOfConnectionsCannotHoldTheRedirectOut) {
    enum class Crowd { silent, trickling, halfALine, strayRequests };
    const struct {
        const char* what;
        Crowd crowd;
    } cases[] = {
        {"silent connections", Crowd::silent},
        {"connections saying a line a byte at a time", Crowd::trickling},
        {"connections leaving half a line unsaid", Crowd::halfALine},
        {"connections asking for something else", Crowd::strayRequests},
    };
    constexpr int crowdSize = 200;  // more than the listener reads at once, and far past a backlog of 8
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own listener and signal, so no connection left from one crowd can
        // reach the next.
        const auto listener = VaelLoopbackHTTP::bindEphemeralLoopback();
        VaelLoopbackCancelSignal signal;
        // Declared after the listener and the signal it captures by reference, so on leaving the
        // row its destructor waits for the loop before either is destroyed.
        auto waiting = std::async(std::launch::async, [&] {
            return VaelLoopbackHTTP::blockingAcceptLoop(listener.fd.get(), kState, 120, signal);
        });
        // Owning the descriptors here keeps the crowd connected until the row is over; letting
        // them go would close the connections and leave no crowd.
        std::vector<platform::UniqueFd> crowd;
        std::vector<std::unique_ptr<Trickler>> tricklers;
        for (int i = 0; i < crowdSize; ++i) {
            switch (c.crowd) {
                case Crowd::silent: crowd.push_back(connectTo(listener.port)); break;
                case Crowd::trickling:
                    // With no line end in the text and 111 bytes at 200 ms each, a trickler would
                    // need over 22 seconds to finish.
                    tricklers.push_back(std::make_unique<Trickler>(listener.port, "GET /?code=" + std::string(100, 't')));
                    break;
                case Crowd::halfALine:
                    crowd.push_back(connectTo(listener.port));
                    sendAll(crowd.back().get(), "GET /?code=");
                    break;
                case Crowd::strayRequests:
                    crowd.push_back(connectTo(listener.port));
                    // A complete request with a foreign state. The refusal is left unread, so
                    // these peers do not close after being answered.
                    sendAll(crowd.back().get(), "GET /?code=forged&state=other HTTP/1.1\r\n\r\n");
                    break;
            }
        }
        // Timed from after the crowd has connected, so the bound covers the redirect alone. One at
        // a time, 200 peers at 5 seconds each would take 1000 seconds, past both this bound and
        // the loop's own 120.
        const auto start = std::chrono::steady_clock::now();
        const auto browser = connectTo(listener.port);
        sendAll(browser.get(), requestFor("GET /?code=real&state=" + std::string(kState) + " HTTP/1.1"));
        EXPECT_EQ(waiting.get().code, "real");
        // Served one at a time, the crowd would hold it 5 seconds each.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

// Anything on this machine may connect and say its request line a byte at a time. It holds the
// listener for 5 seconds at most, and the sign-in's cancel and deadline end the wait meanwhile.
TEST(CreditsLoopbackTrickle, APeerSendingByteByByteHoldsTheListenerNoLongerThanALine) {
    enum class Then { browserCalls, cancel, deadlinePasses };
    const struct {
        const char* what;
        Then then;
        double timeoutSeconds;
        std::optional<VaelCreditsError::Case> failure;  // none: the browser's code arrives
        std::chrono::seconds within;                    // from the step the row takes
    } cases[] = {
        {"the browser calls meanwhile", Then::browserCalls, 60, std::nullopt, std::chrono::seconds(8)},
        {"cancelled", Then::cancel, 60, VaelCreditsError::Case::signInCancelled, std::chrono::seconds(2)},
        {"out of time", Then::deadlinePasses, 2, VaelCreditsError::Case::signInTimedOut, std::chrono::seconds(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto listener = VaelLoopbackHTTP::bindEphemeralLoopback();
        VaelLoopbackCancelSignal signal;
        // Taken before the loop starts, because the deadline row has no later step to measure
        // from.
        const auto started = std::chrono::steady_clock::now();
        auto waiting = std::async(std::launch::async, [&] {
            return VaelLoopbackHTTP::blockingAcceptLoop(listener.fd.get(), kState, c.timeoutSeconds, signal);
        });
        // The text has no line end and takes over 22 seconds to send, so the peer cannot end its
        // line within any of the bounds in the table.
        Trickler trickler(listener.port, "GET /?code=" + std::string(100, 't'));
        trickler.waitForBytes(2);  // the listener took the connection before its second byte came
        auto from = started;
        // Declared outside the branch so that the browser's connection stays open until the result
        // is in.
        std::optional<platform::UniqueFd> browser;
        if (c.then == Then::browserCalls) {
            browser = connectTo(listener.port);
            sendAll(browser->get(), requestFor("GET /?code=real&state=" + std::string(kState) + " HTTP/1.1"));
            from = std::chrono::steady_clock::now();
        } else if (c.then == Then::cancel) {
            // Read before cancelling, so that the time the cancel itself takes counts too.
            from = std::chrono::steady_clock::now();
            signal.cancel();
        }
        // Both endings are checked against the row. A code where a failure was expected trips
        // EXPECT_FALSE, and an error where a code was expected compares unequal to the empty
        // optional.
        try {
            EXPECT_EQ(waiting.get().code, "real");
            EXPECT_FALSE(c.failure);
        } catch (const VaelCreditsError& e) {
            EXPECT_EQ(std::optional(e.errorCase()), c.failure);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - from, c.within);
    }
}

TEST_F(CreditsLoopback, TimesOutAfterAtLeastOneSecond) {
    const auto start = std::chrono::steady_clock::now();
    // A timeout of 0 is raised to one second, not taken as an immediate end. The lower bound of
    // 950 ms allows for small differences in timing.
    startLoop(0);
    EXPECT_EQ(failure().errorCase(), VaelCreditsError::Case::signInTimedOut);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(CreditsLoopbackConcurrent, StopWakesTheWaitAtOnce) {
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] {
        // Adds a stop token to the wait, and 180 seconds is far beyond the 10-second bound below,
        // so a prompt end has to come from the stop.
        return VaelLoopbackHTTP::awaitCallback(listener_.fd.get(), kState, 180, signal_, stop.get_token());
    });
    // The loop is serving (and so past its first check) once it answers.
    EXPECT_EQ(roundTrip(listener_.port, requestFor("GET /favicon.ico HTTP/1.1")).substr(0, 12), "HTTP/1.1 204");
    const auto start = std::chrono::steady_clock::now();
    stop.request_stop();
    try {
        waiting.get();
        FAIL() << "the wait succeeded";
    } catch (const VaelCreditsError& e) {
        EXPECT_EQ(e.errorCase(), VaelCreditsError::Case::signInCancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not the 60-second poll

    // A token stopped before the call must end the wait as well, although no stop request arrives
    // during it.
    std::stop_source early;
    early.request_stop();
    // A new signal, so that the cancelled state checked at the end can come from this call alone.
    VaelLoopbackCancelSignal fresh;
    EXPECT_THROW(VaelLoopbackHTTP::awaitCallback(listener_.fd.get(), kState, 180, fresh, early.get_token()),
                 VaelCreditsError);
    EXPECT_TRUE(fresh.isCancelled());
}

TEST_F(CreditsLoopbackConcurrent, CancelWithoutAPipeIsSeenWhenThePollWakes) {
    // Closed before the loop starts, so the loop has no descriptor to poll for the cancel.
    signal_.close();
    ASSERT_EQ(signal_.readFD(), -1);
    // The short timeout limits how long the poll can sleep unwoken.
    startLoop(3);
    // Serving, so the cancel comes while the loop polls, with nothing to wake it early.
    EXPECT_EQ(roundTrip(listener_.port, requestFor("GET /robots.txt HTTP/1.1")).substr(0, 12), "HTTP/1.1 204");
    signal_.cancel();
    // Cancelled, not timed out: once the loop wakes, the cancel has to count ahead of a deadline
    // that may have passed by then.
    EXPECT_EQ(failure().errorCase(), VaelCreditsError::Case::signInCancelled);
}
