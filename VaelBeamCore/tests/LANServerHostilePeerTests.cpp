// The LAN server against what a hostile web page, a PIN guesser or a slow client sends, through
// the real server on loopback; each case checks what must still hold afterwards.
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/LAN/LANPinThrottle.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using namespace vael;
using test::HttpReply;
using test::RawConnection;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class LANHostilePeerTest : public test::LANServerFixture {
protected:
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }
    HttpReply send(const std::string& bytes, const std::string& from = "127.0.0.1") {
        return test::exchange(port_, bytes, from);
    }
    static Json json(const HttpReply& reply) { return Json::parse(reply.body, nullptr, false); }

    // Seconds until the server answers `request` from another address.
    double secondsToAnswer(const std::string& request, int expectedStatus) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send(request, "127.0.0.1").status, expectedStatus);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    static std::string thisHostName() {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return name;
    }
};

}  // namespace

TEST_F(LANHostilePeerTest, PagesElsewhereAndForeignHostsChangeNothingAndReadNothing) {
    startServer();
    const std::string secret = "the host's clipboard";
    server_->setLatestOutgoingClipboard(secret);
    test::writeTextFile(dir_ / "shared.txt", "shared body");
    server_->setSharedFiles({{"s", "shared.txt", (dir_ / "shared.txt").string(), 11, "d"}});
    const std::string clip = R"({"text":"from a page elsewhere"})";
    const std::string clipLength = "Content-Length: " + std::to_string(clip.size());
    const std::string evilOrigin = "Origin: http://evil.example";

    struct Case {
        std::string what;
        std::string request;
        int status;
    };
    const std::vector<Case> hostile = {
        // DNS rebinding: the page's own name now points here, and it sends that name.
        {"rebound page", request("GET / HTTP/1.1", {"Host: evil.example:" + std::to_string(port_)}), 421},
        {"rebound info", request("GET /api/v1/info HTTP/1.1", {"Host: evil.example"}), 421},
        {"rebound clipboard read", request("GET /api/v1/clipboard HTTP/1.1", {"Host: 127.0.0.1.evil.example"}), 421},
        {"rebound shares", request("GET /api/v1/shares HTTP/1.1", {"Host: attacker.test:80"}), 421},
        {"rebound upload", upload("x", {"Host: evil.example", "X-VaelBeam-Filename: a.txt"}), 421},
        {"bad port", request("GET /api/v1/clipboard HTTP/1.1", {"Host: 127.0.0.1:99999"}), 421},
        {"unbracketed IPv6", request("GET /api/v1/clipboard HTTP/1.1", {"Host: ::1"}), 421},
        // A page elsewhere, through the user's browser.
        {"cross-site upload", upload("x", {host(), evilOrigin, "X-VaelBeam-Filename: b.txt"}), 403},
        {"opaque origin clipboard",
         request("POST /api/v1/clipboard HTTP/1.1",
                 {host(), "Origin: null", "Content-Type: application/json", clipLength}, clip),
         403},
        {"other port, same host", upload("x", {host(), "Origin: http://127.0.0.1:1", "X-VaelBeam-Filename: c.txt"}),
         403},
        {"cross-site clipboard read", request("GET /api/v1/clipboard HTTP/1.1", {host(), "Sec-Fetch-Site: cross-site"}),
         403},
        {"same-site shares", request("GET /api/v1/shares HTTP/1.1", {host(), "Sec-Fetch-Site: same-site"}), 403},
        {"cross-site download", request("GET /api/v1/download/s HTTP/1.1", {host(), "Sec-Fetch-Site: cross-site"}),
         403},
        // Simple requests, which a browser sends without asking: a form or a no-cors fetch.
        {"no-cors upload", upload("x", {host(), "Content-Type: text/plain"}), 403},
        {"no-cors clipboard",
         request("POST /api/v1/clipboard HTTP/1.1", {host(), "Content-Type: text/plain", clipLength}, clip), 403},
        {"form clipboard",
         request("POST /api/v1/clipboard HTTP/1.1",
                 {host(), "Content-Type: application/x-www-form-urlencoded", clipLength}, clip),
         403},
        // Framing a reader could take either way.
        {"two lengths",
         request("POST /api/v1/upload HTTP/1.1",
                 {host(), "X-VaelBeam-Filename: d.txt", "Content-Length: 3", "Content-Length: 5"}, "abcde"),
         400},
        {"a list of two lengths",
         request("POST /api/v1/upload HTTP/1.1", {host(), "X-VaelBeam-Filename: e.txt", "Content-Length: 5, 3"},
                 "abcde"),
         400},
    };
    for (const auto& c : hostile) {
        const auto reply = send(c.request);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_TRUE(json(reply).contains("error")) << c.what;
        EXPECT_EQ(reply.raw.find(secret), std::string::npos) << c.what;
        EXPECT_EQ(reply.raw.find("shared body"), std::string::npos) << c.what;
        EXPECT_EQ(reply.raw.find("Access-Control-Allow"), std::string::npos) << c.what;
    }
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{});
    EXPECT_TRUE(receivedFiles().empty());
    EXPECT_TRUE(receivedClips().empty());

    // A preflight is never allowed.
    const auto preflight =
        send(request("OPTIONS /api/v1/upload HTTP/1.1", {host(), evilOrigin, "Access-Control-Request-Method: POST",
                                                         "Access-Control-Request-Headers: x-vaelbeam-pin"}));
    EXPECT_EQ(preflight.status, 404);
    EXPECT_EQ(preflight.raw.find("Access-Control-Allow"), std::string::npos);

    // The portal itself, the LAN client and the machine's own names still get through.
    const std::string portalOrigin = "Origin: http://127.0.0.1:" + std::to_string(port_);
    const std::vector<Case> ownPeers = {
        {"portal upload",
         upload("portal", {host(), portalOrigin, "Sec-Fetch-Site: same-origin", "X-VaelBeam-Filename: p.txt"}), 200},
        {"portal clipboard",
         request("POST /api/v1/clipboard HTTP/1.1",
                 {host(), portalOrigin, "Content-Type: application/json; charset=utf-8", clipLength}, clip),
         200},
        {"typed download link", request("GET /api/v1/download/s HTTP/1.1", {host(), "Sec-Fetch-Site: none"}), 200},
        {"portal page by name",
         request("GET / HTTP/1.1", {"Host: " + thisHostName() + ".local:" + std::to_string(port_)}), 200},
        {"host name, final dot", request("GET /api/v1/clipboard HTTP/1.1", {"Host: " + thisHostName() + "."}), 200},
        {"localhost", request("GET /api/v1/shares HTTP/1.1", {"Host: LOCALHOST:" + std::to_string(port_)}), 200},
        {"IPv6 literal", request("GET /api/v1/info HTTP/1.1", {"Host: [::1]:" + std::to_string(port_)}), 200},
        {"client without Origin",
         upload("client", {host(), "Content-Type: application/octet-stream", "X-VaelBeam-Sender: Ana"}), 200},
        {"one length twice",
         request("POST /api/v1/upload HTTP/1.1",
                 {host(), "X-VaelBeam-Filename: twice.txt", "Content-Length: 3", "Content-Length: 3"}, "abc"),
         200},
    };
    for (const auto& c : ownPeers) EXPECT_EQ(send(c.request).status, c.status) << c.what;
    EXPECT_EQ(receivedFiles().size(), 3u);
    EXPECT_EQ(receivedClips().size(), 1u);
}

