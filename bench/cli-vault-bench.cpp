// cli-vault-bench [--snapshots N] [--files N] [--scale F] [--home DIR] [--program PATH] [--no-restic]
//
// The vault commands of the vaelbackup program as a script sees them, one process per command
// from spawn to exit: `snapshots`, `search` and `analytics` over a local vault of N snapshots
// (default 100) of about M files each (default 100,000) in a private HOME. The vault is the
// history bench's large vault, but unencrypted, so the program needs no secret store. --scale
// multiplies both counts (0.1 for a quick run). Without --home the HOME is a temporary folder
// removed at the end; with --home a HOME made by an earlier run is reused as it is, so that one
// generated vault serves several measurements. --program times another build of vaelbackup (an
// older one, to compare) instead of the one built beside this bench.
//
// When restic is on PATH (and --no-restic is not given), a folder of the same shape is backed up
// N times with restic, with the vault's churn between backups, and `restic snapshots` and
// `restic find` are timed beside `vaelbackup snapshots` and `search`. Building that history takes
// minutes; with --home it is kept and reused like the vault.

#include "BenchScratch.hpp"
#include "LargeVaultGenerator.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"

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
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

// Wall time of one run, from spawn to exit.
double runProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
    std::vector<std::string> argv = {program};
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
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, cArgv.data(), cEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(fs::path(program).filename().string() + " " + arguments.front() + " failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}



// restic's side of the comparison: a folder with the vault's shape of names, backed up once per
// snapshot into a repository beside the vault, with the generator's churn between backups (about
// 1% of the files rewritten, 0.2% removed and as many added). Kept with --home like the vault.
void buildResticHistory(const std::string& restic, const fs::path& root, const bench::LargeVaultShape& shape,
                        const std::vector<std::string>& environment) {
    const fs::path tree = root / "restic-tree";
    fs::remove_all(tree);
    fs::remove_all(root / "restic-repo");
    runProgram(restic, {"init", "--quiet"}, environment);
    std::mt19937_64 random(42);
    const auto pathOf = [&](std::uint64_t serial) {
        static constexpr std::array<const char*, 10> extensions{"txt", "jpg", "PNG",  "pdf", "log",
                                                                "swift", "json", "md", "mov", "zip"};
        return tree / fmt::format("Home/dir{:02}/sub{:02}/file{}.{}", serial % 100, (serial / 100) % 20, serial,
                                  extensions[serial % extensions.size()]);
    };
    const auto write = [&](std::uint64_t serial, int version) {
        const fs::path path = pathOf(serial);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << serial << ' ' << version << '\n';
    };
    std::vector<std::uint64_t> files;
    std::uint64_t serial = 0;
    for (; serial < static_cast<std::uint64_t>(shape.files); ++serial) {
        write(serial, 0);
        files.push_back(serial);
    }
    for (int s = 0; s < shape.snapshots; ++s) {
        if (s > 0) {
            for (std::size_t k = 0; k < std::max<std::size_t>(1, files.size() / 100); ++k)
                write(files[random() % files.size()], s);
            for (std::size_t k = 0; k < std::max<std::size_t>(1, files.size() / 500); ++k) {
                const auto gone = files.begin() + static_cast<std::ptrdiff_t>(random() % files.size());
                fs::remove(pathOf(*gone));
                files.erase(gone);
                write(serial, s);
                files.push_back(serial++);
            }
        }
        runProgram(restic, {"backup", "--quiet", tree.string()}, environment);
    }
}
}  // namespace

