#pragma once
// The one place where this system starts child processes: posix_spawn, never a shell. Every child
// leads its own process group, so a signal to the group also reaches what the child started, and
// starts with default signal dispositions and an empty signal mask whatever this process blocks
// or ignores.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vael::platform {

struct ChildProcessSpec {
    // A relative path is made absolute against this process's folder before the working
    // directory changes; a bare name is searched on PATH only with `searchPath`.
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> workingDirectory;
    // Set over the parent's environment (nothing is removed); nullopt: inherited as is.
    std::optional<std::map<std::string, std::string>> environment;
    bool searchPath = false;
    // A pipe the parent writes, or /dev/null.
    bool pipeStdin = false;
    // Pipes the parent reads, or the parent's own standard output and error.
    bool pipeOutput = true;
};

// A started child and the parent's ends of its pipes (-1 where there is none). Closing the
// handle closes the pipes; it neither waits for the child nor signals it.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, int stdinFd, int stdoutFd, int stderrFd)
        : pid_(pid), stdin_(stdinFd), stdout_(stdoutFd), stderr_(stderrFd) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int stdinFd() const { return stdin_; }
    int stdoutFd() const { return stdout_; }
    int stderrFd() const { return stderr_; }
    void closeStdin();
    void closeStdout();
    void closeStderr();

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
};

// Throws std::system_error (with the spawn error: ENOENT, EACCES, ...) when the child cannot start.
ChildProcess spawnChildProcess(const ChildProcessSpec& launch);

// `signal` to the child's process group; a child that has left its group is reached directly.
void signalChildGroup(pid_t pid, int signal);

// Starts a child that runs on its own (its output goes where this process's goes, its input is
// /dev/null); a background thread reaps it so no zombie stays behind. False when it did not start.
bool startDetachedProcess(ChildProcessSpec launch);

}  // namespace vael::platform
