#pragma once
// The built program, run as a user would: a private HOME and XDG folders, a pinned language.

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vael::test {

struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CLIProgram : public ::testing::Test {
protected:
    // Runs the program with `arguments` and `argv0` as its name; standard output goes to
    // `stdoutFile` when given, standard input comes from `stdinText` when given.
    ProgramResult run(const std::vector<std::string>& arguments, const std::string& program = VAEL_CLI_PROGRAM,
                      std::optional<std::string> stdoutFile = std::nullopt, std::optional<std::string> argv0 = {},
                      std::optional<std::string> stdinText = {}) {
        const auto outFile = stdoutFile.value_or((dir_ / "stdout").string());
        const auto errFile = (dir_ / "stderr").string();
        const auto inFile = (dir_ / "stdin").string();
        if (stdinText) writeTextFile(inFile, *stdinText);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdinText ? inFile.c_str() : "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        std::vector<std::string> env = environment();
        std::vector<std::string> argv = {argv0.value_or(program)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> cArgv, cEnv;
        for (auto& a : argv) cArgv.push_back(a.data());
        cArgv.push_back(nullptr);
        for (auto& e : env) cEnv.push_back(e.data());
        cEnv.push_back(nullptr);

        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, cArgv.data(), cEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        ProgramResult result;
        int wstatus = 0;
        if (spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
        if (!stdoutFile) result.out = readTextFile(outFile);
        result.err = readTextFile(errFile);
        return result;
    }

    // A started program whose standard output the test reads as it comes.
    struct RunningProgram {
        pid_t pid = -1;
        int stdoutFd = -1;  // the read end; the test closes it
    };

    // Starts the program with standard input from /dev/null, standard output into a pipe and
    // standard error into the usual file.
    RunningProgram start(const std::vector<std::string>& arguments) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const auto errFile = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env = environment();
        std::vector<std::string> argv = {VAEL_CLI_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> cArgv, cEnv;
        for (auto& a : argv) cArgv.push_back(a.data());
        cArgv.push_back(nullptr);
        for (auto& e : env) cEnv.push_back(e.data());
        cEnv.push_back(nullptr);
        RunningProgram running;
        EXPECT_EQ(posix_spawn(&running.pid, VAEL_CLI_PROGRAM, &actions, nullptr, cArgv.data(), cEnv.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        running.stdoutFd = fds[0];
        return running;
    }

    std::vector<std::string> environment() const {
        // What a test sets goes first: the first of two entries of one name is the one read.
        std::vector<std::string> env = extraEnvironment_;
        env.insert(env.end(), {
            "HOME=" + home_.string(),
            "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
            "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
            "XDG_STATE_HOME=" + (home_ / ".local/state").string(),
            "LANGUAGE=en",
            "LC_ALL=C.UTF-8",
            "PATH=" + path_,
            "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_,
        });
        return env;
    }

    static std::string inheritedSessionBus() {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        return bus ? bus : "unix:path=/nonexistent/vael-test-bus";
    }

    TempDir dir_;
    std::filesystem::path home_ = dir_ / "home";
    std::string path_ = "/usr/bin:/bin";
    // "NAME=value" entries the program gets beside (and in place of) the ones above.
    std::vector<std::string> extraEnvironment_;
    // The test services' session bus (and so their secret store) when there is one; a bus that
    // cannot be reached leaves the program without a secret store.
    std::string sessionBus_ = inheritedSessionBus();
};

}  // namespace vael::test
