// Start-up cost of the vaelbackup program as a script sees it: one process per command, from
// spawn to exit, for `version`, `plans` and `status` over a configuration of 50 plans in a
// private HOME.

#include "VaelBackupCore/Config/BackupConfigStore.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Owns a throwaway HOME for the child processes: the constructor fills it and the destructor
// deletes the whole tree, so every run() on one object sees the same 50 plans.
class PrivateHome {
public:
    PrivateHome() {
        // mkdtemp replaces the six X characters inside this buffer, so root_ can only be taken
        // from it after the call.
        std::string pattern = (fs::temp_directory_path() / "vael-cli-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        vael::BackupConfigStore store(root_ / ".local/share/VaelBackup");
        std::vector<vael::BackupPlan> plans(50);
        for (std::size_t i = 0; i < plans.size(); ++i) {
            plans[i].id = vael::Uuid::random();
            plans[i].name = "Plan " + std::to_string(i);
            plans[i].sourcePaths = {"/home/user/Documents", "/home/user/Pictures"};
            plans[i].destination.localPath = "/srv/vault/" + std::to_string(i);
        }
        store.savePlans(plans);
        // This is the child's complete environment; nothing is inherited from the bench's own.
        // XDG_DATA_HOME has to stay the parent of the store folder written above.
        environment_ = {"HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / ".local/share").string(),
                        "XDG_CONFIG_HOME=" + (root_ / ".config").string(), "LANGUAGE=en", "LC_ALL=C.UTF-8",
                        "PATH=/usr/bin:/bin"};
    }
    ~PrivateHome() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void run(const std::string& command) {
        std::vector<std::string> argv = {VAEL_CLI_PROGRAM, command};
        // These arrays only borrow the strings' buffers, so argv and environment_ must stay
        // unchanged until posix_spawn returns.
        std::vector<char*> cArgv, cEnv;
        for (auto& a : argv) cArgv.push_back(a.data());
        cArgv.push_back(nullptr);
        for (auto& e : environment_) cEnv.push_back(e.data());
        cEnv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only descriptor 1 is redirected, so the child's error messages still reach the terminal.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, VAEL_CLI_PROGRAM, &actions, nullptr, cArgv.data(), cEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The order matters: pid and status mean something only after a successful spawn and wait.
        // Death by signal counts as failure, like a nonzero exit.
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("vaelbackup " + command + " failed");
    }

private:
    fs::path root_;
    std::vector<std::string> environment_;
};

void runCommand(benchmark::State& state, const std::string& command) {
    // Built before the loop, so creating and saving the plans is not timed.
    PrivateHome home;
    for (auto _ : state) home.run(command);
    state.SetItemsProcessed(state.iterations());
}

void BM_Version(benchmark::State& state) { runCommand(state, "version"); }
void BM_Plans(benchmark::State& state) { runCommand(state, "plans"); }
void BM_Status(benchmark::State& state) { runCommand(state, "status"); }

}  // namespace

// The work happens in a child process, which the bench's own CPU time would miss, hence real time.
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plans)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Status)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
