// Servers that stop answering: each test server of its own (OpenSSH, ProFTPD, the S3 test server),
// frozen with SIGSTOP while a provider works with it. Its connections stay open and silent, as
// those of a hung server or a dead link do.

#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "testsupport/PrivateService.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Server { sshd, proftpd, s3 };

std::string serverName(Server server) {
    switch (server) {
    case Server::sshd: return "Sshd";
    case Server::proftpd: return "Proftpd";
    case Server::s3: return "S3";
    }
    return "Unknown";
}

// The answer time-out these tests give the providers: short, so that they wait little, and still
// far above what a loaded machine takes to answer.
constexpr int answerSeconds = 3;

BeamError beamErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const BeamError& e) {
        return e;
    }
    ADD_FAILURE() << "the call succeeded";
    return BeamError::cancelled();
}

// The channels of this test's providers that are open: one ssh of ours each, its control socket
// under this test's runtime folder.
std::size_t openChannels(const fs::path& runtime) {
    std::size_t count = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state, parent;
        if (!(fields >> state >> parent) || parent != self || state == "Z") continue;
        std::ifstream cmdline(it->path() / "cmdline");
        const std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (words.find(runtime.string()) != std::string::npos) ++count;
    }
    return count;
}

class SilentServer : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        switch (GetParam()) {
        case Server::sshd: service_ = std::make_unique<test::PrivateService>("sshd", "VAEL_TEST_SSHD_PID"); break;
        case Server::proftpd:
            service_ = std::make_unique<test::PrivateService>("proftpd", "VAEL_TEST_PROFTPD_PID");
            break;
        case Server::s3: service_ = std::make_unique<test::PrivateService>("s3rver", "VAEL_TEST_S3_PID"); break;
        }
        if (!service_->running()) {
            if (test::servicesRequired()) FAIL() << service_->why();
            GTEST_SKIP() << service_->why();
        }
    }

    // A new provider on the server, as the next run would make.
    std::unique_ptr<BeamStorageProvider> provider(int seconds = answerSeconds) const {
        const auto var = [&](const std::string& name) { return *service_->variable(name); };
        if (GetParam() == Server::s3) {
            ConnectionProfile p;
            p.id = Uuid::random();
            p.name = "Bucket";
            p.kind = ConnectionProtocolKind::s3Compatible;
            p.endpointURL = var("VAEL_TEST_S3_ENDPOINT");
            p.bucket = var("VAEL_TEST_S3_BUCKET");
            p.accessKeyID = var("VAEL_TEST_S3_ACCESS_KEY");
            p.region = "us-east-1";
            p.usePathStyleAddressing = true;
            return std::make_unique<S3R2StorageProvider>(
                p, var("VAEL_TEST_S3_SECRET_KEY"),
                std::make_shared<HttpSession>(HttpSession::Options(std::chrono::seconds(seconds))));
        }
        const std::string prefix = GetParam() == Server::sshd ? "VAEL_TEST_SSHD" : "VAEL_TEST_PROFTPD";
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "Test server";
        p.kind = ConnectionProtocolKind::sftp;
        p.host = "127.0.0.1";
        p.port = std::stoll(var(prefix + "_PORT"));
        p.username = var(prefix + "_USER");
        p.sftpAuthMethod = SFTPAuthMethod::sshKey;
        p.privateKeyPath = var(prefix + "_KEY");
        const test::ScopedEnv timeout("VAEL_REMOTE_ANSWER_TIMEOUT", std::to_string(seconds));
        return std::make_unique<SFTPStorageProvider>(
            p, std::nullopt,
            std::vector<std::string>{"-F", "/dev/null", "-o", "UserKnownHostsFile=" + var(prefix + "_KNOWN_HOSTS")});
    }

    std::string root() const {
        if (GetParam() == Server::s3) return "/silent-" + id_;
        const std::string prefix = GetParam() == Server::sshd ? "VAEL_TEST_SSHD" : "VAEL_TEST_PROFTPD";
        return *service_->variable(prefix + "_ROOT") + "/silent-" + id_;
    }

    static void expectNoAnswer(const BeamError& e, int seconds = answerSeconds) {
        EXPECT_EQ(e.kind(), BeamError::Kind::noAnswer) << e.what();
        EXPECT_EQ(std::string(e.what()), "No answer from 127.0.0.1 for " + std::to_string(seconds) +
                                             " s \u2014 check that the server is running, then try again.");
    }

    // Opens channels of `sharing` (they open only as calls overlap), four if it can, and says how
    // many are open. Each call also stores a one-byte file named 0 to 3 under root().
    std::size_t startChannels(BeamStorageProvider& sharing) const {
        std::size_t channels = 0;
        for (int round = 0; round < 50 && channels < 4; ++round) {
            std::latch start(4);
            std::vector<std::jthread> calls;
            for (int i = 0; i < 4; ++i)
                calls.emplace_back([&, i] {
                    start.arrive_and_wait();
                    sharing.uploadBytes(toBytes("x"), root() + "/" + std::to_string(i));
                });
            calls.clear();
            channels = openChannels(local_.path());
        }
        return channels;
    }

    // Waits (up to a minute) for an upload to a name under root() starting with `prefix` to be
    // under way: an upload goes to a temporary name beside the final one, and that holds data.
    bool uploadUnderWay(const std::string& prefix) const {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (fs::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.starts_with(prefix) && name.find(".part-") != std::string::npos &&
                    fs::file_size(it->path(), ec) > 0)
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::unique_ptr<test::PrivateService> service_;
    const std::string id_ = Uuid::random().string();
    test::TempDir local_{"vael-silent"};
    test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", local_.path().string()};
    // What the providers remember of a server's channels stays with the test.
    test::ScopedEnv data_{"XDG_DATA_HOME", (local_.path() / "data").string()};
};

