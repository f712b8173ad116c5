// sftp-bench [--objects N] [--size KB] [--threads T,...]
//
// The SFTP provider's object traffic against the test sshd (run under scripts/with-services.sh):
// N objects of about `size` KB each (default 5000 of 24 KB, about a vault's chunk) are uploaded
// through temporary names into 256 folders, read back and removed, by T threads at once over
// the provider's channels, for each T given (default 1,8,32). Prints objects/s and MB/s of
// each phase.

#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fmt/format.h>

#include <pwd.h>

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

}  // namespace

int main(int argc, char** argv) {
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

    ConnectionProfile profile;
    profile.id = Uuid::random();
    profile.name = "bench sshd";
    profile.kind = ConnectionProtocolKind::sftp;
    profile.host = "127.0.0.1";
    profile.port = std::stoll(*port);
    profile.username = *user;
    profile.sftpAuthMethod = SFTPAuthMethod::sshKey;
    profile.privateKeyPath = *key;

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