TEST_F(LANHostilePeerTest, RequestsWithoutAPINNeverLockTheOwnerOut) {
    startServer(true, "1234");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(send(request("GET /api/v1/shares HTTP/1.1", {host()})).status, 401);
        EXPECT_EQ(send(request("GET /api/v1/shares HTTP/1.1", {host(), "X-VaelBeam-PIN:"})).status, 401);
        EXPECT_EQ(send(request("GET /api/v1/clipboard?pin= HTTP/1.1", {host()})).status, 401);
        // What every browser asks for when it opens the page: answered before any PIN check.
        EXPECT_EQ(send(request("GET /favicon.ico HTTP/1.1", {host()})).status, 404);
    }
    EXPECT_EQ(send(request("GET /api/v1/shares HTTP/1.1", {host(), "X-VaelBeam-PIN: 1234"})).status, 200);
    EXPECT_FALSE(logged("Wrong LAN PIN"));
}

TEST_F(LANHostilePeerTest, GuessingThePINFromManyAddressesSpendsItAndLocksNoDeviceOut) {
    ManualClock clock;
    auto o = options();
    o.clock = &clock;
    startServer(true, "4242", o);
    const auto shares = [&](int peer, const std::string& pin) {
        return send(request("GET /api/v1/shares HTTP/1.1", {host(), "X-VaelBeam-PIN: " + pin}),
                    "127.0.0." + std::to_string(peer));
    };
    ASSERT_EQ(shares(1, "4242").status, 200);  // the owner's device, paired before

    // Each address stays within its free failures, so none is held back on its own account; the
    // PIN, though, takes only so many wrong tries in its life, from everywhere together.
    int guess = 0;
    const auto nextGuess = [&] {
        char text[8];
        std::snprintf(text, sizeof text, "%04d", guess++);
        return std::string(text);
    };
    for (int peer = 2; peer <= 3; ++peer)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(shares(peer, nextGuess()).status, 401) << peer;
    // A device the owner pairs in the middle of the flood gets through at once.
    EXPECT_EQ(shares(20, "4242").status, 200);
    for (int peer = 4; peer <= 5; ++peer)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(shares(peer, nextGuess()).status, 401) << peer;

    const auto replaced = pinReplacements();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].wrongTries, LANPinThrottle::wrongTriesPerPIN);
    EXPECT_EQ(replaced[0].addresses, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}));
    const std::string pin = replaced[0].pin;
    EXPECT_EQ(pin.size(), 4u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(pin, "4242");
    EXPECT_TRUE(logged("20 wrong LAN PINs, from 127.0.0.2, 127.0.0.3, 127.0.0.4, 127.0.0.5; the PIN is replaced"));

    // The right guess of the spent PIN comes too late; devices still sending it are told no
    // without counting as guessers, so they spend nothing.
    for (int i = 0; i < 2 * LANPinThrottle::wrongTriesPerPIN; ++i) EXPECT_EQ(shares(6, "4242").status, 401);
    EXPECT_EQ(pinReplacements().size(), 1u);
    // The new PIN opens the service for a device pairing now and for the owner's, and no address
    // is locked out by the flood: not even a guesser's, whose failures were free ones.
    for (const int peer : {21, 1, 6, 2}) EXPECT_EQ(shares(peer, pin).status, 200) << peer;
    EXPECT_EQ(shares(22, "").status, 401);  // no PIN at all is no guess, and says so

    // Guessing on spends the new PIN in its turn.
    for (int peer = 7; peer <= 10; ++peer)
        for (int i = 0; i < 5; ++i) shares(peer, pin == "9999" ? "9998" : "9999");
    ASSERT_EQ(pinReplacements().size(), 2u);
    EXPECT_NE(pinReplacements()[1].pin, pin);
    EXPECT_EQ(shares(23, pinReplacements()[1].pin).status, 200);
}

