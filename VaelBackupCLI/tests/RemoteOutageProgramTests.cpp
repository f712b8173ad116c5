// Remote vaults whose server goes silent in the middle of a run, and runs killed while they work
// with one: through the built program, on test servers of the tests' own (OpenSSH, ProFTPD and
// the S3 test server), frozen with SIGSTOP as a hung server or a dead link leaves its
// connections: open, and silent.

#include "CLIProgramRunner.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "testsupport/PrivateService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

using namespace vael;
using namespace vael::test;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that do not compress or repeat, the same for the same seed.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = char(random());
    return out;
}

std::size_t filesBelow(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        count += it->is_regular_file(ec) ? 1 : 0;
    return count;
}

// Waits for a started program to end, at most `patience`; its exit status, or -1 when it was
// still running (it is then killed).
int awaitExit(pid_t pid, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
}

enum class Server { sshd, proftpd, s3 };

std::string serverName(Server server) {
    switch (server) {
    case Server::sshd: return "Sshd";
    case Server::proftpd: return "Proftpd";
    case Server::s3: return "S3";
    }
    return "Unknown";
}

class RemoteOutage : public CLIProgram {
protected:
    bool secretStoreUp() {
        if (serviceVariable("VAEL_TEST_KEYRING")) return true;
        if (servicesRequired()) ADD_FAILURE() << "the test secret store is not running";
        return false;
    }
    void TearDown() override {
        if (stored_) store().deleteAllSecrets(planID_);
    }

    BackupConfigStore store() const { return BackupConfigStore(home_ / ".local/share/VaelBackup"); }

    void savePlan(const BackupDestinationConfig& destination, const std::optional<std::string>& secret,
                  std::int64_t maxBandwidthMBps = 0) {
        BackupPlan plan;
        plan.id = planID_;
        plan.name = "Docs";
        plan.sourcePaths = {source_.string()};
        plan.destination = destination;
        plan.encryptionEnabled = true;
        plan.maxBandwidthMBps = maxBandwidthMBps;
        store().savePlans({plan});
        stored_ = true;
        store().saveVaultPassphrase("remote passphrase", planID_);
        if (secret) store().saveRemoteSecret(*secret, planID_);
    }

    // Each test has a plan of its own: the secret store is shared by every test running at once.
    const Uuid planID_ = Uuid::random();
    bool stored_ = false;
    fs::path source_ = dir_ / "src";
};

class FrozenServer : public RemoteOutage, public ::testing::WithParamInterface<Server> {};

}  // namespace

