// The LAN server against what a hostile web page, a PIN guesser or a slow client sends, through
// the real server on loopback; each case checks what must still hold afterwards.
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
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

TEST_F(LANHostilePeerTest, AWrongPINFloodFromManyAddressesSparesPairedPeers) {
    ManualClock clock;
    auto o = options();
    o.clock = &clock;
    startServer(true, "1234", o);
    const auto shares = [&](int peer, const std::string& pin) {
        return send(request("GET /api/v1/shares HTTP/1.1", {host(), "X-VaelBeam-PIN: " + pin}),
                    "127.0.0." + std::to_string(peer));
    };
    ASSERT_EQ(shares(1, "1234").status, 200);  // the owner's device pairs first

    // Five wrong PINs from each of six addresses: none is locked out on its own, but together
    // they reach the limit for the whole network.
    for (int peer = 2; peer <= 7; ++peer)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(shares(peer, "0000").status, 401) << peer;

    clock.advance(100s);
    for (const int peer : {8, 2}) {
        const auto locked = shares(peer, "1234");
        EXPECT_EQ(locked.status, 429) << peer;
        EXPECT_EQ(locked.header("retry-after"), "500") << peer;
        EXPECT_EQ(json(locked), (Json{{"error", "Too many wrong PINs"}, {"retryAfter", 500}})) << peer;
    }
    EXPECT_EQ(shares(1, "1234").status, 200);  // paired before the flood: still served
    EXPECT_EQ(shares(9, "").status, 401);      // no PIN at all is no guess, and says so

    clock.advance(500s);
    EXPECT_EQ(shares(8, "1234").status, 200);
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
