#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

using namespace vael;
using platform::DnsSdEvent;

namespace {

// What the advertisements of a test reported, for waiting on an outcome instead of on time.
class AdvertisementEvents {
public:
    platform::DnsSdPublisher publisher() {
        return [this](const platform::DnsSdService& service, platform::DnsSdReport report) {
            return platform::publishThroughAvahi(service, [this, report](DnsSdEvent event, const std::string& detail) {
                report(event, detail);
                std::lock_guard guard(lock_);
                events_.emplace_back(event, detail);
                changed_.notify_all();
            });
        };
    }
    // The detail of the first event of one of `kinds` not waited for before.
    std::optional<std::string> waitFor(std::initializer_list<DnsSdEvent> kinds) {
        std::unique_lock guard(lock_);
        std::optional<std::string> found;
        changed_.wait_for(guard, std::chrono::seconds(30), [&] {
            for (; seen_ < events_.size(); ++seen_)
                for (auto kind : kinds)
                    if (events_[seen_].first == kind) {
                        found = events_[seen_++].second;
                        return true;
                    }
            return false;
        });
        return found;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<DnsSdEvent, std::string>> events_;
    std::size_t seen_ = 0;
};

struct BrowsedService {
    std::string name, address, port, txt;
};

// avahi-browse writes "\DDD" for bytes outside plain letters and digits.
std::string unescapeBrowseName(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The services of our type, through the test daemon; `resolve` adds address, port and TXT.
// avahi-browse never ends a run in which a service vanishes while it is being resolved, and the
// tests beside this one announce and withdraw on the same daemon, so each run has a deadline and
// a run cut off is done again.
std::vector<BrowsedService> browse(bool resolve = true) {
    const std::string mode = resolve ? "-rpt" : "-pt";
    for (int attempt = 0;; ++attempt) {
        const auto result = VaelProcessRunner::run(
            "/usr/bin/timeout", {"-k", "5", "20", "/usr/bin/avahi-browse", mode, std::string(LANBeamServer::bonjourServiceType)});
        if (result.exitCode != 0 && attempt < 4) continue;
        std::vector<BrowsedService> services;
        std::istringstream lines(result.stdoutString());
        const std::string kind = resolve ? "=;" : "+;";
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(kind)) continue;
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (int i = 0; i < (resolve ? 9 : 4); ++i) {
                const auto end = line.find(';', start);
                fields.push_back(line.substr(start, end - start));
                start = end + 1;
            }
            if (resolve)
                services.push_back({unescapeBrowseName(fields[3]), fields[7], fields[8], line.substr(start)});
            else
                services.push_back({unescapeBrowseName(fields[3]), {}, {}, {}});
        }
        return services;
    }
}

class LANAdvertisementTest : public test::LANServerFixture {
protected:
    std::unique_ptr<LANBeamServer> advertisedServer(const std::string& name, bool requirePIN) {
        auto o = options();
        o.publisher = events_.publisher();
        return std::make_unique<LANBeamServer>(name, downloads_, requirePIN, "1234", o);
    }
    AdvertisementEvents events_;
};

}  // namespace

TEST_F(LANAdvertisementTest, AnnouncesTheServiceWithItsTXTRecord) {
    VAEL_REQUIRE_SERVICE(bus, "VAEL_TEST_AVAHI_BUS");
    test::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus);
    auto server = advertisedServer("Desk of Ana", true);
    const auto port = server->start(0, true, {});
    ASSERT_EQ(events_.waitFor({DnsSdEvent::established}), "Desk of Ana");
    EXPECT_TRUE(logged("LAN service announced as \"Desk of Ana\""));

    const auto services = browse();
    const auto ours = std::find_if(services.begin(), services.end(), [](const auto& s) { return s.name == "Desk of Ana"; });
    ASSERT_NE(ours, services.end());
    EXPECT_EQ(ours->address, "127.0.0.1");
    EXPECT_EQ(ours->port, std::to_string(port));
    for (const auto& entry : {"\"id=" + server->deviceID() + "\"", std::string("\"name=Desk of Ana\""),
                              std::string("\"platform=Linux\""), std::string("\"pin=1\""), std::string("\"v=1\"")})
        EXPECT_NE(ours->txt.find(entry), std::string::npos) << entry << " in " << ours->txt;
}

TEST_F(LANAdvertisementTest, ATakenNameIsAnsweredWithTheAlternativeAndLongNamesAreCut) {
    VAEL_REQUIRE_SERVICE(bus, "VAEL_TEST_AVAHI_BUS");
    test::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus);
    auto first = advertisedServer("Studio", false);
    first->start(0, true, {});
    ASSERT_EQ(events_.waitFor({DnsSdEvent::established}), "Studio");
    auto second = advertisedServer("Studio", false);
    second->start(0, true, {});
    ASSERT_EQ(events_.waitFor({DnsSdEvent::established}), "Studio #2");
    EXPECT_TRUE(logged("announcing as \"Studio #2\""));

    // 70 bytes of two-byte letters: the label keeps 31 whole letters.
    std::string longName;
    for (int i = 0; i < 35; ++i) longName += "\xC3\xB6";
    auto third = advertisedServer(longName, false);
    third->start(0, true, {});
    ASSERT_EQ(events_.waitFor({DnsSdEvent::established}), longName.substr(0, 62));

    // Only this test's names: tests beside it announce on the same daemon.
    std::vector<std::string> names;
    for (const auto& service : browse(false))
        if (service.name == "Studio" || service.name == "Studio #2" || service.name.starts_with("\xC3\xB6"))
            names.push_back(service.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Studio", "Studio #2", longName.substr(0, 62)}));
}

TEST_F(LANAdvertisementTest, WithoutADaemonTheServerStillStartsAndSaysSo) {
    // libdbus reads the system bus address once per process, so this runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
            auto server = advertisedServer("Lonely", false);
            const auto port = server->start(0, true, {});
            const bool served = test::exchange(port, request("GET /api/v1/info")).status == 200;
            const bool told = events_.waitFor({DnsSdEvent::waiting, DnsSdEvent::failed}).has_value();
            std::exit(served && told && logged("LAN service not announced") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
