#include "VaelBeamCore/LAN/LANBeamClient.hpp"
#include "VaelBeamCore/LAN/LANPeerDiscovery.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Net/HttpSession.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

using namespace vael;
using platform::DnsSdFoundService;
namespace fs = std::filesystem;

namespace {

using TxtRecord = std::vector<std::pair<std::string, std::string>>;

// Every list the observer received, for waiting on an outcome instead of on time.
class PeerLog {
public:
    PeerLog() = default;
    // Keeps only the peers `keep` accepts: other tests may announce servers on the same daemon.
    explicit PeerLog(std::function<bool(const LANPeerInfo&)> keep) : keep_(std::move(keep)) {}

    LANPeerDiscovery::Observer observer() {
        return [this](const std::vector<LANPeerInfo>& peers) {
            std::lock_guard guard(lock_);
            auto& kept = lists_.emplace_back();
            for (const auto& peer : peers)
                if (!keep_ || keep_(peer)) kept.push_back(peer);
            changed_.notify_all();
        };
    }
    // The first list received (now or later) that satisfies `wanted`; nullopt after 30 s.
    template <class Predicate>
    std::optional<std::vector<LANPeerInfo>> waitFor(Predicate wanted) {
        std::unique_lock guard(lock_);
        std::optional<std::vector<LANPeerInfo>> found;
        changed_.wait_for(guard, std::chrono::seconds(30), [&] {
            for (; checked_ < lists_.size(); ++checked_)
                if (wanted(lists_[checked_])) {
                    found = lists_[checked_++];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<std::vector<LANPeerInfo>> lists() const {
        std::lock_guard guard(lock_);
        return lists_;
    }

private:
    std::function<bool(const LANPeerInfo&)> keep_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<LANPeerInfo>> lists_;
    std::size_t checked_ = 0;
};

std::vector<std::string> deviceNames(const std::vector<LANPeerInfo>& peers) {
    std::vector<std::string> names;
    for (const auto& peer : peers) names.push_back(peer.deviceName);
    return names;
}

auto withSize(std::size_t n) {
    return [n](const std::vector<LANPeerInfo>& peers) { return peers.size() == n; };
}

// A TCP port on 127.0.0.1 that either accepts connections (listening; the kernel completes them
// without an accept) or refuses them (bound, never listening, so the port stays taken).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && ::listen(fd_, 64) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback port";
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// A DNS-SD layer the test drives: each browse's report is kept, and ending a browse is counted.
class FakeDnsSd {
public:
    platform::DnsSdBrowser browser() {
        return [this](const std::string& type, const std::string& domain, platform::DnsSdBrowseReport report) {
            std::lock_guard guard(lock_);
            browsed_.emplace_back(type, domain);
            reports_.push_back(std::move(report));
            return std::make_unique<Browse>(*this);
        };
    }
    // Reports `services` through the browse numbered `browse` (0 for the first one started).
    void announce(std::size_t browse, const std::vector<DnsSdFoundService>& services) {
        platform::DnsSdBrowseReport report;
        {
            std::lock_guard guard(lock_);
            report = reports_.at(browse);
        }
        report(services);
    }
    std::vector<std::pair<std::string, std::string>> browsed() const {
        std::lock_guard guard(lock_);
        return browsed_;
    }
    int ended() const {
        std::lock_guard guard(lock_);
        return ended_;
    }

private:
    struct Browse final : platform::DnsSdBrowse {
        explicit Browse(FakeDnsSd& owner) : owner(owner) {}
        ~Browse() override {
            std::lock_guard guard(owner.lock_);
            ++owner.ended_;
        }
        FakeDnsSd& owner;
    };

    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> browsed_;
    std::vector<platform::DnsSdBrowseReport> reports_;
    int ended_ = 0;
};

DnsSdFoundService service(std::string name, std::uint16_t port, std::optional<TxtRecord> txt = std::nullopt,
                          std::string address = "127.0.0.1") {
    return {std::move(name), "_vaelbeam._tcp", "local", std::move(address), 1, port, std::move(txt)};
}

class LANPeerDiscoveryFake : public ::testing::Test {
protected:
    LANPeerDiscoveryOptions options() {
        LANPeerDiscoveryOptions o;
        o.browser = dns_.browser();
        return o;
    }

    FakeDnsSd dns_;
    PeerLog log_;
    LoopbackPort open_{true};
    LoopbackPort refusing_{false};
};

}  // namespace

TEST_F(LANPeerDiscoveryFake, ReadsEachAdvertisementAndRecordsOnlyPeersThatAnswer) {
    LANPeerDiscovery discovery(options());
    discovery.start("My Desk", log_.observer(), "me");
    ASSERT_EQ(dns_.browsed(), (std::vector<std::pair<std::string, std::string>>{{"_vaelbeam._tcp", "local."}}));

    const auto port = open_.port();
    dns_.announce(0, {
                         // No TXT record: the name is the id and the platform the service's own.
                         service("beta", port),
                         // Keys in any case; "pin=1" alone asks for a PIN.
                         service("Alpha", port, TxtRecord{{"ID", "a-1"}, {"Platform", "macOS"}, {"pin", "1"}}),
                         service("alpha", port, TxtRecord{{"id", "a-2"}, {"pin", "0"}}),
                         // A zone is no part of the host.
                         service("gamma", port, TxtRecord{{"id", "g"}}, "127.0.0.1%1"),
                         service("My Desk", port,
                                 TxtRecord{{"id", "me"}}),  // this machine
                                                            // This machine again, renamed after a clash on the network.
                         service("My Desk (2)", port, TxtRecord{{"id", "me"}}),
                         service("silent", refusing_.port(), TxtRecord{{"id", "s"}}),
                     });
    const auto peers = log_.waitFor(withSize(4));
    ASSERT_TRUE(peers);
    // Code-point order: upper case first.
    EXPECT_EQ(*peers, (std::vector<LANPeerInfo>{
                          {"a-1", "Alpha", "macOS", "127.0.0.1", port, "", true, false},
                          {"a-2", "alpha", "Linux", "127.0.0.1", port, "", false, false},
                          {"beta", "beta", "Linux", "127.0.0.1", port, "", false, false},
                          {"g", "gamma", "Linux", "127.0.0.1", port, "", false, false},
                      }));
    // Every list handed over is sorted, and neither this machine nor the peer that refused shows.
    for (const auto& list : log_.lists()) {
        auto names = deviceNames(list);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        for (const auto& name : names) EXPECT_TRUE(!name.starts_with("My Desk") && name != "silent") << name;
    }

    // The next update without "beta" drops it; one id under two names is one peer.
    dns_.announce(0, {service("Alpha", port, TxtRecord{{"id", "a-1"}}), service("Alpha #2", port, TxtRecord{{"id", "a-1"}})});
    const auto after = log_.waitFor([](const auto& list) { return list.size() == 1; });
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0].id, "a-1");
    EXPECT_TRUE((*after)[0].deviceName.starts_with("Alpha"));
}

TEST_F(LANPeerDiscoveryFake, StopEndsTheBrowseAndLateResultsOfAnEarlierBrowseAreDropped) {
    LANPeerDiscovery discovery(options());
    discovery.start("Me", log_.observer());
    dns_.announce(0, {service("first", open_.port())});
    ASSERT_TRUE(log_.waitFor(withSize(1)));

    discovery.stop();
    EXPECT_EQ(dns_.ended(), 1);
    const auto callsAtStop = log_.lists().size();
    dns_.announce(0, {service("late", open_.port())});  // the ended browse still reports

    discovery.start("Me", log_.observer());
    EXPECT_EQ(dns_.ended(), 1);
    dns_.announce(0, {service("late again", open_.port())});
    dns_.announce(1, {service("second", open_.port())});
    const auto peers = log_.waitFor(withSize(1));
    ASSERT_TRUE(peers);
    EXPECT_EQ(deviceNames(*peers), (std::vector<std::string>{"second"}));
    // Nothing of the first browse came after stop(): the new browse starts with no peers.
    const auto lists = log_.lists();
    for (std::size_t i = callsAtStop; i < lists.size(); ++i)
        for (const auto& name : deviceNames(lists[i])) EXPECT_EQ(name, "second");

    // An observer may stop discovery from its own call.
    LANPeerDiscovery other(options());
    PeerLog stopped;
    other.start("Me", [&](const std::vector<LANPeerInfo>& peers) {
        if (!peers.empty()) other.stop();
        stopped.observer()(peers);
    });
    dns_.announce(2, {service("x", open_.port())});
    ASSERT_TRUE(stopped.waitFor(withSize(1)));
    EXPECT_EQ(dns_.ended(), 2);
}

TEST_F(LANPeerDiscoveryFake, DestroyingTheDiscoveryEndsTheBrowseAndAPendingConnection) {
    {
        LANPeerDiscoveryOptions o = options();
        o.connectTimeout = std::chrono::hours(1);
        LANPeerDiscovery discovery(o);
        discovery.start("Me", log_.observer());
        // 192.0.2.0/24 is reserved for documentation: a connection there never completes.
        dns_.announce(0, {service("far", 9, std::nullopt, "192.0.2.1")});
        ASSERT_TRUE(log_.waitFor(withSize(0)));
    }
    EXPECT_EQ(dns_.ended(), 1);
    for (const auto& list : log_.lists()) EXPECT_TRUE(list.empty());
}

// Discovery against the test Avahi daemon: servers of this process announce themselves there.
class LANPeerDiscoveryAvahi : public test::LANServerFixture {
protected:
    struct Advertised {
        std::unique_ptr<LANBeamServer> server;
        std::uint16_t port = 0;
        LANBeamServer* operator->() const { return server.get(); }
    };
    Advertised advertisedServer(const std::string& name, bool requirePIN, std::filesystem::path downloads) {
        auto server = std::make_unique<LANBeamServer>(name, std::move(downloads), requirePIN, "1357", options());
        const auto port = server->start(0, true, callbacks());
        return {std::move(server), port};
    }
    // The servers this test announces; tests running beside it may announce others.
    static bool ours(const LANPeerInfo& peer) {
        return peer.deviceName == "Studio Mac" || peer.deviceName == "Attic box" || peer.deviceName == "Late arrival";
    }
};

TEST_F(LANPeerDiscoveryAvahi, FindsTheServersOnTheNetworkAndSendsToOne) {
    VAEL_REQUIRE_SERVICE(bus, "VAEL_TEST_AVAHI_BUS");
    test::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus);
    auto studio = advertisedServer("Studio Mac", true, dir_ / "studio");
    auto attic = advertisedServer("Attic box", false, downloads_);
    auto self = advertisedServer("This desk", false, dir_ / "self");

