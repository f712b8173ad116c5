// beam-transfer-bench [--small N] [--large-mb N] [--rounds N]
//
// Times the parallel transfer engine (eight jobs in flight) on a generated tree: N small files
// (default 2,000, 4 to 64 KiB) and four large ones sharing the given size (default 960 MiB), so
// about 1 GiB in all, against common tools in the same rounds. The engine's copies into local
// folders are on disk when it returns, so the tools it is held against sync too:
// - local to local, verification off, against `cp -a` followed by `sync` (target: at most 1.3
//   times its time). The engine relays local copies through a temporary file, two copies per
//   file; `cp -a` twice (to a folder, then from it) and `sync` is timed as that road's floor;
// - local to local, verification on, against `cp -a`, `sync` and `sha256sum` of both trees
//   (target: at most 1.1 times);
// - under scripts/with-services.sh, local to the test sshd, the small files and the large ones
//   apart, against `rsync -a` over ssh to the same server (target: at least as fast for both).
// Each timed run starts after `sync`, with the source in the page cache. Prints every round, the
// medians, the ratios and the load average before and after. Everything it creates is removed
// at the end.

#include "VaelBeamCore/Providers/LocalFileProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelBeamCore/Transfer/ParallelBeamTransferEngine.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include "BenchScratch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

// Small files spread over 20 folders, and the large ones at the top.
void generateTree(const fs::path& small, const fs::path& large, int smallCount, std::int64_t largeBytes) {
    std::mt19937_64 generator(7);
    std::uniform_int_distribution<std::int64_t> smallSize(4096, 65536);
    for (int i = 0; i < smallCount; ++i) {
        const auto folder = small / fmt::format("folder{:02}", i % 20);
        fs::create_directories(folder);
        bench::writeRandomFile(folder / fmt::format("file{:04}.bin", i), smallSize(generator), generator);
    }
    fs::create_directories(large);
    for (int i = 0; i < 4; ++i) bench::writeRandomFile(large / fmt::format("large{}.bin", i), largeBytes / 4, generator);
}

double timed(const std::function<void()>& work) {
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const std::string& program, const std::vector<std::string>& arguments) {
    const auto result = VaelProcessRunner::run(program, arguments);
    if (result.exitCode != 0) throw std::runtime_error(program + " failed: " + result.stderrString());
}