TEST_F(LANHostilePeerTest, IdleConnectionsOfOneAddressAreCappedAndHoldNobodyElse) {
    auto o = options();
    o.maxConnectionsPerAddress = 4;
    o.workerCount = 1;
    o.quickWorkerCount = 1;
    o.headTimeout = 60s;  // far longer than any answer below may take
    startServer(false, "", o);

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawConnection>(port_, "127.0.0.2"));
    for (int i = 0; i < 3; ++i) {
        RawConnection extra(port_, "127.0.0.2");
        EXPECT_TRUE(extra.closedUnansweredWithin(10s)) << i;
    }
    EXPECT_LT(secondsToAnswer(request("GET /api/v1/info HTTP/1.1", {host()}), 200), 10);
    EXPECT_LT(secondsToAnswer(request("GET / HTTP/1.1", {host()}), 200), 10);

    // Closing them gives the address its places back.
    idle.clear();
    int status = 0;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         status != 200 && std::chrono::steady_clock::now() < until;)
        status = send(request("GET /api/v1/info HTTP/1.1", {host()}), "127.0.0.2").status;
    EXPECT_EQ(status, 200);
}

TEST_F(LANHostilePeerTest, IdleConnectionsFromManyAddressesMakeRoomForANewPeer) {
    auto o = options();
    o.maxOpenConnections = 8;
    o.maxConnectionsPerAddress = 2;
    o.headTimeout = 60s;
    startServer(false, "", o);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int peer = 2; peer <= 9; ++peer)
        for (int i = 0; i < 2; ++i)
            idle.push_back(std::make_unique<RawConnection>(port_, "127.0.0." + std::to_string(peer)));
    EXPECT_LT(secondsToAnswer(request("GET /api/v1/info HTTP/1.1", {host()}), 200), 10);
    // The oldest idle ones made room.
    EXPECT_TRUE(idle.front()->closedUnansweredWithin(10s));
}