    PeerLog log(ours);
    LANPeerDiscovery discovery;
    discovery.start("This desk", log.observer());
    const auto peers = log.waitFor(withSize(2));
    ASSERT_TRUE(peers) << "discovery did not find both servers";
    EXPECT_EQ(*peers, (std::vector<LANPeerInfo>{
                          {attic->deviceID(), "Attic box", "Linux", "127.0.0.1", attic.port, "", false, false},
                          {studio->deviceID(), "Studio Mac", "Linux", "127.0.0.1", studio.port, "", true, false},
                      }));

    // End to end: the client reaches the peer as discovery found it.
    LANBeamClient client(std::make_shared<HttpSession>());
    const auto probed = client.probePeer((*peers)[0].host, (*peers)[0].port);
    EXPECT_EQ(probed.id, attic->deviceID());
    const auto sent = client.sendFile(file("hello.txt", "found you"), (*peers)[0], "This desk", std::nullopt);
    EXPECT_EQ(sent.sha256Hex, VaelChecksum::sha256Hex(std::string("found you")));
    EXPECT_EQ(test::readTextFile(downloads_ / "hello.txt"), "found you");

    // A server that stops leaves the list.
    studio.server.reset();
    const auto shrunk = log.waitFor(withSize(1));
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(deviceNames(*shrunk), (std::vector<std::string>{"Attic box"}));

