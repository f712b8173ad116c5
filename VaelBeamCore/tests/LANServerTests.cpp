#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <system_error>

using namespace vael;
using test::HttpReply;
using test::RawConnection;
namespace fs = std::filesystem;

namespace {

class LANServerTest : public test::LANServerFixture {
protected:
    HttpReply get(const std::string& target, const std::vector<std::string>& headers = {}) {
        return test::exchange(port_, request("GET " + target + " HTTP/1.1", headers));
    }
};

Json bodyJSON(const HttpReply& reply) { return Json::parse(reply.body); }

}  // namespace

TEST_F(LANServerTest, StartBindsAtOnceAndStopReleasesThePort) {
    startServer();
    EXPECT_NE(port_, 0);
    EXPECT_EQ(server_->activePort(), port_);
    EXPECT_TRUE(server_->isRunning());
    const auto id = server_->deviceID();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);

    const auto info = bodyJSON(get("/api/v1/info"));
    EXPECT_EQ(info, (Json{{"id", id}, {"deviceName", "Desk"}, {"platform", "Linux"}, {"port", port_},
                          {"requiresPIN", false}, {"protocolVersion", 1}}));

    // Another server cannot take the port while this one holds it.
    LANBeamServer other("Other", downloads_, false, "", options());
    EXPECT_THROW(other.start(port_, false, {}), std::system_error);
    EXPECT_FALSE(other.isRunning());
    EXPECT_EQ(other.activePort(), 0);

    server_->stop();
    EXPECT_FALSE(server_->isRunning());
    EXPECT_EQ(server_->activePort(), 0);
    EXPECT_THROW(RawConnection{port_}, std::runtime_error);
    server_->stop();

    // The same port again, the same identity.
    EXPECT_EQ(server_->start(port_, false, callbacks()), port_);
    EXPECT_EQ(bodyJSON(get("/api/v1/info"))["id"], id);
}

TEST_F(LANServerTest, RoutesAndThePINCheck) {
    startServer(true, "1234");
    struct Case {
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1", 200},
        {"GET /index.html", 200},
        {"get /api/v1/info", 200},
        {"GET /api/v1/%69nfo HTTP/1.1", 200},
        // Unknown routes are answered before the PIN is looked at.
        {"GET /api/v1/info/ HTTP/1.1", 404},
        {"GET /nowhere HTTP/1.1", 404},
        {"GET /api/v1/shares HTTP/1.1", 401},
        {"GET /nowhere HTTP/1.1\r\nX-VaelBeam-PIN: 1234", 404},
        {"PUT /api/v1/upload HTTP/1.1\r\nX-VaelBeam-PIN: 1234", 404},
        {"GET /API/v1/clipboard HTTP/1.1\r\nX-VaelBeam-PIN: 1234", 404},
        {"get /api/v1/clipboard\r\nx-vaelbeam-pin: 1234", 200},
        {"GET /api/v1/clipboard?pin=1234 HTTP/1.1", 200},
        {"GET /api/v1/clipboard?pin=1234 HTTP/1.1\r\nX-VaelBeam-PIN: 9999", 401},
        {"GET /api/v1/clipboard?pin=9999 HTTP/1.1\r\nX-VaelBeam-PIN: 1234", 200},
        {"GET /api/v1/clipboard HTTP/1.1\r\nX-VaelBeam-PIN: 9999\r\nX-VAELBEAM-PIN: 1234", 200},
        {"GET /api/v1/clipboard HTTP/1.1\r\nX-VaelBeam-PIN: 1234\r\nx-vaelbeam-pin: 9999", 401},
        {"GET /api/v1/%63lipboard HTTP/1.1\r\nX-VaelBeam-PIN: 1234", 200},
    };
    for (const auto& c : cases) {
        const auto reply = test::exchange(port_, c.request + "\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << c.request;
        EXPECT_EQ(reply.header("connection"), "close") << c.request;
        EXPECT_EQ(reply.header("cache-control"), "no-store") << c.request;
        EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size())) << c.request;
        // No page elsewhere may frame a reply, nor a browser take one for another type.
        EXPECT_EQ(reply.header("x-frame-options"), "DENY") << c.request;
        EXPECT_EQ(reply.header("content-security-policy"), "frame-ancestors 'none'") << c.request;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << c.request;
        EXPECT_EQ(reply.header("referrer-policy"), "no-referrer") << c.request;
    }
    const auto page = get("/");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("id=\"pin\""), std::string::npos);
    const auto refused = get("/api/v1/shares");
    EXPECT_EQ(refused.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(bodyJSON(refused), (Json{{"error", "Invalid PIN"}}));
    EXPECT_EQ(bodyJSON(get("/elsewhere", {"X-VaelBeam-PIN: 1234"})), (Json{{"error", "Endpoint not found"}}));
}

TEST_F(LANServerTest, ConfigurationChangesReachTheNextRequest) {
    startServer();
    EXPECT_EQ(get("/api/v1/shares").status, 200);
    server_->updateConfiguration("Büro & Co", downloads_, true, "4321");
    EXPECT_EQ(get("/api/v1/shares").status, 401);
    EXPECT_EQ(get("/api/v1/shares", {"X-VaelBeam-PIN: 4321"}).status, 200);
    const auto info = bodyJSON(get("/api/v1/info"));
    EXPECT_EQ(info["deviceName"], "Büro & Co");
    EXPECT_EQ(info["requiresPIN"], true);
    EXPECT_NE(get("/").body.find("VaelBeam LAN &middot; Büro &amp; Co"), std::string::npos);
}

