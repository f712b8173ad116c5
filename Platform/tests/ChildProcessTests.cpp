/*
 * Exercises child process launching against real shells: signal state and pipes, lookup on PATH,
 * and reaping of detached children. The tests observe children from outside, through their pipes,
 * /proc and waitpid. The attached children are waited for by the tests themselves, while the
 * detached one must vanish without any wait here.
 */
#include "Platform/ChildProcess.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// Returns the text after "field:" with leading blanks removed, or an empty string when the process
// or the field is not found.
std::string statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) {
            std::string value = line.substr(field.size() + 1);
            return value.substr(value.find_first_not_of(" \t"));
        }
    return "";
}

// Returns at end of file, which comes once every write end of the pipe is closed, or at a read
// error.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    return out;
}

// Ignores SIGINT and blocks SIGTERM in this thread for the length of a test.
struct ParentSignalState {
    // Saves the earlier handler and mask so the destructor can restore them; otherwise later tests
    // in the same process would inherit the altered signals.
    ParentSignalState() {
        previousInt = ::signal(SIGINT, SIG_IGN);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, &previousMask);
    }
    ~ParentSignalState() {
        ::signal(SIGINT, previousInt);
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }
    void (*previousInt)(int);
    sigset_t previousMask;
};

}  // namespace

TEST(PlatformChildProcess, LeadsItsGroupWithDefaultSignalsAndPipes) {
    ParentSignalState parent;
    platform::ChildProcessSpec launch;
    launch.executable = "/bin/sh";
    // The exec keeps the same process id alive after the output, so its group and signal masks can
    // still be read from /proc.
    launch.arguments = {"-c", "read line; echo \"got $line\"; echo err >&2; exec sleep 30"};
    launch.pipeStdin = true;
    platform::ChildProcess child = platform::spawnChildProcess(launch);
    ASSERT_EQ(::write(child.stdinFd(), "x\n", 2), 2);
    child.closeStdin();
    char line[16] = {};
    // Asks for exactly the six bytes of "got x\n"; the zeroed buffer supplies the terminator.
    ASSERT_GT(::read(child.stdoutFd(), line, 6), 0);
    EXPECT_STREQ(line, "got x\n");
    char err[8] = {};
    ASSERT_GT(::read(child.stderrFd(), err, 4), 0);
    EXPECT_STREQ(err, "err\n");

    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    // Nothing this process ignores or blocks is ignored or blocked in the tool.
    const auto ignored = std::stoull(statusField(child.pid(), "SigIgn"), nullptr, 16);
    // Both fields are hexadecimal masks in which signal n is bit n - 1: SIGINT (2) is 0x2 and
    // SIGTERM (15) is 0x4000.
    const auto blocked = std::stoull(statusField(child.pid(), "SigBlk"), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGINT - 1)), 0u);
    EXPECT_EQ(blocked & (1ull << (SIGTERM - 1)), 0u);

    // The sleep would last 30 seconds, so the group is killed, and the wait below then reports
    // death by a signal.
    platform::signalChildGroup(child.pid(), SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    EXPECT_TRUE(WIFSIGNALED(status));
    // The error line was already consumed above. An empty result shows that nothing more was
    // written and that no process still holds the pipe open.
    EXPECT_EQ(readAll(child.stderrFd()), "");
}

TEST(PlatformChildProcess, NamesOnPathOnlyWhenAsked) {
    test::TempDir bin("vael-child-bin");
    test::writeTextFile(bin / "vael-probe", "#!/bin/sh\necho probed\n");
    // The script needs its execute permission to be started by name.
    fs::permissions(bin / "vael-probe", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

    platform::ChildProcessSpec launch;
    launch.executable = "vael-probe";
    EXPECT_THROW(platform::spawnChildProcess(launch), std::system_error);  // not in this folder
    launch.searchPath = true;
    platform::ChildProcess child = platform::spawnChildProcess(launch);
    // Reading to the end first collects all the output; the wait afterwards supplies the exit
    // status.
    EXPECT_EQ(readAll(child.stdoutFd()), "probed\n");
    int status = 0;
    ::waitpid(child.pid(), &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    launch.executable = "vael-no-such-tool";
    // A program that cannot be found is reported here by a false result, whereas spawnChildProcess
    // throws.
    EXPECT_FALSE(platform::startDetachedProcess(launch));
}

TEST(PlatformChildProcess, DetachedChildIsReapedInTheBackground) {
    test::TempDir dir("vael-detached");
    const auto pidFile = dir / "pid";
    platform::ChildProcessSpec launch;
    launch.executable = "/bin/sh";
    // The shell writes its process id to a temporary name and then renames it, so once the final
    // name exists its content is complete and stoi cannot meet a half-written file.
    launch.arguments = {"-c", "echo $$ > '" + pidFile.string() + ".tmp'; mv '" + pidFile.string() + ".tmp' '" +
                                pidFile.string() + "'"};
    ASSERT_TRUE(platform::startDetachedProcess(launch));
    // Polls for up to about 30 seconds (3000 times 10 ms), but goes on as soon as the file
    // appears.
    for (int i = 0; i < 3000 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(pidFile));
    const pid_t pid = std::stoi(test::readTextFile(pidFile));
    // Once reaped, the process id names nothing any more (no zombie left behind).
    bool gone = false;
    // Reaping happens at no fixed moment after the shell exits, so this polls too. A zombie would
    // keep its /proc entry and make the test fail.
    for (int i = 0; i < 3000 && !gone; ++i) {
        gone = !fs::exists("/proc/" + std::to_string(pid));
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}