TEST_F(LANHostilePeerTest, TricklingUploadsHoldNoCheapRouteAndAreGivenUp) {
    auto o = options();
    o.workerCount = 1;
    o.quickWorkerCount = 1;
    o.minimumBodyBytesPerSecond = 10000;
    o.bodyRateWindow = 300ms;
    startServer(false, "", o);

    std::atomic<bool> answered{false};
    RawConnection trickler(port_, "127.0.0.2");
    trickler.send(
        request("POST /api/v1/upload HTTP/1.1", {host(), "Content-Length: 100000", "X-VaelBeam-Filename: slow.bin"}));
    std::thread dripping([&] {
        while (!answered && trickler.send("x")) std::this_thread::sleep_for(20ms);
    });
    const auto reply = trickler.reply();
    answered = true;
    dripping.join();
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(json(reply)["error"].get<std::string>().starts_with("Incomplete upload")) << reply.body;
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{});

    // The one transfer worker is free again.
    EXPECT_EQ(send(upload("quick", {host(), "X-VaelBeam-Filename: quick.txt"})).status, 200);
}

TEST_F(LANHostilePeerTest, CheapRoutesAreAnsweredWhileEveryTransferWorkerIsBusy) {
    auto o = options();
    o.workerCount = 2;
    o.quickWorkerCount = 1;
    o.minimumBodyBytesPerSecond = 1;
    o.bodyRateWindow = 60s;  // the uploads below hold their workers for the whole test
    startServer(false, "", o);
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (int i = 0; i < 2; ++i) {
        uploads.push_back(std::make_unique<RawConnection>(port_, "127.0.0." + std::to_string(2 + i)));
        uploads.back()->send(request("POST /api/v1/upload HTTP/1.1",
                                     {host(), "Content-Length: 1000", "X-VaelBeam-Filename: held.bin"}, "started"));
    }
    for (const auto* target : {"/api/v1/info", "/", "/api/v1/shares", "/api/v1/clipboard"})
        EXPECT_LT(secondsToAnswer(request(std::string("GET ") + target + " HTTP/1.1", {host()}), 200), 10) << target;

    // Peers that leave mid-upload free their workers and leave nothing behind.
    for (auto& held : uploads) {
        held->finishSending();
        EXPECT_EQ(held->reply().status, 400);
    }
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{});
}

