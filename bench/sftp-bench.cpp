// sftp-bench [--objects N] [--size KB] [--threads T,...]
// sftp-bench --backup [FOLDER] [--rounds N]
//
// The SFTP provider's object traffic against the test sshd (run under scripts/with-services.sh):
// N objects of about `size` KB each (default 5000 of 24 KB, about a vault's chunk) are uploaded
// through temporary names into 256 folders, read back and removed, by T threads at once over
// the provider's channels, for each T given (default 1,8,32). Prints objects/s and MB/s of
// each phase.
//
// With --backup, whole backups of FOLDER (default /usr/share/doc) through the engine into new
// vaults on the test ProFTPD server, N rounds (default 3) of: a first run on its port with the
// default settings, whose memory of servers that need one channel per connection names none; a
// later run there, with the memory the last first run that met a stall left; and a run on its
// port that allows one channel per connection. Prints each run's time and the medians over the
// one-channel run's.

#include "BenchScratch.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fmt/format.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

template <class Work>
double timed(int threads, int objects, Work&& work) {
    std::atomic<int> next{0};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (int i = next++; i < objects; i = next++) work(i);
            });
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A test server of scripts/with-services.sh on this machine, reached with its key.
ConnectionProfile testServerProfile(const std::string& name, const std::string& port, const std::string& user,
                                    const std::string& key) {
    ConnectionProfile profile;
    profile.id = Uuid::random();
    profile.name = name;
    profile.kind = ConnectionProtocolKind::sftp;
    profile.host = "127.0.0.1";
    profile.port = std::stoll(port);
    profile.username = user;
    profile.sftpAuthMethod = SFTPAuthMethod::sshKey;
    profile.privateKeyPath = key;
    return profile;
}

