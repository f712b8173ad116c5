#pragma once
// Whole processes timed as a user times them: the built `vaelbackup` in a private HOME whose plans
// take their vault passphrase from the session's secret store, and `restic` with RESTIC_PASSWORD,
// each timed from spawn to exit plus a sync of the file system it wrote to (a restore of ours syncs
// before it returns; restic's does not, so without it restic's data would still be on its way to
// the disk), with the peak memory of the process (through GNU time, /usr/bin/time); and the floor
// they are held against, what writing their output's files costs here (`copyFloor`). The page cache
// is filled or emptied per folder before a run: emptied with POSIX_FADV_DONTNEED, which needs no
// privileges but cannot drop pages that are dirty or mapped by another process, so how many files
// kept pages is counted and said.

#include "BenchScratch.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "Platform/Processors.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vael::bench {

struct ProcessRun {
    double seconds = 0;
    long peakRssKB = 0;
    bool ok = false;
};

// Runs `program` with `arguments` and `environment` (the whole environment of the child), its
// standard output discarded, then syncs the file system that holds `written`. Wall time of both
// and the program's peak resident memory, as GNU time reports it: a child spawned from this
// process starts from this process's memory, and the kernel keeps that high-water mark across
// exec, so the child's own rusage would count the bench's memory as the program's.
inline ProcessRun runProcess(const std::string& program, std::vector<std::string> arguments,
                             std::vector<std::string> environment, const std::filesystem::path& written) {
    const std::filesystem::path peakFile =
        std::filesystem::temp_directory_path() / fmt::format("vael-bench-peak-{}", ::getpid());
    std::string time = "/usr/bin/time";
    std::vector<std::string> timed{"-q", "-f", "%M", "-o", peakFile.string(), program};
    std::vector<char*> argv{time.data()};
    for (auto& a : timed) argv.push_back(a.data());
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::sync();  // what earlier runs left dirty is not this run's to write
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, time.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProcessRun run;
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::path existing = written;
    while (!existing.empty() && !std::filesystem::exists(existing)) existing = existing.parent_path();
    if (const int fd = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (std::ifstream peak(peakFile); !(peak >> run.peakRssKB)) run.peakRssKB = 0;
    std::filesystem::remove(peakFile);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// This process's environment with `overrides` set and every variable starting with one of
// `dropped` left out.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides,
                                                const std::vector<std::string>& dropped = {}) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (overrides.contains(std::string(name))) continue;
        if (std::any_of(dropped.begin(), dropped.end(), [&](const std::string& d) { return name.starts_with(d); }))
            continue;
        out.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

// Reads every file below `folder` once, then writes back what is dirty anywhere.
inline void fillPageCache(const std::filesystem::path& folder) {
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    ::sync();
}

// Drops the cached pages of every file below `folder`; how many files still have pages cached
// afterwards (as mincore sees them through a mapping of the file).
inline std::int64_t emptyPageCache(const std::filesystem::path& folder) {
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);  // only clean pages can be dropped
        ::close(fd);
    }
    std::int64_t kept = 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> residency;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const auto size = std::size_t(entry.file_size());
        if (size > 0) {
            if (void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED) {
                residency.assign((size + std::size_t(page) - 1) / std::size_t(page), 0);
                if (::mincore(map, size, residency.data()) == 0 &&
                    std::any_of(residency.begin(), residency.end(), [](unsigned char c) { return c & 1; }))
                    ++kept;
                ::munmap(map, size);
            }
        }
        ::close(fd);
    }
    return kept;
}

enum class Cache { warm, cold };
inline const char* name(Cache cache) { return cache == Cache::warm ? "warm" : "cold"; }

// Puts the files below each folder of `folders` in or out of the page cache; says so when some
// files of a folder to be emptied kept pages.
inline void preparePageCache(Cache cache, const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        if (!std::filesystem::exists(folder)) continue;
        if (cache == Cache::warm) {
            fillPageCache(folder);
        } else if (const auto kept = emptyPageCache(folder); kept > 0) {
            fmt::print("    note: {} files below {} kept pages in the page cache: the cold run is partly warm\n",
                       kept, folder.string());
        }
    }
}