// Sixteen uploads sending just above the minimum rate hold every transfer worker and 48 more
// come to wait for one: what the uploads may not hold is refused at once instead of waiting, and
// with idle connections taking what is left of the 64 places, the page, the information route
// and the PIN check are still answered.
TEST_F(LANHostilePeerTest, SlowUploadsAndACrowdLeaveThePortalAnswered) {
    auto o = options();
    o.minimumBodyBytesPerSecond = 1;
    o.bodyRateWindow = 300s;      // the uploads below keep up with it for the whole test
    o.workerWaitTimeout = 300s;   // and nothing that waits for a worker is given up meanwhile
    startServer(true, "2468", o);
    ASSERT_EQ(o.maxOpenConnections, 64u);
    ASSERT_EQ(o.workerCount, 16u);
    const auto uploadFrom = [&](const std::string& address) {
        auto peer = std::make_unique<RawConnection>(port_, address);
        peer->send(request("POST /api/v1/upload HTTP/1.1",
                           {host(), "X-VaelBeam-PIN: 2468", "X-VaelBeam-Filename: slow.bin", "Content-Length: 100000"},
                           "first bytes"));
        return peer;
    };
    std::vector<std::unique_ptr<RawConnection>> slow, waiting, idle;
    for (int i = 0; i < 16; ++i) slow.push_back(uploadFrom("127.0.1." + std::to_string(2 + i / 8)));
    ASSERT_TRUE(uploadsUnderWay(16));
    for (int i = 0; i < 48; ++i) waiting.push_back(uploadFrom("127.0.2." + std::to_string(2 + i / 8)));

    // Running and waiting, transfers hold 48 places at most: 64 less the 16 kept for the rest.
    std::size_t refused = 0;
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         refused < 16 && std::chrono::steady_clock::now() < until;) {
        for (auto& peer : waiting) {
            if (!peer || !peer->readableWithin(0ms)) continue;
            const auto reply = peer->reply();
            EXPECT_EQ(reply.status, 503) << reply.raw;
            EXPECT_EQ(reply.header("retry-after"), "5");
            peer.reset();
            ++refused;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(refused, 16u);

    // Idle connections take the places left, and more.
    for (int i = 0; i < 24; ++i) idle.push_back(std::make_unique<RawConnection>(port_, "127.0.3." + std::to_string(2 + i / 8)));
    const std::vector<std::pair<std::string, std::string>> portal = {
        {"/", ""}, {"/api/v1/info", ""}, {"/api/v1/shares", "X-VaelBeam-PIN: 2468"}};
    for (const auto& [target, pin] : portal) {
        std::vector<std::string> headers{host()};
        if (!pin.empty()) headers.push_back(pin);
        EXPECT_EQ(send(request("GET " + target + " HTTP/1.1", headers)).status, 200) << target;
    }
    // Nothing of the held uploads was stored.
    for (auto& peer : slow) peer->finishSending();
    for (auto& peer : slow) EXPECT_EQ(peer->reply().status, 400);
}

// Each attack on the transfer workers, and what must hold afterwards.
TEST_F(LANHostilePeerTest, TransferWorkersAreSharedAndNeverHeldForGood) {
    const auto slowUpload = [&](const std::string& address) {
        auto peer = std::make_unique<RawConnection>(port_, address);
        peer->send(request("POST /api/v1/upload HTTP/1.1",
                           {host(), "X-VaelBeam-Filename: slow.bin", "Content-Length: 1000"}, "begun"));
        return peer;
    };
    const std::string content(48 << 20, 'd');  // far more than the sockets' buffers hold
    test::writeTextFile(dir_ / "big.bin", content);
    test::writeTextFile(dir_ / "small.txt", "small");
    struct Case {
        const char* attack;
        std::function<void(LANBeamServerOptions&)> limits;
        std::function<void()> play;
    };
    const std::vector<Case> cases = {
        {"one address asks for more workers than its share",
         [](LANBeamServerOptions& o) {
             o.workerCount = 2;
             o.maxWorkersPerAddress = 1;
             o.minimumBodyBytesPerSecond = 1;
             o.bodyRateWindow = 300s;
         },
         [&] {
             auto first = slowUpload("127.0.0.2");
             ASSERT_TRUE(uploadsUnderWay(1));
             auto second = slowUpload("127.0.0.2");
             // Another address still finds the worker the first left free.
             EXPECT_EQ(send(upload("fair", {host(), "X-VaelBeam-Filename: fair.txt"}), "127.0.0.3").status, 200);
             EXPECT_FALSE(second->readableWithin(0ms));
             first->finishSending();
             EXPECT_EQ(first->reply().status, 400);
             // Then the address's second upload runs.
             second->finishSending();
             EXPECT_EQ(second->reply().status, 400);
         }},
        {"a request finds no worker in time",
         [](LANBeamServerOptions& o) {
             o.workerCount = 1;
             o.minimumBodyBytesPerSecond = 1;
             o.bodyRateWindow = 300s;
             o.workerWaitTimeout = 1s;
         },
         [&] {
             auto holder = slowUpload("127.0.0.2");
             ASSERT_TRUE(uploadsUnderWay(1));
             const auto start = std::chrono::steady_clock::now();
             const auto refused = send(upload("late", {host(), "X-VaelBeam-Filename: late.txt"}), "127.0.0.3");
             EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
             EXPECT_EQ(refused.status, 503);
             EXPECT_EQ(refused.header("retry-after"), "5");
             EXPECT_EQ(json(refused), (Json{{"error", "Too busy; try again shortly"}, {"retryAfter", 5}}));
             holder->finishSending();
             EXPECT_EQ(holder->reply().status, 400);
         }},
        {"a download read slower than the minimum rate",
         [](LANBeamServerOptions& o) {
             o.workerCount = 1;
             o.minimumBodyBytesPerSecond = 1 << 20;
             o.bodyRateWindow = 500ms;
         },
         [&] {
             server_->setSharedFiles({{"big", "big.bin", (dir_ / "big.bin").string(),
                                       static_cast<std::int64_t>(content.size()), "d"},
                                      {"small", "small.txt", (dir_ / "small.txt").string(), 5, "d"}});
             RawConnection reader(port_, "127.0.0.2");
             reader.send(request("GET /api/v1/download/big HTTP/1.1", {host()}));
             // Reading nothing, the peer is given up: the only worker serves the next one.
             EXPECT_EQ(send(request("GET /api/v1/download/small HTTP/1.1", {host()}), "127.0.0.3").body, "small");
             const auto partial = reader.readAll();
             EXPECT_TRUE(partial.starts_with("HTTP/1.1 200 OK"));
             EXPECT_LT(partial.size(), content.size());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        auto o = options();
        c.limits(o);
        startServer(false, "", o);
        c.play();
    }
}

TEST_F(LANHostilePeerTest, UploadsUnderWayCountAgainstTheFreeSpace) {
    auto o = options();
    // 5 % of the disk stays free: 2,000 bytes are there to take.
    o.volumeCapacity = [](const fs::path&) { return platform::VolumeCapacity{10000, 2500}; };
    startServer(false, "", o);
    RawConnection first(port_);
    first.send(request("POST /api/v1/upload HTTP/1.1",
                       {host(), "X-VaelBeam-Filename: first.bin", "Content-Length: 1500"}, std::string(100, 'a')));
    ASSERT_TRUE(uploadsUnderWay(1));

    // The first upload still has 1,400 bytes to write: 600 are left for the others.
    const struct {
        std::int64_t announced;
        int status;
    } whileFirstRuns[] = {{1500, 507}, {601, 507}, {600, 200}, {0, 200}, {601, 507}};
    for (const auto& c : whileFirstRuns) {
        const auto reply = send(upload(std::string(static_cast<std::size_t>(c.announced), 'b'),
                                       {host(), "X-VaelBeam-Filename: next.bin"}));
        EXPECT_EQ(reply.status, c.status) << c.announced << " " << reply.body;
    }
    first.send(std::string(1400, 'a'));
    EXPECT_EQ(first.reply().status, 200);
    // Written, its bytes are the file system's to count (here: nobody's, the disk is made up).
    EXPECT_EQ(send(upload(std::string(1500, 'c'), {host(), "X-VaelBeam-Filename: after.bin"})).status, 200);
}

TEST_F(LANHostilePeerTest, AnUploadLargerThanTheFreeSpaceIsRefusedBeforeAByteIsWritten) {
    struct Case {
        std::int64_t total, available, announced;
        int status;
    };
    constexpr std::int64_t GiB = std::int64_t{1} << 30;
    const std::vector<Case> cases = {
        {1000, 600, 550, 200},                                          // 5 % of a small disk stays free
        {1000, 600, 551, 507}, {100 * GiB, 3 * GiB, 2 * GiB + 1, 507},  // at most 1 GiB is kept on a large one
        {1000, 10, 11, 507},   {1000, 10, 0, 200},                      // an empty file always fits
    };
    for (const auto& c : cases) {
        auto o = options();
        o.volumeCapacity = [&c](const fs::path&) { return platform::VolumeCapacity{c.total, c.available}; };
        startServer(false, "", o);
        // Only the head: a refusal must not wait for the body.
        RawConnection peer(port_);
        peer.send(request("POST /api/v1/upload HTTP/1.1",
                          {host(), "X-VaelBeam-Filename: big.bin", "Content-Length: " + std::to_string(c.announced)}));
        if (c.status == 200) peer.send(std::string(static_cast<std::size_t>(c.announced), 'b'));
        const auto reply = peer.reply();
        EXPECT_EQ(reply.status, c.status) << c.announced << " " << reply.body;
        if (c.status == 507) {
            EXPECT_TRUE(json(reply)["error"].get<std::string>().starts_with("Not enough free space")) << reply.body;
            EXPECT_EQ(downloadedNames(), std::vector<std::string>{});
        } else {
            fs::remove(downloads_ / "big.bin");
        }
    }
}

TEST_F(LANHostilePeerTest, UnfinishedUploadsOfAKilledServerGoWhenTheServerStarts) {
    fs::create_directories(downloads_);
    const auto temporary = [](const std::string& id) { return "." + id + ".vaelbeam.tmp"; };
    const std::string abandoned = temporary(Uuid::random().string());
    const std::string running = temporary(Uuid::random().string());
    const std::vector<std::string> kept = {running, temporary("not-a-uuid"),
                                           ".photo.jpg-" + Uuid::random().string() + ".vaelbeam.tmp", "photo.jpg"};
    for (const auto& name : kept) test::writeTextFile(downloads_ / name, "x");
    test::writeTextFile(downloads_ / abandoned, "half an upload");
    // Another server's upload in progress holds its lock.
    const platform::UniqueFd inUse(::open((downloads_ / running).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(inUse.get(), LOCK_EX | LOCK_NB), 0);

    startServer();
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(downloadedNames(), expected);
}
