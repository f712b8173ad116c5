// The LAN server against what a hostile web page, a PIN guesser or a slow client sends, through
// the real server on loopback; each case checks what must still hold afterwards.
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/LAN/LANPinThrottle.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <latch>
#include <map>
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
        // A host or a header that depends on which reading of the head one believes.
        {"own host, then another", request("GET /api/v1/clipboard HTTP/1.1", {host(), "Host: evil.example"}), 400},
        {"another host, then own", request("GET /api/v1/clipboard HTTP/1.1", {"Host: evil.example", host()}), 400},
        {"host folded in", request("GET /api/v1/clipboard HTTP/1.1", {"Host: evil.example", "X-Note: a", " " + host()}),
         400},
        {"folded upload",
         upload("x", {host(), "X-VaelBeam-Filename: f.txt", "X-Note: a", "\tX-VaelBeam-Sender: folded"}), 400},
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

// The owner's device pairs, then seven addresses send five wrong PINs each: none is held back on
// its own account, but together they pass the free wrong PINs of the whole service, and from then
// on no PIN of an address that has not shown the right one is even compared for a while. The
// paired device is served all along.
TEST_F(LANHostilePeerTest, AWrongPINFloodFromManyAddressesSparesPairedPeers) {
    ManualClock clock;
    auto o = options();
    o.clock = &clock;
    startServer(true, "4242", o);
    const auto shares = [&](int peer, const std::string& pin) {
        return send(request("GET /api/v1/shares HTTP/1.1", {host(), "X-VaelBeam-PIN: " + pin}),
                    "127.0.0." + std::to_string(peer));
    };
    ASSERT_EQ(shares(1, "4242").status, 200);

    std::map<int, int> statuses;
    int guess = 0;
    for (int peer = 2; peer <= 8; ++peer) {
        for (int i = 0; i < 5; ++i) {
            char pin[8];
            std::snprintf(pin, sizeof pin, "%04d", guess++);
            ++statuses[shares(peer, pin).status];
        }
        EXPECT_EQ(shares(1, "4242").status, 200) << "after the guesses of 127.0.0." << peer;
    }
    const int compared = LANPinThrottle::freeWrongPINs + 1;
    EXPECT_EQ(statuses, (std::map<int, int>{{401, compared}, {429, 35 - compared}}));

    // Throttled is not wrong: the right PIN gets no further, from a guesser or from a device that
    // knows it but has not shown it yet, and each is told how long to wait.
    for (const int peer : {9, 2}) {
        const auto held = shares(peer, "4242");
        EXPECT_EQ(held.status, 429) << peer;
        EXPECT_EQ(held.header("retry-after"), "60") << peer;
        EXPECT_EQ(json(held), (Json{{"error", "Too many wrong PINs"}, {"retryAfter", 60}})) << peer;
    }
    EXPECT_EQ(shares(10, "").status, 401);  // no PIN at all is no guess, and says so

    // The owner is told once, with where the guesses came from and what to do.
    const auto told = pinGuessings();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].wrongPINs, compared);
    EXPECT_EQ(told[0].addresses, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    EXPECT_EQ(told[0].wait, 60s);
    EXPECT_TRUE(
        logged("11 wrong LAN PINs, from 127.0.0.2, 127.0.0.3, 127.0.0.4: someone on the network may be "
               "guessing the PIN. Devices that already use it keep working"));
    EXPECT_TRUE(logged("turn LAN sharing off or choose a longer PIN"));

    // A new PIN starts no new round of guessing. The paired device, still sending the old PIN,
    // is told it is wrong without that counting as a guess, and is let in with the new one.
    server_->updateConfiguration(deviceName_, downloads_, true, "80808080");
    EXPECT_EQ(shares(11, "80808080").status, 429);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shares(1, "4242").status, 401);
    EXPECT_EQ(shares(1, "80808080").status, 200);

    // Once the wait is over a new device pairs, and is spared the next wait.
    clock.advance(60s);
    EXPECT_EQ(shares(11, "80808080").status, 200);
    EXPECT_EQ(shares(12, "0000").status, 401);
    EXPECT_EQ(shares(13, "80808080").status, 429);
    EXPECT_EQ(shares(13, "80808080").header("retry-after"), "120");
    EXPECT_EQ(shares(11, "80808080").status, 200);
    // A paired address gets one guess: a wrong PIN unpairs it.
    EXPECT_EQ(shares(11, "1111").status, 401);
    EXPECT_EQ(shares(11, "80808080").status, 429);
    EXPECT_EQ(shares(1, "80808080").status, 200);
    EXPECT_EQ(pinGuessings().size(), 1u);
}