int main(int argc, char** argv) {
    bench::LargeVaultShape shape;
    double scale = 1;
    std::optional<fs::path> keptHome;
    std::string program = VAEL_CLI_PROGRAM;
    bool withRestic = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--snapshots" && hasValue) shape.snapshots = std::atoi(argv[++i]);
        else if (a == "--files" && hasValue) shape.files = std::atoi(argv[++i]);
        else if (a == "--scale" && hasValue) scale = std::atof(argv[++i]);
        else if (a == "--home" && hasValue) keptHome = fs::absolute(argv[++i]);
        else if (a == "--program" && hasValue) program = fs::absolute(argv[++i]).string();
        else if (a == "--no-restic") withRestic = false;
        else {
            std::cerr << "usage: cli-vault-bench [--snapshots N] [--files N] [--scale F] [--home DIR] [--program PATH] [--no-restic]\n";
            return 2;
        }
    }
    shape.scale(scale);

    fs::path root;
    if (keptHome) {
        root = *keptHome;
        fs::create_directories(root);
    } else {
        std::string pattern = (fs::temp_directory_path() / "vael-cli-vault-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        root = pattern;
    }
    int status = 0;
    try {
        const fs::path vaultFolder = root / "vault";
        {
            LocalRepositoryBackend backend(vaultFolder);
            if (backend.isInitialized()) {
                std::cout << "reusing vault " << vaultFolder << "\n";
            } else {
                auto secrets = BackupVaultCrypto::initializeRepository(false, std::nullopt,
                                                                       BackupVaultCrypto::minimumPBKDF2Iterations);
                if (!backend.writeConfig(secrets.config)) throw std::runtime_error("vault exists");
                bench::generateLargeVault(backend, nullptr, shape);
                std::cout << fmt::format("{} snapshots x {} files\n", shape.snapshots, shape.files);
            }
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

        const std::vector<std::vector<std::string>> commands = {
            {"snapshots"}, {"search", "file12"}, {"search", "", "--deleted-only"}, {"analytics", "--json"}};
        std::map<std::string, double> ours;
        for (const auto& command : commands) {
            double best = 1e9;
            for (int run = 0; run < 3; ++run) best = std::min(best, runProgram(program, command, environment));
            std::string label = "vaelbackup";
            for (const auto& part : command) label += " " + (part.empty() ? std::string("\"\"") : part);
            std::cout << fmt::format("{:<40} {:8.2f} s (best of 3)", label, best) << std::endl;
            ours[label] = best;
        }

        const auto restic = withRestic ? bench::findOnPath("restic") : std::nullopt;
        if (!restic) {
            std::cout << "restic is not installed (or --no-restic): no comparison\n";
        } else {
            const std::vector<std::string> resticEnvironment = {
                "HOME=" + root.string(), "XDG_CACHE_HOME=" + (root / ".cache").string(),
                "RESTIC_REPOSITORY=" + (root / "restic-repo").string(), "RESTIC_PASSWORD=cli-vault-bench",
                "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
            const fs::path done = root / "restic-repo" / "bench-complete";
            if (fs::exists(done)) {
                std::cout << "reusing restic repository\n";
            } else {
                const auto start = std::chrono::steady_clock::now();
                buildResticHistory(*restic, root, shape, resticEnvironment);
                std::ofstream(done) << shape.snapshots << " " << shape.files << "\n";
                std::cout << fmt::format("restic: {} backups of the same tree in {:.0f} s\n", shape.snapshots,
                                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            const std::vector<std::pair<std::vector<std::string>, std::string>> theirs = {
                {{"snapshots", "--quiet"}, "vaelbackup snapshots"},
                {{"find", "--quiet", "*file12*"}, "vaelbackup search file12"}};
            for (const auto& [command, counterpart] : theirs) {
                double best = 1e9;
                for (int run = 0; run < 3; ++run) best = std::min(best, runProgram(*restic, command, resticEnvironment));
                std::string label = "restic";
                for (const auto& part : command) label += " " + part;
                std::cout << fmt::format("{:<40} {:8.2f} s (best of 3); {} takes {:.2f}x its time", label, best,
                                         counterpart, ours[counterpart] / best)
                          << std::endl;
            }
        }
        struct rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        std::cout << fmt::format("largest resident size of a run: {:.0f} MB\n", usage.ru_maxrss / 1024.0);
    } catch (const std::exception& e) {
        std::cerr << "cli-vault-bench: " << e.what() << "\n";
        status = 1;
    }
    if (!keptHome) fs::remove_all(root);
    return status;
}
