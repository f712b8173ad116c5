// cli-vault-bench [--snapshots N] [--files N] [--scale F]
//
// The vault commands of the vaelbackup program as a script sees them, one process per command
// from spawn to exit: `snapshots`, `search` and `analytics` over a local vault of N snapshots
// (default 100) of about M files each (default 100,000) in a private HOME. The vault is built the
// way the history bench builds its large vault (successive snapshots change about 1% of the files
// and add and remove about 0.2%), but unencrypted, so the program needs no secret store. Only
// manifests are written: none of the three commands reads a chunk. --scale multiplies both
// counts (0.1 for a quick run).

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

constexpr std::array<const char*, 10> extensions{"txt", "jpg", "PNG", "pdf", "log", "swift", "json", "md", "mov", "zip"};

std::string digestText(std::mt19937_64& random) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 64; i += 16) {
        std::uint64_t v = random();
        for (std::size_t k = 0; k < 16; ++k, v >>= 4) out[i + k] = hexDigits[v & 15];
    }
    return out;
}

BackupFileRecord makeFile(std::uint64_t serial, std::mt19937_64& random) {
    BackupFileRecord r;
    r.relativePath = fmt::format("Home/dir{:02}/sub{:02}/file{}.{}", serial % 100, (serial / 100) % 20, serial,
                                 extensions[serial % extensions.size()]);
    r.kind = BackupEntryKind::file;
    r.sizeBytes = static_cast<std::int64_t>(1000 + random() % 3'000'000);
    r.modifiedAt = Date{} + std::chrono::seconds(1'700'000'000 + serial);
    r.inode = serial;
    r.sha256 = digestText(random);
    r.chunks.push_back({r.sha256, r.sizeBytes, r.sizeBytes * 9 / 10 + 28});
    return r;
}

void generate(LocalRepositoryBackend& backend, int snapshotCount, int fileCount) {
    std::mt19937_64 random(42);
    std::vector<BackupFileRecord> files;
    std::uint64_t serial = 0;
    for (; serial < static_cast<std::uint64_t>(fileCount); ++serial) files.push_back(makeFile(serial, random));
    for (int s = 0; s < snapshotCount; ++s) {
        if (s > 0) {
            for (std::size_t k = 0, churn = std::max<std::size_t>(1, files.size() / 100); k < churn; ++k) {
                auto& f = files[random() % files.size()];
                f.sha256 = digestText(random);
                f.sizeBytes += 17;
                f.chunks = {{f.sha256, f.sizeBytes, f.sizeBytes * 9 / 10 + 28}};
            }
            for (std::size_t k = 0, turnover = std::max<std::size_t>(1, files.size() / 500); k < turnover; ++k) {
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(random() % files.size()));
                files.push_back(makeFile(serial++, random));
            }
        }
        BackupSnapshotManifest m;
        m.createdAt = Date{} + std::chrono::seconds(1'760'000'000 + s * 3600);
        m.id = fmt::format("snap-{:04}", s);
        m.planName = "Bench";
        m.compression = BackupCompressionKind::lz4;
        for (const auto& f : files) m.totalLogicalBytes += f.sizeBytes;
        m.totalFileCount = static_cast<std::int64_t>(files.size());
        m.files = files;
        const std::string text = json::encodeCompact(m.toJson());
        backend.writeSnapshot(m.id, BackupVaultCrypto::sealObject(toBytes(text), "snapshot:" + m.id,
                                                                  BackupCompressionKind::lz4, "", nullptr, false));
    }
}

// Wall time of one run, from spawn to exit.
double runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> argv = {VAEL_CLI_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment;
    std::vector<char*> cArgv, cEnv;
    for (auto& a : argv) cArgv.push_back(a.data());
    cArgv.push_back(nullptr);
    for (auto& e : env) cEnv.push_back(e.data());
    cEnv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, VAEL_CLI_PROGRAM, &actions, nullptr, cArgv.data(), cEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("vaelbackup " + arguments.front() + " failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int snapshots = 100, files = 100000;
    double scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--snapshots" && hasValue) snapshots = std::atoi(argv[++i]);
        else if (a == "--files" && hasValue) files = std::atoi(argv[++i]);
        else if (a == "--scale" && hasValue) scale = std::atof(argv[++i]);
        else {
            std::cerr << "usage: cli-vault-bench [--snapshots N] [--files N] [--scale F]\n";
            return 2;
        }
    }
    snapshots = std::max(1, static_cast<int>(snapshots * scale));
    files = std::max(10, static_cast<int>(files * scale));

    std::string pattern = (fs::temp_directory_path() / "vael-cli-vault-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    int status = 0;
    try {
        const fs::path vaultFolder = root / "vault";
        {
            LocalRepositoryBackend backend(vaultFolder);
            auto secrets = BackupVaultCrypto::initializeRepository(false, std::nullopt, BackupVaultCrypto::minimumPBKDF2Iterations);
            if (!backend.writeConfig(secrets.config)) throw std::runtime_error("vault exists");
            generate(backend, snapshots, files);
        }
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.name = "Bench";
        plan.encryptionEnabled = false;
        plan.destination.localPath = vaultFolder.string();
        BackupConfigStore(root / ".local/share/VaelBackup").savePlans({plan});
        const std::vector<std::string> environment = {
            "HOME=" + root.string(), "XDG_DATA_HOME=" + (root / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (root / ".config").string(), "LANGUAGE=en", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};

        std::cout << fmt::format("{} snapshots x {} files\n", snapshots, files);
        const std::vector<std::vector<std::string>> commands = {
            {"snapshots"}, {"search", "file12"}, {"search", "", "--deleted-only"}, {"analytics", "--json"}};
        for (const auto& command : commands) {
            double best = 1e9;
            for (int run = 0; run < 3; ++run) best = std::min(best, runProgram(command, environment));
            std::string label = "vaelbackup";
            for (const auto& part : command) label += " " + (part.empty() ? std::string("\"\"") : part);
            std::cout << fmt::format("{:<40} {:8.2f} s (best of 3)\n", label, best);
        }
        struct rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        std::cout << fmt::format("largest resident size of a run: {:.0f} MB\n", usage.ru_maxrss / 1024.0);
    } catch (const std::exception& e) {
        std::cerr << "cli-vault-bench: " << e.what() << "\n";
        status = 1;
    }
    fs::remove_all(root);
    return status;
}