namespace {

struct Spray {
    int compared = 0;  // wrong PINs that were compared
    int comparedFirstDay = 0;
    int throttled = 0;
    int mostComparedOfABurstAfterAWait = 0;
};

// Guesses in bursts of `burst` at once, each from an address never used before, sitting out every
// wait the server asks for, which is the most guesses a patient guesser can get. Beside each
// burst the paired device `paired` asks with the right PIN, and must be served.
Spray sprayGuesses(std::uint16_t port, ManualClock& clock, const std::function<std::string(int)>& addressOf,
                   const std::string& paired, const std::string& pin, std::chrono::hours span, int burst) {
    const std::string host = addressOf(0).find(':') == std::string::npos ? "127.0.0.1" : "[::1]";
    const auto request = [&](const std::string& guess) {
        return "GET /api/v1/shares HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
               "\r\nX-VaelBeam-PIN: " + guess + "\r\n\r\n";
    };
    Spray spray;
    int next = 1, guess = 0;
    bool waited = false;
    const auto start = clock.steadyNow();
    while (clock.steadyNow() - start < span) {
        std::vector<std::unique_ptr<RawConnection>> peers;
        std::vector<HttpReply> replies(burst + 1);
        for (int i = 0; i < burst; ++i) peers.push_back(std::make_unique<RawConnection>(port, addressOf(next++)));
        peers.push_back(std::make_unique<RawConnection>(port, paired));
        std::latch ready(burst + 1);
        std::vector<std::thread> senders;
        for (int i = 0; i <= burst; ++i) {
            char text[8];
            std::snprintf(text, sizeof text, "%04d", guess++ % 10000);
            const std::string guessed = i == burst ? pin : text == pin ? "----" : text;
            senders.emplace_back([&, i, guessed] {
                ready.arrive_and_wait();
                peers[i]->send(request(guessed));
                replies[i] = peers[i]->reply();
            });
        }
        for (auto& sender : senders) sender.join();

        EXPECT_EQ(replies[burst].status, 200) << "the paired device, after " << spray.compared << " guesses";
        std::chrono::seconds wait{0};
        int compared = 0;
        for (int i = 0; i < burst; ++i) {
            if (replies[i].status == 401) {
                ++compared;
                continue;
            }
            EXPECT_EQ(replies[i].status, 429) << replies[i].raw;
            ++spray.throttled;
            wait = std::max(wait, std::chrono::seconds(std::stoi(replies[i].header("retry-after"))));
        }
        spray.compared += compared;
        if (clock.steadyNow() - start < 24h) spray.comparedFirstDay += compared;
        if (waited) spray.mostComparedOfABurstAfterAWait = std::max(spray.mostComparedOfABurstAfterAWait, compared);
        waited = wait > 0s;
        if (waited) {
            // Nobody who has not shown the PIN gets it compared meanwhile, right as it may be.
            EXPECT_EQ(test::exchange(port, request(pin), addressOf(next++)).status, 429);
            clock.advance(wait);
        }
    }
    return spray;
}

}  // namespace

// A crowd of loopback addresses guesses for a month, eight at once. Ten wrong PINs are free and
// the eleventh is compared at once; then one each after waits of 1, 2, 4 ... 1,024 minutes
// (ten more within the first day), then one a day: 21 in the first day and 51 in thirty days.
TEST_F(LANHostilePeerTest, GuessesSprayedInParallelFromManyAddressesStayWithinTheBudget) {
    ManualClock clock;
    auto o = options();
    o.clock = &clock;
    o.quickWorkerCount = 16;  // every guess of a burst is checked at the same time
    startServer(true, "7319", o);
    ASSERT_EQ(send(request("GET /api/v1/shares HTTP/1.1", {host(), "X-VaelBeam-PIN: 7319"}), "127.0.0.1").status, 200);
    const auto spray = sprayGuesses(
        port_, clock,
        [](int n) {
            return "127." + std::to_string(1 + n / (254 * 256)) + "." + std::to_string(n / 254 % 256) + "." +
                   std::to_string(1 + n % 254);
        },
        "127.0.0.1", "7319", 30 * 24h, 8);
    EXPECT_LE(spray.comparedFirstDay, 21);
    EXPECT_LE(spray.compared, 51);
    EXPECT_GE(spray.compared, 40);  // the waits end: a device pairing later is not shut out for good
    EXPECT_EQ(spray.mostComparedOfABurstAfterAWait, 1);  // guesses at once overran no wait
    EXPECT_EQ(pinGuessings().size(), 1u);
}