// What writing a tree of files costs on this machine, whatever program writes it: `from` copied,
// from a warm page cache, into the new folder `to` by `copies` `cp -a` at once (its files shared
// out among them by size, plus a share for each file), then one sync of the file system. The
// copies only move bytes the kernel already holds into files of their own: a program that writes
// the same files can come near this, not below it. Timed from the first folder made to the end of
// the sync.
inline ProcessRun copyFloor(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::size_t copies = platform::usableProcessors()) {
    namespace fs = std::filesystem;
    constexpr std::int64_t costOfAFile = 64 * 1024;  // in bytes copied
    constexpr std::size_t argumentBytes = 1 << 20;   // for each cp, well under the kernel's limit
    fillPageCache(from);
    std::vector<fs::path> folders;
    struct Item {
        std::string path;  // relative to `from`
        std::int64_t cost;
    };
    std::vector<Item> items;
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(from);
        if (it->is_directory() && !it->is_symlink()) {
            folders.push_back(relative);
        } else {
            const std::int64_t bytes = it->is_regular_file() && !it->is_symlink() ? std::int64_t(it->file_size()) : 0;
            items.push_back({relative.string(), bytes + costOfAFile});
        }
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.cost > b.cost; });
    std::size_t totalArguments = 0;
    for (const auto& item : items) totalArguments += item.path.size() + 1;
    const std::size_t groups = std::max(copies, totalArguments / argumentBytes + 1);
    std::vector<std::vector<std::string>> shares(groups);
    std::vector<std::int64_t> load(groups, 0);
    for (auto& item : items) {
        const auto least = std::size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += item.cost;
        shares[least].push_back(std::move(item.path));
    }

    ProcessRun run;
    run.ok = true;
    const auto start = std::chrono::steady_clock::now();
    fs::create_directories(to);
    for (const auto& folder : folders) fs::create_directories(to / folder);
    std::vector<pid_t> children;
    for (auto& share : shares) {
        if (share.empty()) continue;
        std::vector<std::string> arguments{"cp", "-a", "--parents", "-t", to.string(), "--"};
        arguments.insert(arguments.end(), share.begin(), share.end());
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, from.c_str());
        pid_t pid = 0;
        if (posix_spawnp(&pid, "cp", &actions, nullptr, argv.data(), environ) == 0) {
            children.push_back(pid);
        } else {
            run.ok = false;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// A private HOME for `vaelbackup` whose plans read their passphrase from the session's secret
// store, like a user's; and restic's environment for a repository beside it.
class WholeProcessHome {
public:
    explicit WholeProcessHome(std::filesystem::path root, std::string passphrase)
        : root_(std::move(root)), passphrase_(std::move(passphrase)),
          store_(root_ / ".local/share/VaelBackup") {
        std::filesystem::create_directories(root_ / ".local/share/VaelBackup");
        std::filesystem::create_directories(root_ / ".config");
        std::filesystem::create_directories(root_ / ".cache");
    }
    ~WholeProcessHome() {
        for (const auto& id : stored_) {
            try {
                store_.deleteAllSecrets(id);
            } catch (const std::exception&) {
            }
        }
    }

    // Adds a plan that backs `source` up into an encrypted vault in the folder `vault` with
    // `compression` and nothing excluded (restic leaves nothing out either); its passphrase goes
    // to the secret store. Throws when the store cannot keep it.
    void addPlan(const std::string& name, const std::filesystem::path& source, const std::filesystem::path& vault,
                 BackupCompressionKind compression) {
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.name = name;
        plan.sourcePaths = {source.string()};
        plan.compression = compression;
        plan.exclusionPresets.clear();
        plan.destination.kind = BackupDestinationKind::localFolder;
        plan.destination.localPath = vault.string();
        plan.destination.volumeSubpath.clear();
        store_.saveVaultPassphrase(passphrase_, plan.id);
        stored_.push_back(plan.id);
        store_.updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    }

    std::vector<std::string> vaelEnvironment() const {
        return environmentWith({{"HOME", root_.string()},
                                {"XDG_DATA_HOME", (root_ / ".local/share").string()},
                                {"XDG_CONFIG_HOME", (root_ / ".config").string()},
                                {"XDG_CACHE_HOME", (root_ / ".cache").string()},
                                {"XDG_STATE_HOME", (root_ / ".local/state").string()}},
                               {"RESTIC_"});
    }

    std::vector<std::string> resticEnvironment(const std::filesystem::path& repository) const {
        return environmentWith({{"RESTIC_PASSWORD", passphrase_},
                                {"RESTIC_REPOSITORY", repository.string()},
                                {"RESTIC_CACHE_DIR", resticCache().string()}},
                               {"RESTIC_"});
    }
    std::filesystem::path resticCache() const { return root_ / ".cache/restic"; }

private:
    std::filesystem::path root_;
    std::string passphrase_;
    BackupConfigStore store_;
    std::vector<Uuid> stored_;
};

// Whether a secret store can be reached: the whole-process mode needs one on the session bus
// (scripts/with-services.sh starts one).
inline bool haveSessionBus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace vael::bench