TEST_F(LANServerTest, ARequiredButEmptyPINRefusesEveryGuardedRoute) {
    startServer(true, "");
    EXPECT_TRUE(logged("A LAN PIN is required but empty"));
    for (const auto* pin : {"", "0000"}) {
        EXPECT_EQ(get("/api/v1/clipboard", {std::string("X-VaelBeam-PIN: ") + pin}).status, 401) << pin;
        EXPECT_EQ(get("/api/v1/clipboard?pin=").status, 401);
    }
    EXPECT_EQ(get("/api/v1/info").status, 200);
}

// An address's own wrong PINs make it wait, and so do the service's wrong PINs from every address
// together; each wait grows with the wrong PINs, and the peer is told the longer of the two.
TEST_F(LANServerTest, WrongPINsMakeTheirAddressAndTheServiceWaitLongerEachTime) {
    ManualClock clock;
    auto o = options();
    o.clock = &clock;
    startServer(true, "1234", o);
    const auto clipboard = [&](const char* pin) {
        return get("/api/v1/clipboard", {std::string("X-VaelBeam-PIN: ") + pin});
    };
    const auto waitsFor = [&](const char* pin, const std::string& seconds) {
        const auto reply = clipboard(pin);
        EXPECT_EQ(reply.status, 429);
        EXPECT_EQ(reply.header("retry-after"), seconds);
        EXPECT_EQ(bodyJSON(reply), (Json{{"error", "Too many wrong PINs"}, {"retryAfter", std::stoi(seconds)}}));
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(clipboard("0000").status, 401);
    EXPECT_EQ(clipboard("1234").status, 200);  // five failures are free, and a success forgets them

    // The address's sixth failure makes it wait 30 s; the service's eleventh makes every address
    // that has not shown the PIN wait a minute. Even the right PIN is not looked at meanwhile.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(clipboard("0000").status, 401);
    EXPECT_TRUE(logged("refusing its PINs for 30 s"));
    waitsFor("1234", "30");
    clock.advance(std::chrono::seconds(30));
    waitsFor("1234", "30");
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(clipboard("0000").status, 401);
    EXPECT_TRUE(logged("refusing its PINs for 60 s"));
    clock.advance(std::chrono::seconds(60));
    waitsFor("1234", "60");
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(clipboard("1234").status, 200);
    EXPECT_EQ(bodyJSON(clipboard("0000")), (Json{{"error", "Invalid PIN"}}));
}

TEST_F(LANServerTest, HeadLimitsAndMalformedRequests) {
    startServer();
    // 70,000 bytes without the blank line.
    const auto tooLarge = test::exchange(port_, "GET / HTTP/1.1\r\nX-Fill: " + std::string(70000, 'a'));
    EXPECT_EQ(tooLarge.status, 431);
    EXPECT_EQ(bodyJSON(tooLarge), (Json{{"error", "Header too large"}}));
    EXPECT_EQ(tooLarge.raw.substr(0, 45), "HTTP/1.1 431 Request Header Fields Too Large\r");

    // A request line of one word, and a peer that leaves before its head ends: no reply at all.
    EXPECT_EQ(test::exchange(port_, "GET\r\n\r\n").raw, "");
    RawConnection leaving(port_);
    leaving.send("GET / HTTP/1.1\r\nHost: x\r\n");
    leaving.finishSending();
    EXPECT_EQ(leaving.readAll(), "");

    // A large head that does end is served.
    EXPECT_EQ(test::exchange(port_, request("GET /api/v1/info HTTP/1.1", {"X-Fill: " + std::string(60000, 'b')})).status, 200);

    // Two requests on one connection: one reply, then the connection closes.
    const auto pipelined = test::exchange(port_, request("GET /api/v1/info") + request("GET /api/v1/info"));
    EXPECT_EQ(pipelined.status, 200);
    EXPECT_EQ(pipelined.body.find("HTTP/1.1"), std::string::npos);
}

TEST_F(LANServerTest, ASilentPeerIsDroppedAfterTheHeadTimeLimit) {
    auto o = options();
    o.headTimeout = std::chrono::milliseconds(200);
    startServer(false, "", o);
    RawConnection silent(port_);
    silent.send("GET / HTTP/1.1\r\n");
    EXPECT_EQ(silent.readAll(), "");  // the server closes it; no reply
    EXPECT_EQ(get("/api/v1/info").status, 200);
}

TEST_F(LANServerTest, AReplySentBeforeTheBodyIsReadStillReachesThePeer) {
    startServer(true, "1234");
    // The server refuses the PIN without reading the 4 MiB body; closing with those bytes unread
    // would reset the connection and could destroy the 401 on its way.
    RawConnection peer(port_);
    const std::string body(4 << 20, 'x');
    peer.send(upload(body, {"X-VaelBeam-PIN: 0000"}));
    const auto reply = peer.reply();
    EXPECT_FALSE(peer.reset());
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(bodyJSON(reply), (Json{{"error", "Invalid PIN"}}));
}

TEST_F(LANServerTest, DestroyingTheServerEndsWaitingConnections) {
    startServer();
    RawConnection waiting(port_);
    waiting.send(upload(std::string(1000, 'x'), {"X-VaelBeam-Filename: w.bin"}).substr(0, 200));
    server_.reset();
    EXPECT_EQ(waiting.readAll(), "");
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{});
}
