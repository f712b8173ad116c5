/*
 * Starts programs through posix_spawn and hands back the pid with the parent's pipe ends. A launch
 * first builds argv, environment and pipes, then records what the child does to its descriptors,
 * folder, group and signals, and spawns last. On success the parent's pipe ends move into the
 * handle, while the child's ends close with the local pipes. The handle owns descriptors but not
 * the process, so reaping is left to the caller, except for detached starts, where a thread waits.
 */
#include "Platform/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vael::platform {
namespace {

// Resetting to -1 makes a second close harmless; otherwise it could hit an unrelated file that has
// since been given the same number.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these ends out of every spawned program; the dup2 copies on the
        // standard descriptors do not carry the flag. A stray write end in a child would keep the
        // reader from seeing end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// Overrides replace a variable in place and new names follow at the end: A=1, B=2 with overrides
// B=3, C=4 gives A=1, B=3, C=4.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    std::map<std::string, bool> placed;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string name(entry.substr(0, entry.find('=')));
        auto it = overrides.find(name);
        if (it == overrides.end()) {
            entries.emplace_back(entry);
        } else if (!placed[name]) {
            // A name that occurs twice in the parent's environment is written once when
            // overridden.
            entries.push_back(name + "=" + it->second);
            placed[name] = true;
        }
    }
    for (const auto& [name, value] : overrides)
        if (!placed[name]) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers borrow the strings' buffers, so the vector must be complete before this call and
// stay unchanged until the spawn returns. The closing null ends the list for exec.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Ties both spawn objects to a scope, so they are destroyed when a failed start throws too.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // Without this check, self-assignment would close the handle's own pipes.
    if (this != &other) {
        closeStdin();
        closeStdout();
        closeStderr();
        pid_ = std::exchange(other.pid_, -1);
        stdin_ = std::exchange(other.stdin_, -1);
        stdout_ = std::exchange(other.stdout_, -1);
        stderr_ = std::exchange(other.stderr_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    closeStdin();
    closeStdout();
    closeStderr();
}

void ChildProcess::closeStdin() { closeFd(stdin_); }
void ChildProcess::closeStdout() { closeFd(stdout_); }
void ChildProcess::closeStderr() { closeFd(stderr_); }

ChildProcess spawnChildProcess(const ChildProcessSpec& launch) {
    // A path with a folder part is fixed before the working directory changes; a bare name is
    // left to the PATH search when one was asked for.
    const bool searched = launch.searchPath && !launch.executable.has_parent_path();
    std::vector<std::string> argvStrings;
    argvStrings.push_back(searched ? launch.executable.string() : std::filesystem::absolute(launch.executable).string());
    argvStrings.insert(argvStrings.end(), launch.arguments.begin(), launch.arguments.end());
    auto argv = pointersTo(argvStrings);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (launch.environment) {
        envStrings = mergedEnvironment(*launch.environment);
        envp = pointersTo(envStrings);
    }

    std::optional<Pipe> in, out, err;
    if (launch.pipeStdin) in.emplace();
    if (launch.pipeOutput) {
        out.emplace();
        err.emplace();
    }

    SpawnSetup setup;
    if (in)
        posix_spawn_file_actions_adddup2(&setup.actions, in->read, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out) {
        posix_spawn_file_actions_adddup2(&setup.actions, out->write, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, err->write, STDERR_FILENO);
    }
    std::string cwd;
    if (launch.workingDirectory) {
        cwd = launch.workingDirectory->string();
        posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
    }

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Group 0 means a new group numbered like the child's pid, which is what lets signalChildGroup
    // address it as -pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // The attributes set above take effect only when their flags are named here.
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    char** childEnv = launch.environment ? envp.data() : environ;
    const int rc = searched ? ::posix_spawnp(&pid, argvStrings.front().c_str(), &setup.actions, &setup.attributes,
                                             argv.data(), childEnv)
                            : ::posix_spawn(&pid, argvStrings.front().c_str(), &setup.actions, &setup.attributes,
                                            argv.data(), childEnv);
    // posix_spawn returns its error code instead of setting errno.
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot start " + launch.executable.string());

    // Each end taken is replaced by -1, so the Pipe destructors close just the child's ends. The
    // parent must not keep the write ends of the output pipes, or its reads would never reach end
    // of file.
    ChildProcess child(pid, in ? std::exchange(in->write, -1) : -1, out ? std::exchange(out->read, -1) : -1,
                       err ? std::exchange(err->read, -1) : -1);
    return child;
}

void signalChildGroup(pid_t pid, int signal) {
    // Negating small values would hit the wrong target: 0 means this process's own group, and 1
    // would become -1, every process it may signal. An empty handle's -1 stops here as well.
    if (pid <= 1) return;
    if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

bool startDetachedProcess(ChildProcessSpec launch) {
    launch.pipeStdin = false;
    launch.pipeOutput = false;
    pid_t pid = -1;
    // An unusable executable or failed pipe gives false; exceptions of other kinds pass through.
    try {
        pid = spawnChildProcess(launch).pid();
    } catch (const std::system_error&) {
        return false;
    }
    // The pid is captured by value because this function returns while the thread still waits.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace vael::platform