// A server frozen while the provider's connection is up: the next call waits out the answer
// time-out and fails with it, the calls right after it fail at once with the same sentence, and
// once the server answers again the next run's provider gets what was stored.
TEST_P(SilentServer, ACallToAFrozenServerEndsAfterTheAnswerTimeOut) {
    const auto first = provider();
    first->createDirectory(root());
    first->uploadBytes(toBytes("stored before"), root() + "/before.txt");
    ASSERT_EQ(first->downloadBytes(root() + "/before.txt", 100), toBytes("stored before"));

    service_->freeze();
    auto started = std::chrono::steady_clock::now();
    expectNoAnswer(beamErrorOf([&] { first->downloadBytes(root() + "/before.txt", 100); }));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::seconds(answerSeconds));
    EXPECT_LT(waited, 60s);  // a retry on a fresh connection is silent too; nothing waits longer

    started = std::chrono::steady_clock::now();
    expectNoAnswer(beamErrorOf([&] { first->listDirectory(root()); }));
    expectNoAnswer(beamErrorOf([&] { first->uploadBytes(toBytes("after"), root() + "/after.txt"); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(answerSeconds));

    service_->thaw();
    EXPECT_EQ(provider()->downloadBytes(root() + "/before.txt", 100), toBytes("stored before"));
}

// Frozen while a large upload is on its way: the upload fails with the time-out instead of
// waiting for ever, and leaves nothing under the final name.
TEST_P(SilentServer, AnUploadOnItsWayWhenTheServerFreezesEnds) {
    if (GetParam() == Server::s3) GTEST_SKIP() << "the test server shows an object only once it has all of it";
    const auto uploader = provider();
    uploader->createDirectory(root());
    const Bytes data(96 * 1024 * 1024, 0x5a);
    std::optional<BeamError> failure;
    std::jthread upload([&] { failure = beamErrorOf([&] { uploader->uploadBytes(data, root() + "/big.bin"); }); });
    ASSERT_TRUE(uploadUnderWay("big.bin"));
    service_->freeze();
    const auto frozenAt = std::chrono::steady_clock::now();
    upload.join();
    EXPECT_LT(std::chrono::steady_clock::now() - frozenAt, 60s);
    ASSERT_TRUE(failure);
    expectNoAnswer(*failure);
    service_->thaw();
    EXPECT_FALSE(fs::exists(root() + "/big.bin"));
}

// An answer time-out longer than a new connection may take: a call that waited it out on one of
// several channels gives up their connection, and it and the calls that waited beside it try once
// more on a new one, which the frozen server leaves silent too; every call tells the longer
// silence, not the last, shorter wait.
TEST_P(SilentServer, TheSentenceTellsTheLongestSilence) {
    if (GetParam() != Server::sshd) GTEST_SKIP() << "only the test OpenSSH server keeps several channels open";
    constexpr int seconds = 20;
    const auto sharing = provider(seconds);
    sharing->createDirectory(root());
    // Each call after the freeze must find a channel of its own already started: a channel that
    // waits for its start gives the connection up as stalled long before the answer time-out.
    const std::size_t channels = startChannels(*sharing);
    ASSERT_GE(channels, 2u);
    service_->freeze();
    const auto started = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> calls;
        for (std::size_t i = 0; i < channels; ++i)
            calls.emplace_back([&, i] {
                expectNoAnswer(beamErrorOf([&] { sharing->downloadBytes(root() + "/" + std::to_string(i), 100); }),
                               seconds);
            });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 90s);
    service_->thaw();
}

// Frozen for longer than a new connection waits for the server's greeting and for less than the
// answer time-out, while uploads write on several channels: the connection is given up as
// stalled at once, the uploads try new connections until the server answers again, and end
// well; a server that was itself silent teaches nothing of its channels.
TEST_P(SilentServer, AFreezeShorterThanTheAnswerTimeOutIsWaitedOut) {
    if (GetParam() != Server::sshd) GTEST_SKIP() << "only the test OpenSSH server keeps several channels open";
    const auto sharing = provider(60);
    int notes = 0;
    dynamic_cast<SFTPStorageProvider&>(*sharing).setChannelNoteHandler([&](const std::string&) { ++notes; });
    sharing->createDirectory(root());
    const std::size_t channels = startChannels(*sharing);
    ASSERT_GE(channels, 2u);
    const Bytes data(64 * 1024 * 1024, 0x5a);
    std::vector<std::optional<BeamError>> failures(channels);
    {
        std::vector<std::jthread> uploads;
        for (std::size_t i = 0; i < channels; ++i)
            uploads.emplace_back([&, i] {
                try {
                    sharing->uploadBytes(data, root() + "/big-" + std::to_string(i));
                } catch (const BeamError& e) {
                    failures[i] = e;
                }
            });
        ASSERT_TRUE(uploadUnderWay("big-"));
        service_->freeze();
        // Held frozen past a first new connection's wait for the greeting.
        std::this_thread::sleep_for(remoteConnectTimeout + 5s);
        service_->thaw();
    }
    for (std::size_t i = 0; i < channels; ++i) {
        EXPECT_FALSE(failures[i]) << failures[i]->what();
        std::error_code ec;
        EXPECT_EQ(fs::file_size(root() + "/big-" + std::to_string(i), ec), data.size());
    }
    EXPECT_EQ(notes, 0);
    EXPECT_EQ(dynamic_cast<SFTPStorageProvider&>(*provider()).channelBound(), SFTPStorageProvider::sessionsPerConnection);
}

INSTANTIATE_TEST_SUITE_P(Servers, SilentServer, ::testing::Values(Server::sshd, Server::proftpd, Server::s3),
                         [](const auto& info) { return serverName(info.param); });

}  // namespace
}  // namespace vael