void shell(const std::string& command) { run("/bin/sh", {"-c", command}); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Jobs for every file below `from`, to the same relative path below `to` (joined with "/").
// `makeFolder` is called for every destination folder, parents first.
std::vector<BeamTransferJobSpec> jobsFor(const fs::path& from, const std::string& to,
                                         const std::function<void(const std::string&)>& makeFolder) {
    std::vector<BeamTransferJobSpec> jobs;
    makeFolder(to);
    std::vector<fs::directory_entry> entries(fs::recursive_directory_iterator(from), {});
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const std::string relative = fs::relative(entry.path(), from).string();
        if (entry.is_directory()) {
            makeFolder(to + "/" + relative);
            continue;
        }
        BeamTransferJobSpec job;
        job.recordID = Uuid::random();
        job.fileName = entry.path().filename().string();
        job.sourcePath = entry.path().string();
        job.destinationPath = to + "/" + relative;
        job.expectedSize = std::int64_t(entry.file_size());
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void transfer(const std::vector<BeamTransferJobSpec>& jobs, const BeamStorageProvider& from,
              const BeamStorageProvider& to, bool verify) {
    const auto results = ParallelBeamTransferEngine().executeBatch(jobs, from, to, 8, verify, {});
    for (const auto& result : results)
        if (!result.success) throw std::runtime_error("transfer failed: " + result.errorMessage.value_or(""));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int smallCount = 2000;
    std::int64_t largeMiB = 960;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--small") smallCount = std::atoi(argv[i + 1]);
        else if (option == "--large-mb") largeMiB = std::atoll(argv[i + 1]);
        else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::cerr << "usage: beam-transfer-bench [--small N] [--large-mb N] [--rounds N]\n";
            return 2;
        }
    }
    try {
        const std::string loadBefore = bench::loadAverage();
        bench::TemporaryFolder work("vael-transfer-bench-");
        const auto source = work.path / "source";
        generateTree(source / "small", source / "large", smallCount, largeMiB << 20);
        const LocalFileProvider localProvider("Local");
        const auto makeLocalFolder = [](const std::string& path) { fs::create_directories(path); };

        std::map<std::string, std::vector<double>> times;
        const auto record = [&](const std::string& name, double seconds) {
            times[name].push_back(seconds);
            std::cout << fmt::format("  {:<36} {:8.2f} s", name, seconds) << std::endl;
        };

        std::optional<SFTPStorageProvider> sftp;
        std::string sshCommand, sshTarget, sftpRoot;
        const char* port = std::getenv("VAEL_TEST_SSHD_PORT");
        if (port && std::getenv("VAEL_TEST_SSHD_USER") && std::getenv("VAEL_TEST_SSHD_KEY") &&
            std::getenv("VAEL_TEST_SSHD_KNOWN_HOSTS") && std::getenv("VAEL_TEST_SSHD_ROOT")) {
            ConnectionProfile p;
            p.id = Uuid::random();
            p.name = "Test SFTP server";
            p.kind = ConnectionProtocolKind::sftp;
            p.host = "127.0.0.1";
            p.port = std::atoll(port);
            p.username = std::getenv("VAEL_TEST_SSHD_USER");
            p.sftpAuthMethod = SFTPAuthMethod::sshKey;
            p.privateKeyPath = std::getenv("VAEL_TEST_SSHD_KEY");
            const std::string knownHosts = std::string("UserKnownHostsFile=") + std::getenv("VAEL_TEST_SSHD_KNOWN_HOSTS");
            sftp.emplace(p, std::nullopt, std::vector<std::string>{"-F", "/dev/null", "-o", knownHosts});
            sshCommand = fmt::format("ssh -F /dev/null -o {} -o BatchMode=yes -p {} -i {}", knownHosts, port, *p.privateKeyPath);
            sshTarget = p.username + "@127.0.0.1:";
            sftpRoot = std::string(std::getenv("VAEL_TEST_SSHD_ROOT")) + "/transfer-bench-" + Uuid::random().string();
        } else {
            std::cout << "(no test sshd: run under scripts/with-services.sh for the SFTP comparison)\n";
        }

        for (int round = 1; round <= rounds; ++round) {
            std::cout << "round " << round << " (load " << bench::loadAverage() << ")" << std::endl;
            // Warm the page cache with the source.
            shell("cat $(find " + quoted(source) + " -type f) > /dev/null");

            // Each local run writes a new tree, removed again before the next run starts.
            const auto out = work.path / "out";
            const auto between = work.path / "between";
            const auto local = [&](const std::string& name, const std::function<void()>& copy) {
                record(name, timed(copy));
                fs::remove_all(out);
                fs::remove_all(between);
            };
            local("cp -a + sync", [&] {
                run("/bin/cp", {"-a", source.string(), out.string()});
                ::sync();
            });
            auto jobs = jobsFor(source, out.string(), makeLocalFolder);
            local("engine local, verify off", [&] { transfer(jobs, localProvider, localProvider, false); });
            local("cp -a + sync + sha256sum both", [&] {
                run("/bin/cp", {"-a", source.string(), out.string()});
                ::sync();
                shell("find " + quoted(source) + " " + quoted(out) +
                      " -type f -print0 | xargs -0 -P1 sha256sum > /dev/null");
            });
            jobs = jobsFor(source, out.string(), makeLocalFolder);
            local("engine local, verify on", [&] { transfer(jobs, localProvider, localProvider, true); });
            local("cp -a twice + sync (relay floor)", [&] {
                run("/bin/cp", {"-a", source.string(), between.string()});
                run("/bin/cp", {"-a", between.string(), out.string()});
                ::sync();
            });

            if (!sftp) continue;
            for (const std::string part : {"small", "large"}) {
                const std::string remote = sftpRoot + fmt::format("/r{}-", round);
                if (!fs::exists(sftpRoot)) sftp->createDirectory(sftpRoot);
                record("rsync -a over ssh, " + part, timed([&] {
                           run("/usr/bin/rsync", {"-a", "-e", sshCommand, (source / part).string() + "/",
                                                  sshTarget + remote + "rsync-" + part + "/"});
                       }));
                const auto makeRemoteFolder = [&](const std::string& path) { sftp->createDirectory(path); };
                const auto jobs = jobsFor(source / part, remote + "engine-" + part, makeRemoteFolder);
                record("engine to SFTP, " + part, timed([&] { transfer(jobs, localProvider, *sftp, false); }));
                fs::remove_all(remote + "rsync-" + part);
                fs::remove_all(remote + "engine-" + part);
            }
        }
        if (!sftpRoot.empty()) fs::remove_all(sftpRoot);

        std::cout << "\nmedians of " << rounds << " rounds\n";
        for (const auto& [name, values] : times) std::cout << fmt::format("  {:<36} {:8.2f} s\n", name, median(values));
        const auto ratio = [&](const std::string& ours, const std::string& theirs, const char* target) {
            if (!times.contains(ours) || !times.contains(theirs)) return;
            std::cout << fmt::format("  {:<36} / {:<36} {:5.2f}  (target {})\n", ours, theirs,
                                     median(times[ours]) / median(times[theirs]), target);
        };
        std::cout << "ratios\n";
        ratio("engine local, verify off", "cp -a + sync", "<= 1.3");
        ratio("engine local, verify off", "cp -a twice + sync (relay floor)", "the relay's floor");
        ratio("engine local, verify on", "cp -a + sync + sha256sum both", "<= 1.1");
        ratio("engine to SFTP, small", "rsync -a over ssh, small", "<= 1.0");
        ratio("engine to SFTP, large", "rsync -a over ssh, large", "<= 1.0");
        std::cout << "load average before: " << loadBefore << ", after: " << bench::loadAverage() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "beam-transfer-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
