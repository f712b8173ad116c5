/*
 * Runs a child process with pipes on its three standard streams, feeds it the input, collects both
 * outputs until they close and then reaps it. A single poll loop serves all three pipes, so a full
 * pipe on one stream cannot stall the others. The order matters: the child's pipe ends are closed
 * in the parent right after the spawn, SIGPIPE stays blocked while writing, and waitpid comes
 * after the outputs have been read.
 */
#include "VaelDiskCore/Vaults/StdinProcess.hpp"

#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace vael {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // Both ends are close-on-exec, but the dup2 copies made for the child are not, so of these
        // pipes it keeps only 0, 1 and 2.
        if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    // The -1 makes a second call harmless and also tells the poll loop that this stream is
    // finished.
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

std::string StdinProcessOutput::combinedError() const {
    std::string e = trimWhitespace(stderr);
    return e.empty() ? trimWhitespace(stdout) : e;
}

StdinProcessOutput runWithStdin(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                const std::string& input) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    std::vector<std::string> argvStore{executable.string()};
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into argvStore, which must not change until the spawn is done.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + executable.string());
    // If the parent kept the output write ends, the reads below would never see end of file and
    // the loop would not finish.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    // A child that exits without reading must not kill us with SIGPIPE: the signal is blocked on
    // this thread only, and a pending one is consumed before the mask is restored.
    sigset_t pipeSet, previousMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &previousMask);
    // Counts the bytes the pipe has accepted. The write end is made non-blocking so that a large
    // input returns to poll instead of stalling while the child waits for its output to be read.
    std::size_t written = 0;
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    std::string outBytes, errBytes;
    char buffer[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        const int outIndex = out.fd[0] >= 0 ? n++ : -1;
        if (outIndex >= 0) fds[outIndex] = {out.fd[0], POLLIN, 0};
        const int errIndex = err.fd[0] >= 0 ? n++ : -1;
        if (errIndex >= 0) fds[errIndex] = {err.fd[0], POLLIN, 0};
        const int inIndex = in.fd[1] >= 0 ? n++ : -1;
        if (inIndex >= 0) fds[inIndex] = {in.fd[1], POLLOUT, 0};
        if (::poll(fds, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, not just POLLOUT: a reader that has gone shows as POLLERR, and the
        // write then returns the actual error.
        if (inIndex >= 0 && fds[inIndex].revents) {
            const ssize_t k = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (k > 0) written += std::size_t(k);
            // On a lasting error such as EPIPE the rest of the input is given up by marking it as
            // written, which closes the pipe on the next line.
            if (k < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            // Closing gives the child its end of file. An empty input gets here on the first
            // write, as 0 >= 0.
            if (written >= input.size()) in.closeEnd(1);
        }
        auto drain = [&](int index, Pipe& p, std::string& sink) {
            // A hang-up without data must also lead to a read, whose 0 result closes the pipe and
            // lets the loop end.
            if (index < 0 || !fds[index].revents) return;
            const ssize_t k = ::read(p.fd[0], buffer, sizeof buffer);
            if (k > 0)
                sink.append(buffer, std::size_t(k));
            else if (k == 0 || (errno != EINTR && errno != EAGAIN))
                p.closeEnd(0);
        };
        drain(outIndex, out, outBytes);
        drain(errIndex, err, errBytes);
    }
    in.closeEnd(1);
    const timespec noWait{0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &noWait) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    StdinProcessOutput result;
    // A child killed by a signal gives the bare signal number, so SIGKILL reads the same as exit
    // status 9.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    result.stdout = text::validUtf8(outBytes);
    result.stderr = text::validUtf8(errBytes);
    return result;
}

}  // namespace vael