// The server freezes in the middle of a backup and, later, of a restore: each ends within the
// answer time-out (a few seconds here) with the sentence that says so, and once the server answers
// again the next run completes and the next restore gives back every file.
TEST_P(FrozenServer, ARunEndsWithNoAnswerAndTheNextOneCompletes) {
    if (!secretStoreUp()) return;
    std::unique_ptr<PrivateService> service;
    switch (GetParam()) {
    case Server::sshd: service = std::make_unique<PrivateService>("sshd", "VAEL_TEST_SSHD_PID"); break;
    case Server::proftpd: service = std::make_unique<PrivateService>("proftpd", "VAEL_TEST_PROFTPD_PID"); break;
    case Server::s3: service = std::make_unique<PrivateService>("s3rver", "VAEL_TEST_S3_PID"); break;
    }
    if (!service->running()) {
        if (servicesRequired()) FAIL() << service->why();
        GTEST_SKIP() << service->why();
    }
    const auto var = [&](const std::string& name) { return *service->variable(name); };
    BackupDestinationConfig d;
    std::optional<std::string> secret;
    fs::path chunks;  // where the server keeps the vault's chunks
    if (GetParam() == Server::s3) {
        d.kind = BackupDestinationKind::s3Compatible;
        d.endpointURL = var("VAEL_TEST_S3_ENDPOINT");
        d.bucket = var("VAEL_TEST_S3_BUCKET");
        d.accessKeyID = var("VAEL_TEST_S3_ACCESS_KEY");
        d.region = "us-east-1";
        d.usePathStyleAddressing = true;
        d.remotePath = "vault";
        secret = var("VAEL_TEST_S3_SECRET_KEY");
        chunks = fs::path(var("VAEL_TEST_S3_DATA_DIR")) / d.bucket / "vault/chunks";
    } else {
        const std::string prefix = GetParam() == Server::sshd ? "VAEL_TEST_SSHD" : "VAEL_TEST_PROFTPD";
        d.kind = BackupDestinationKind::sftp;
        d.remoteHost = "127.0.0.1";
        d.remotePort = std::stoll(var(prefix + "_PORT"));
        d.remoteUsername = var(prefix + "_USER");
        d.remotePrivateKeyPath = var(prefix + "_KEY");
        d.remotePath = var(prefix + "_ROOT") + "/vault";
        chunks = fs::path(d.remotePath) / "chunks";
    }
    // More than the restore reads ahead (32 MiB): the restore still has chunks to ask for when
    // its first file lands.
    for (int i = 0; i < 96; ++i)
        writeTextFile(source_ / ("part-" + std::to_string(i) + ".bin"), noise(500'000, std::uint32_t(i)));
    const fs::path runtime = dir_ / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    extraEnvironment_ = {"VAEL_REMOTE_ANSWER_TIMEOUT=5", "XDG_RUNTIME_DIR=" + runtime.string()};
    const std::string noAnswer = "No answer from 127.0.0.1 for 5 s \u2014 check that the server is running, then try again.";

    // Starts `arguments`, freezes the server once `underWay` says the work is in the middle,
    // and expects the run to end on its own with the sentence.
    const auto frozenRun = [&](const std::vector<std::string>& arguments, const std::function<bool()>& underWay) {
        RunningProgram running = start(arguments);
        ::close(running.stdoutFd);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!underWay() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        service->freeze();
        const auto frozenAt = std::chrono::steady_clock::now();
        const int status = awaitExit(running.pid, 120s);
        const auto took = std::chrono::steady_clock::now() - frozenAt;
        service->thaw();
        EXPECT_EQ(status, 1) << "the run ended before the server froze, or never ended";
        EXPECT_THAT(readTextFile(dir_ / "stderr"), HasSubstr(noAnswer + "\n"));
        // Two silences at most (a fresh connection is silent too), and room for a loaded machine.
        EXPECT_LT(took, 60s);
        // Every private folder of the run went with it.
        EXPECT_TRUE(fs::is_empty(runtime));
    };

    // About a dozen seconds of uploading at 2 MB/s: the server freezes once the first chunk is in.
    savePlan(d, secret, 2);
    frozenRun({"run"}, [&] { return filesBelow(chunks) > 0; });

    savePlan(d, secret);
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ Snapshot "));

    const fs::path frozenTarget = dir_ / "frozen-restore";
    fs::create_directories(frozenTarget);
    frozenRun({"restore", "--to", frozenTarget.string()}, [&] { return filesBelow(frozenTarget) > 0; });

    const fs::path target = dir_ / "restored";
    r = run({"restore", "--to", target.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 96; ++i) {
        const std::string name = "part-" + std::to_string(i) + ".bin";
        EXPECT_TRUE(readTextFile(target / "src" / name) == readTextFile(source_ / name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenServer, ::testing::Values(Server::sshd, Server::proftpd, Server::s3),
                         [](const auto& info) { return serverName(info.param); });

// A run killed while it works with an SFTP server leaves its private folder behind; the next run
// removes it, and only what is stale and this user's: a folder a living process holds, one just
// made, one of another name or holding a folder of its own stays.
TEST_F(RemoteOutage, TheNextRunRemovesWhatAKilledRunLeftBehind) {
    if (!secretStoreUp()) return;
    const auto port = serviceVariable("VAEL_TEST_SSHD_PORT");
    if (!port) {
        if (servicesRequired()) FAIL() << "the test OpenSSH server is not running";
        GTEST_SKIP() << "the test OpenSSH server is not running";
    }
    BackupDestinationConfig d;
    d.kind = BackupDestinationKind::sftp;
    d.remoteHost = "127.0.0.1";
    d.remotePort = std::stoll(*port);
    d.remoteUsername = *serviceVariable("VAEL_TEST_SSHD_USER");
    d.remotePrivateKeyPath = *serviceVariable("VAEL_TEST_SSHD_KEY");
    d.remotePath = *serviceVariable("VAEL_TEST_SSHD_ROOT") + "/vault-" + Uuid::random().string();
    for (int i = 0; i < 8; ++i)
        writeTextFile(source_ / ("part-" + std::to_string(i) + ".bin"), noise(1'000'000, std::uint32_t(i)));
    const fs::path runtime = dir_ / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    extraEnvironment_ = {"XDG_RUNTIME_DIR=" + runtime.string()};

    // A slow run, killed once its connection to the server is up: its ssh has put the socket of
    // the shared connection in the run's folder.
    savePlan(d, std::nullopt, 1);
    RunningProgram running = start({"run"});
    ::close(running.stdoutFd);
    const auto connected = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(runtime, ec), end; !ec && it != end; it.increment(ec))
            if (fs::exists(it->path() / "s", ec)) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ::kill(running.pid, SIGKILL);
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(runtime)) left.push_back(entry.path());
    ASSERT_FALSE(left.empty());

    // What else lies there. An hour old, unless it is the one just made.
    const auto folderNamed = [&](const std::string& name) {
        fs::create_directory(runtime / name);
        return runtime / name;
    };
    const fs::path held = folderNamed("vaelbeam-" + Uuid::random().string());
    const fs::path fresh = folderNamed("vaelbeam-" + Uuid::random().string());
    const fs::path otherName = folderNamed("vaelbeam-helper");
    const fs::path nested = folderNamed("vaelbeam-" + Uuid::random().string());
    fs::create_directory(nested / "inner");
    const int holder = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    const auto backdate = [](const fs::path& path) {
        const timespec anHourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {anHourAgo, anHourAgo};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    for (const auto& path : left) backdate(path);
    for (const auto& path : {held, otherName, nested}) backdate(path);

    savePlan(d, std::nullopt);
    const ProgramResult r = run({"test-connection"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : {held, fresh, otherName, nested}) EXPECT_TRUE(fs::exists(path)) << path;
    ::close(holder);
}