    // After stop() nothing is reported: a second discovery sees a new server come and the first
    // one go, and by then the stopped one has received nothing.
    discovery.stop();
    const auto callsAtStop = log.lists().size();
    PeerLog witnessLog(ours);
    LANPeerDiscovery witness;
    witness.start("This desk", witnessLog.observer());
    ASSERT_TRUE(witnessLog.waitFor(withSize(1)));
    auto late = advertisedServer("Late arrival", false, dir_ / "late");
    ASSERT_TRUE(witnessLog.waitFor(withSize(2)));
    attic.server.reset();
    ASSERT_TRUE(witnessLog.waitFor([](const auto& list) { return deviceNames(list) == std::vector<std::string>{"Late arrival"}; }));
    EXPECT_EQ(log.lists().size(), callsAtStop);
}

// Across a real link: the test service joins two network namespaces with a veth pair, each with
// its own Avahi daemon. A server announces itself in one and discovery runs in the other, each in
// a process of its own started in its namespace: libdbus reads the system bus address once per
// process, so neither side may share a process with another test that already used a bus.
namespace {

constexpr const char* linkServerRole = "VAEL_LINK_SERVER_ROLE";
constexpr const char* linkClientRole = "VAEL_LINK_CLIENT_ROLE";

// This test program, in the network namespace `ns`, running only the test `name`.
VaelProcessRequest inNamespace(const std::string& ns, const std::string& name,
                               std::map<std::string, std::string> environment) {
    VaelProcessRequest request;
    request.executable = "/usr/bin/ip";
    request.arguments = {"netns",
                         "exec",
                         ns,
                         fs::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=LANPeerDiscoveryLink." + name,
                         "--gtest_also_run_disabled_tests"};
    request.environment = std::move(environment);
    return request;
}

}  // namespace

// The server side, run only by the test below in the other namespace.
TEST(LANPeerDiscoveryLink, DISABLED_ServerSide) {
    const char* downloads = std::getenv(linkServerRole);
    if (!downloads) GTEST_SKIP() << "started by LANPeerDiscoveryLink.FindsAServerAcrossTheLink";
    LANBeamServerOptions options;
    options.listenAddress = std::getenv("VAEL_TEST_LINK_SERVER_ADDRESS");
    LANBeamServer server("Across the link", downloads, false, "", options);
    const auto port = server.start(0, true, {});
    std::cout << "LINK-SERVER " << port << " " << server.deviceID() << std::endl;
    ::pause();  // until the test ends this process
}

// The discovery side, likewise: prints the peers it found and sends a file to the first.
TEST(LANPeerDiscoveryLink, DISABLED_ClientSide) {
    const char* folder = std::getenv(linkClientRole);
    if (!folder) GTEST_SKIP() << "started by LANPeerDiscoveryLink.FindsAServerAcrossTheLink";
    PeerLog log;
    LANPeerDiscovery discovery;
    discovery.start("This desk", log.observer());
    const auto peers = log.waitFor(withSize(1));
    ASSERT_TRUE(peers) << "nothing found across the link";
    std::cout << "LINK-PEERS " << Json(*peers).dump() << std::endl;
    test::writeTextFile(fs::path(folder) / "over-the-link.txt", "crossed");
    LANBeamClient(std::make_shared<HttpSession>())
        .sendFile(fs::path(folder) / "over-the-link.txt", (*peers)[0], "This desk", std::nullopt);
}

TEST(LANPeerDiscoveryLink, FindsAServerAcrossTheLink) {
    VAEL_REQUIRE_SERVICE(serverNs, "VAEL_TEST_LINK_SERVER_NS");
    VAEL_REQUIRE_SERVICE(serverBus, "VAEL_TEST_LINK_SERVER_BUS");
    VAEL_REQUIRE_SERVICE(serverAddress, "VAEL_TEST_LINK_SERVER_ADDRESS");
    VAEL_REQUIRE_SERVICE(clientNs, "VAEL_TEST_LINK_CLIENT_NS");
    VAEL_REQUIRE_SERVICE(clientBus, "VAEL_TEST_LINK_CLIENT_BUS");
    test::TempDir dir;

    // The server process, until its line arrives.
    std::mutex lock;
    std::condition_variable announced;
    std::string output;
    std::optional<std::pair<std::uint16_t, std::string>> server;
    bool ended = false;
    auto stopServer = std::make_shared<VaelProcessCancellation>();
    std::jthread serverProcess([&] {
        auto request =
            inNamespace(serverNs, "DISABLED_ServerSide",
                        {{"DBUS_SYSTEM_BUS_ADDRESS", serverBus}, {linkServerRole, (dir / "received").string()}});
        request.cancellation = stopServer;
        request.onOutput = [&](std::string_view chunk) {
            std::lock_guard guard(lock);
            output += chunk;
            std::uint16_t port = 0;
            char id[64] = {};
            if (const auto at = output.find("LINK-SERVER "); at != std::string::npos && !server &&
                std::sscanf(output.c_str() + at, "LINK-SERVER %hu %63s", &port, id) == 2) {
                server.emplace(port, id);
                announced.notify_all();
            }
        };
        try {
            VaelProcessRunner::run(request);
        } catch (const VaelProcessError&) {
        }
        std::lock_guard guard(lock);
        ended = true;
        announced.notify_all();
    });
    struct EndServer {
        std::shared_ptr<VaelProcessCancellation> cancellation;
        ~EndServer() { cancellation->cancel(); }
    } endServer{stopServer};
    {
        std::unique_lock guard(lock);
        announced.wait_for(guard, std::chrono::seconds(60), [&] { return server.has_value() || ended; });
        ASSERT_TRUE(server) << "the server did not start:\n" << output;
    }

    // Discovery and the client, on the other side of the link.
    fs::create_directories(dir / "outbox");
    auto request = inNamespace(clientNs, "DISABLED_ClientSide",
                               {{"DBUS_SYSTEM_BUS_ADDRESS", clientBus}, {linkClientRole, (dir / "outbox").string()}});
    request.captureFullStdout = true;
    const auto client = VaelProcessRunner::run(request);
    const auto stdoutText = client.stdoutString();
    ASSERT_EQ(client.exitCode, 0) << stdoutText << client.stderrString();
    const auto line = stdoutText.find("LINK-PEERS ");
    ASSERT_NE(line, std::string::npos) << stdoutText;
    const auto start = line + std::string_view("LINK-PEERS ").size();
    const auto peers =
        Json::parse(stdoutText.substr(start, stdoutText.find('\n', start) - start)).get<std::vector<LANPeerInfo>>();
    EXPECT_EQ(peers, (std::vector<LANPeerInfo>{{server->second, "Across the link", "Linux", serverAddress,
                                                server->first, "", false, false}}));
    EXPECT_EQ(test::readTextFile(dir / "received/over-the-link.txt"), "crossed");
}