// The backups of --backup: see the top of this file.
int backupRounds(const fs::path& source, int rounds) {
    const auto port = variable("VAEL_TEST_PROFTPD_PORT");
    const auto onePort = variable("VAEL_TEST_PROFTPD_ONE_CHANNEL_PORT");
    const auto user = variable("VAEL_TEST_PROFTPD_USER");
    const auto key = variable("VAEL_TEST_PROFTPD_KEY");
    const auto knownHosts = variable("VAEL_TEST_PROFTPD_KNOWN_HOSTS");
    const auto root = variable("VAEL_TEST_PROFTPD_ROOT");
    if (!port || !onePort || !user || !key || !knownHosts || !root) {
        std::cerr << "sftp-bench: run under scripts/with-services.sh (the test ProFTPD server is not up)\n";
        return 2;
    }
    // The engine keeps what it learns of a plan's files in the user's folders: these are the
    // bench's own, and each run is a plan of its own, so that every run reads every file.
    const bench::TemporaryFolder scratch("sftp-bench-");
    ::setenv("XDG_DATA_HOME", (scratch.path / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch.path / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch.path / "config").c_str(), 1);

    const auto backup = [&](const std::string& serverPort, const fs::path& memory) {
        auto provider = std::make_shared<SFTPStorageProvider>(
            testServerProfile("bench ProFTPD", serverPort, *user, *key), std::nullopt,
            std::vector<std::string>{"-F", "/dev/null", "-o", "UserKnownHostsFile=" + *knownHosts});
        provider->rememberChannelsIn(memory);
        bool learned = false;
        provider->setChannelNoteHandler([&](const std::string&) { learned = true; });
        const std::string vault = *root + "/sftp-bench-" + Uuid::random().string();
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.name = "bench";
        plan.sourcePaths = {source.string()};
        plan.exclusionPresets.clear();
        plan.ransomwareGuardEnabled = false;
        RemoteRepositoryBackend backend(provider, vault);
        const auto start = std::chrono::steady_clock::now();
        BackupEngine().runBackup(plan, backend, std::string("sftp-bench passphrase"), 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::error_code ignored;
        fs::remove_all(vault, ignored);
        // What the server wrote and the removal left dirty goes to disk now, not in the next run.
        ::sync();
        return std::pair(seconds, learned);
    };
    std::vector<double> first, later, one;
    // A later run starts from what the last first run that met a stall kept.
    std::optional<fs::path> kept;
    for (int round = 0; round < rounds; ++round) {
        const fs::path memory = scratch.path / fmt::format("channels-{}.json", round);
        const auto [firstSeconds, learned] = backup(*port, memory);
        if (learned) kept = memory;
        const auto [laterSeconds, learnedAgain] = backup(*port, kept.value_or(memory));
        if (learnedAgain) kept = memory;
        const auto [oneSeconds, unused] = backup(*onePort, scratch.path / "no-memory.json");
        first.push_back(firstSeconds);
        later.push_back(laterSeconds);
        one.push_back(oneSeconds);
        std::cout << fmt::format("round {}: first run {:6.2f} s{}, later run {:6.2f} s{}, one channel {:6.2f} s\n",
                                 round + 1, firstSeconds, learned ? " (stalled, learned one channel)" : "",
                                 laterSeconds, learnedAgain ? " (stalled, learned one channel)" : "", oneSeconds);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::cout << fmt::format("medians: first run {:.2f} s ({:.2f}x one channel), later run {:.2f} s ({:.2f}x), "
                             "one channel {:.2f} s\n",
                             median(first), median(first) / median(one), median(later), median(later) / median(one),
                             median(one));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--backup") {
        fs::path source = "/usr/share/doc";
        int rounds = 3;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--rounds" && i + 1 < argc) rounds = std::max(std::atoi(argv[++i]), 1);
            else source = a;
        }
        return backupRounds(source, rounds);
    }
    int objects = 5000;
    std::size_t sizeKB = 24;
    std::vector<int> threadCounts{1, 8, 32};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--objects") objects = std::max(std::atoi(argv[i + 1]), 1);
        else if (a == "--size") sizeKB = std::size_t(std::max(std::atoi(argv[i + 1]), 1));
        else if (a == "--threads") {
            threadCounts.clear();
            std::string list = argv[i + 1];
            for (std::size_t at = 0; at <= list.size();) {
                const auto comma = list.find(',', at);
                threadCounts.push_back(std::max(std::atoi(list.substr(at, comma - at).c_str()), 1));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
    }
    const auto port = variable("VAEL_TEST_SSHD_PORT");
    const auto user = variable("VAEL_TEST_SSHD_USER");
    const auto key = variable("VAEL_TEST_SSHD_KEY");
    const auto knownHosts = variable("VAEL_TEST_SSHD_KNOWN_HOSTS");
    const auto root = variable("VAEL_TEST_SSHD_ROOT");
    if (!port || !user || !key || !knownHosts || !root) {
        std::cerr << "sftp-bench: run under scripts/with-services.sh (the test sshd is not up)\n";
        return 2;
    }

    const ConnectionProfile profile = testServerProfile("bench sshd", *port, *user, *key);

    std::mt19937_64 random(7);
    Bytes payload(sizeKB * 1024 + 4096);
    for (auto& b : payload) b = std::uint8_t(random());

    for (const int threads : threadCounts) {
        const SFTPStorageProvider provider(profile, std::nullopt,
                                           {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + *knownHosts});
        const std::string base = *root + "/sftp-bench-" + Uuid::random().string();
        provider.createDirectory(base);
        for (int f = 0; f < 256; ++f) provider.createDirectory(fmt::format("{}/{:02x}", base, f));
        auto name = [&](int i) { return fmt::format("{}/{:02x}/object-{}", base, i % 256, i); };
        // Sizes vary a little, as chunks do.
        auto piece = [&](int i) { return ByteView(payload).subspan(std::size_t(i) % 4096, sizeKB * 1024); };

        const double up = timed(threads, objects, [&](int i) { provider.uploadBytes(piece(i), name(i)); });
        const double down = timed(threads, objects, [&](int i) {
            if (provider.downloadBytes(name(i), 1 << 24)->size() != sizeKB * 1024) std::abort();
        });
        const double removal = timed(threads, objects, [&](int i) { provider.deleteItem(name(i), false); });
        const double megabytes = double(objects) * double(sizeKB) / 1024.0;
        std::cout << fmt::format("{:>3} threads: upload {:>7.0f} objects/s {:>6.1f} MB/s, download {:>7.0f} objects/s "
                                 "{:>6.1f} MB/s, remove {:>7.0f} objects/s\n",
                                 threads, objects / up, megabytes / up, objects / down, megabytes / down,
                                 objects / removal);
        fs::remove_all(base);
    }
    return 0;
}
