// beam-transfer-bench [--small N] [--large-mb N] [--rounds N]
//
// Times the parallel transfer engine (eight jobs in flight) on a generated tree: N small files
// (default 2,000, 4 to 64 KiB) and four large ones sharing the given size (default 960 MiB), so
// about 1 GiB in all, against common tools in the same rounds:
// - local to local, verification off, against `cp -a` (target: at most 1.2 times its time). The
//   engine relays local copies through a temporary file, two copies per file; `cp -a` twice (to a
//   folder, then from it) is timed as that road's floor;
// - local to local, verification on, against `cp -a` followed by `sha256sum` of both trees
//   (target: at most 1 time);
// - under scripts/with-services.sh, local to the test sshd, the small files and the large ones
//   apart, against `rsync -a` over ssh to the same server (targets: at least as fast for the
//   small files, at most 1.2 times for the large).
// Each timed run starts after `sync`, with the source in the page cache. Prints every round, the
// medians and the ratios. Everything it creates is removed at the end.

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
        bench::TemporaryFolder work("vael-transfer-bench-");
        const auto source = work.path / "source";
        generateTree(source / "small", source / "large", smallCount, largeMiB << 20);
        const LocalFileProvider local("Local");
        const auto makeLocalFolder = [](const std::string& path) { fs::create_directories(path); };
        const auto fresh = [&](const std::string& name) {
            fs::remove_all(work.path / name);
            return work.path / name;
        };

        std::map<std::string, std::vector<double>> times;
        const auto record = [&](const std::string& name, double seconds) {
            times[name].push_back(seconds);
            std::cout << fmt::format("  {:<34} {:8.2f} s\n", name, seconds);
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
            std::cout << "round " << round << "\n";
            // Warm the page cache with the source.
            shell("cat $(find " + quoted(source) + " -type f) > /dev/null");

            auto to = fresh("cp");
            record("cp -a", timed([&] { run("/bin/cp", {"-a", source.string(), to.string()}); }));
            to = fresh("cp-twice");
            const auto between = fresh("cp-between");
            record("cp -a twice (relay floor)", timed([&] {
                       run("/bin/cp", {"-a", source.string(), between.string()});
                       run("/bin/cp", {"-a", between.string(), to.string()});
                   }));
            fs::remove_all(between);
            to = fresh("engine");
            auto jobs = jobsFor(source, to.string(), makeLocalFolder);
            record("engine local, verify off", timed([&] { transfer(jobs, local, local, false); }));

            to = fresh("cp-sum");
            record("cp -a + sha256sum both", timed([&] {
                       run("/bin/cp", {"-a", source.string(), to.string()});
                       shell("find " + quoted(source) + " " + quoted(to) +
                             " -type f -print0 | xargs -0 -P1 sha256sum > /dev/null");
                   }));
            to = fresh("engine-verified");
            jobs = jobsFor(source, to.string(), makeLocalFolder);
            record("engine local, verify on", timed([&] { transfer(jobs, local, local, true); }));
            fs::remove_all(work.path / "cp");
            fs::remove_all(work.path / "cp-twice");
            fs::remove_all(work.path / "cp-sum");
            fs::remove_all(work.path / "engine");
            fs::remove_all(work.path / "engine-verified");

            if (!sftp) continue;
            for (const std::string part : {"small", "large"}) {
                const std::string remote = sftpRoot + fmt::format("/r{}-", round);
                if (!fs::exists(sftpRoot)) sftp->createDirectory(sftpRoot);
                record("rsync -a over ssh, " + part, timed([&] {
                           run("/usr/bin/rsync", {"-a", "-e", sshCommand, (source / part).string() + "/",
                                                  sshTarget + remote + "rsync-" + part + "/"});
                       }));
                const auto makeRemoteFolder = [&](const std::string& path) { sftp->createDirectory(path); };
                jobs = jobsFor(source / part, remote + "engine-" + part, makeRemoteFolder);
                record("engine to SFTP, " + part, timed([&] { transfer(jobs, local, *sftp, false); }));
                fs::remove_all(remote + "rsync-" + part);
                fs::remove_all(remote + "engine-" + part);
            }
        }
        if (!sftpRoot.empty()) fs::remove_all(sftpRoot);

        std::cout << "\nmedians of " << rounds << " rounds\n";
        for (const auto& [name, values] : times) std::cout << fmt::format("  {:<34} {:8.2f} s\n", name, median(values));
        const auto ratio = [&](const std::string& ours, const std::string& theirs, const char* target) {
            if (!times.contains(ours) || !times.contains(theirs)) return;
            std::cout << fmt::format("  {:<34} / {:<34} {:5.2f}  (target {})\n", ours, theirs,
                                     median(times[ours]) / median(times[theirs]), target);
        };
        std::cout << "ratios\n";
        ratio("engine local, verify off", "cp -a", "<= 1.2");
        ratio("engine local, verify off", "cp -a twice (relay floor)", "the relay's floor");
        ratio("engine local, verify on", "cp -a + sha256sum both", "<= 1.0");
        ratio("engine to SFTP, small", "rsync -a over ssh, small", "<= 1.0");
        ratio("engine to SFTP, large", "rsync -a over ssh, large", "<= 1.2");
    } catch (const std::exception& e) {
        std::cerr << "beam-transfer-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