// The same from one IPv6 /64, of which any host on a LAN takes as many addresses as it likes. The
// test runs again in a network namespace of its own, where the prefix is routed to the loopback
// interface; where the system lets no one make one, it is skipped.
TEST_F(LANHostilePeerTest, GuessesFromAnIPv6PrefixStayWithinTheBudget) {
    constexpr const char* inNamespace = "VAEL_TEST_LAN_IPV6_NAMESPACE";
    const std::string name = "LANHostilePeerTest.GuessesFromAnIPv6PrefixStayWithinTheBudget";
    if (!std::getenv(inNamespace)) {
        VaelProcessRequest again;
        again.executable = "/usr/bin/unshare";
        again.arguments = {"--user", "--map-root-user", "--net", fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=" + name};
        again.environment = std::map<std::string, std::string>{{inNamespace, "1"}};
        again.captureFullStdout = true;
        const auto result = VaelProcessRunner::run(again);
        const auto output = result.stdoutString() + result.stderrString();
        if (output.find("[ RUN      ] " + name) == std::string::npos)
            GTEST_SKIP() << "no network namespace can be made here: " << output;
        EXPECT_EQ(result.exitCode, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    for (const std::vector<std::string>& step : {std::vector<std::string>{"link", "set", "lo", "up"},
                                                 {"-6", "addr", "add", "fd00:79::1/64", "dev", "lo", "nodad"},
                                                 {"-6", "route", "add", "local", "fd00:79::/64", "dev", "lo"}}) {
        const auto result = VaelProcessRunner::run("/usr/bin/ip", step);
        ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    }
    ManualClock clock;
    auto o = options();
    o.clock = &clock;
    o.listenAddress = "::1";
    o.quickWorkerCount = 16;
    startServer(true, "5150", o);
    const std::string owner = "fd00:79::1";
    ASSERT_EQ(
        send(request("GET /api/v1/shares HTTP/1.1", {"Host: [::1]:" + std::to_string(port_), "X-VaelBeam-PIN: 5150"}),
             owner)
            .status,
        200);
    const auto spray = sprayGuesses(
        port_, clock,
        [](int n) {
            char address[64];
            std::snprintf(address, sizeof address, "fd00:79::%x:%x", n * 7919 % 65536, n);
            return std::string(address);
        },
        owner, "5150", 3 * 24h, 8);
    EXPECT_LE(spray.comparedFirstDay, 21);
    EXPECT_LE(spray.compared, 24);  // and one a day after the first
    EXPECT_EQ(spray.mostComparedOfABurstAfterAWait, 1);
    ASSERT_EQ(pinGuessings().size(), 1u);
    EXPECT_TRUE(pinGuessings()[0].addresses.front().starts_with("fd00:79::")) << pinGuessings()[0].addresses.front();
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
    o.workerWaitTimeout = 300s;   // and nothing that waits for a worker is given up meanwhile,
    o.endSlowestTransferAfter = 300s;  // nor ends one of them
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

// Slow uploads hold every transfer worker, each just above the minimum rate, and come back as
// soon as one is ended. Uploads from another peer still go through, one after the other: each
// waits a moment, ends the slowest transfer and keeps its worker however long it sends, for it
// is never the slowest.
TEST_F(LANHostilePeerTest, ConcurrentSlowTransfersMakeWayForOneThatWaits) {
    auto o = options();
    o.workerCount = 4;
    o.minimumBodyBytesPerSecond = 1;
    o.bodyRateWindow = 300s;  // the slow uploads keep up with it for the whole test
    o.endSlowestTransferAfter = 200ms;
    o.workerWaitTimeout = 3s;  // a normal upload that found no worker would be refused then
    startServer(false, "", o);

    std::atomic<bool> done{false};
    std::atomic<int> ended{0};
    std::vector<std::jthread> slow;
    struct Stop {
        std::atomic<bool>& done;
        ~Stop() { done = true; }
    } stop{done};  // before the threads are joined, however the test ends
    for (int i = 0; i < 4; ++i) {
        slow.emplace_back([&, i] {
            while (!done) {
                RawConnection peer(port_, "127.0.4." + std::to_string(2 + i));
                peer.send(request("POST /api/v1/upload HTTP/1.1",
                                  {host(), "X-VaelBeam-Filename: slow.bin", "Content-Length: 100000"}, "begun"));
                while (!done && !peer.readableWithin(20ms)) peer.send("x");
                if (done) peer.finishSending();
                const auto reply = peer.reply();
                if (reply.status != 503) continue;
                ++ended;
                EXPECT_EQ(reply.header("retry-after"), "5");
            }
        });
    }
    ASSERT_TRUE(uploadsUnderWay(4));

    const std::string content(4 << 20, 'n');
    for (int round = 0; round < 3; ++round) {
        const auto name = "normal-" + std::to_string(round) + ".bin";
        RawConnection normal(port_, "127.0.0.9");
        normal.send(request("POST /api/v1/upload HTTP/1.1", {host(), "X-VaelBeam-Filename: " + name,
                                                             "Content-Length: " + std::to_string(content.size())}));
        // Sent over longer than a transfer must run before it may be ended.
        for (std::size_t at = 0; at < content.size(); at += content.size() / 8) {
            normal.send(std::string_view(content).substr(at, content.size() / 8));
            std::this_thread::sleep_for(50ms);
        }
        const auto reply = normal.reply();
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status == 200) EXPECT_EQ(test::readTextFile(downloads_ / name), content) << name;
    }
    EXPECT_GE(ended.load(), 3);
    done = true;
    for (auto& thread : slow) thread.join();
    EXPECT_TRUE(logged("Ended the slowest LAN transfer, from 127.0.4."));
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
