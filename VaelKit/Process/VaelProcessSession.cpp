/*
 * Keeps one child process running behind three non-blocking pipes and serves them all with poll on
 * the caller's thread. write and readLine both wait in pump, which drains the child's output and
 * error into buffers whichever of the two is waiting, so a child blocked on a full output pipe
 * can't stall a write. A stop request writes to the eventfd, which wakes the poll; the child is
 * then ended and the call throws. finish and terminate reap the child through awaitExit, and once
 * the exit code is stored both return at once.
 */
#include "VaelKit/Process/VaelProcessSession.hpp"

#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Process/ChildPipes.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace vael {
namespace {

using process_detail::openProcessFd;
using process_detail::setNonBlocking;
using process_detail::SigpipeBlock;

using Clock = std::chrono::steady_clock;

// After the child has ended, something it started may hold standard error a little longer.
constexpr auto inheritedPipeGrace = std::chrono::milliseconds(300);

// Rounds up, so that 0.4 ms left gives a wait of 1 and not a 0 that would make the caller's loop
// spin. A deadline already past gives 0, because poll takes a negative timeout as "wait forever".
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<std::int64_t>(0, left));
}

}  // namespace

VaelProcessSession::VaelProcessSession(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments,
                                       const std::optional<std::map<std::string, std::string>>& environment) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    platform::ChildProcessSpec launch;
    launch.executable = executable;
    launch.arguments = arguments;
    launch.environment = environment;
    launch.pipeStdin = true;
    // A constructor that throws gets no destructor call, so the eventfd has to be closed here.
    try {
        child_ = platform::spawnChildProcess(launch);
    } catch (...) {
        ::close(wakeFd_);
        throw;
    }
    // readStream reads until EAGAIN and write offers all the remaining text at once; on a blocking
    // pipe either could hang while the child waits for the other stream.
    setNonBlocking(child_.stdinFd());
    setNonBlocking(child_.stdoutFd());
    setNonBlocking(child_.stderrFd());
}

VaelProcessSession::~VaelProcessSession() {
    try {
        finish();
    } catch (...) {
        terminate();
    }
    ::close(wakeFd_);
}

void VaelProcessSession::readStream(bool isStdout) {
    std::array<char, 65536> chunk;
    // At most 16 chunks of 65,536 bytes (1 MiB) a call, so a child that floods one stream can't
    // keep pump from the other stream or from a stop request. What is left makes the next poll
    // return at once.
    for (int reads = 0; reads < 16; ++reads) {
        const int fd = isStdout ? child_.stdoutFd() : child_.stderrFd();
        if (fd < 0) return;
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Zero is the end of the stream, and any other error is handled like it. Closing makes the
        // descriptor negative, which is how the callers learn that nothing more will come.
        if (n <= 0) {
            isStdout ? child_.closeStdout() : child_.closeStderr();
            return;
        }
        std::string& buffer = isStdout ? stdout_ : stderr_;
        buffer.append(chunk.data(), std::size_t(n));
        // Only standard error is cut: with a limit of 32,768, a buffer of 40,000 bytes loses its
        // first 7,232. Standard output stays whole because readLine still has to hand it out.
        if (!isStdout && buffer.size() > VaelProcessRunner::tailLimit)
            buffer.erase(0, buffer.size() - VaelProcessRunner::tailLimit);
    }
}

// True means only "look again": it is also returned after an interrupted poll or a leftover
// wake-up, so callers loop and test their own condition each time.
bool VaelProcessSession::pump(bool forWriting, std::stop_token& stop, bool& inputReady) {
    if (stop.stop_requested()) return false;
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    // Closed streams get no slot, so the positions shift. With standard output closed and writing
    // wanted, standard error is slot 0, the input slot 1 and the eventfd slot 2.
    if (child_.stdoutFd() >= 0) { outIndex = int(count); fds[count++] = {child_.stdoutFd(), POLLIN, 0}; }
    if (child_.stderrFd() >= 0) { errIndex = int(count); fds[count++] = {child_.stderrFd(), POLLIN, 0}; }
    if (forWriting && child_.stdinFd() >= 0) { inIndex = int(count); fds[count++] = {child_.stdinFd(), POLLOUT, 0}; }
    const int wakeIndex = int(count);
    fds[count++] = {wakeFd_, POLLIN, 0};
    // Waiting without a timeout is possible because the eventfd keeps its count: a stop requested
    // after the check above still makes this poll return.
    const int ready = ::poll(fds.data(), count, -1);
    if (ready < 0) {
        if (errno == EINTR) return true;
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    // Reading resets the count, or every later poll would return at once. The count may stem from
    // an earlier call's token, so only the current token decides whether this is a stop.
    if (fds[wakeIndex].revents) {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto ignored = ::read(wakeFd_, &value, sizeof value);
        if (stop.stop_requested()) return false;
    }
    // Any event counts, not just POLLIN or POLLOUT: a hang-up or error must reach the read or
    // write that finds the end of the pipe.
    if (outIndex >= 0 && fds[outIndex].revents) readStream(true);
    if (errIndex >= 0 && fds[errIndex].revents) readStream(false);
    if (inIndex >= 0 && fds[inIndex].revents) inputReady = true;
    return true;
}

void VaelProcessSession::cancelled() {
    terminate();
    throw VaelProcessError::cancelled();
}

bool VaelProcessSession::write(std::string_view text, std::stop_token stop) {
    const int wakeFd = wakeFd_;
    // Runs on the thread that requests the stop, or right here if the stop came first. It only
    // writes to the eventfd; ending the child is left to the thread using the session.
    std::stop_callback wake(stop, [wakeFd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeFd, &one, sizeof one);
    });
    // Writing to a pipe without a reader raises SIGPIPE, whose default action ends this whole
    // process; the loop below relies on getting EPIPE instead.
    SigpipeBlock noSigpipe;
    std::size_t done = 0;
    // The pipe may take only part of the text: if 65,536 of 100,000 bytes go in, the next round
    // offers the other 34,464. Empty text returns true without looking at the child.
    while (done < text.size()) {
        if (child_.stdinFd() < 0) return false;
        bool inputReady = false;
        if (!pump(true, stop, inputReady)) cancelled();
        if (!inputReady) continue;
        const ssize_t n = ::write(child_.stdinFd(), text.data() + done, text.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            child_.closeStdin();  // EPIPE: the child is gone or stopped reading
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

std::optional<std::string> VaelProcessSession::readLine(std::stop_token stop) {
    const int wakeFd = wakeFd_;
    std::stop_callback wake(stop, [wakeFd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeFd, &one, sizeof one);
    });
    for (;;) {
        // The buffer is searched before any waiting, so several lines that came in one chunk are
        // handed out one per call, and a complete line is returned even after a stop request.
        if (const auto end = stdout_.find('\n'); end != std::string::npos) {
            std::string line = stdout_.substr(0, end);
            stdout_.erase(0, end + 1);
            return line;
        }
        if (child_.stdoutFd() < 0) {
            if (stdout_.empty()) return std::nullopt;
            return std::exchange(stdout_, {});
        }
        bool inputReady = false;
        if (!pump(false, stop, inputReady)) cancelled();
    }
}

// Returns -1 without setting exitCode_ when the patience runs out. A stored code can be -1 too, so
// callers test exitCode_ and not the result.
std::int32_t VaelProcessSession::awaitExit(Clock::duration patience) {
    if (exitCode_) return *exitCode_;
    const pid_t pid = child_.pid();
    const auto deadline = Clock::now() + patience;
    const int processFd = openProcessFd(pid);
    for (;;) {
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 while the child is still running and then leaves
        // si_pid at 0, hence the zeroed info and the second test.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid) {
            exitCode_ = info.si_status;
            break;
        }
        if (errno == ECHILD) {
            exitCode_ = -1;  // reaped behind our back (SIGCHLD ignored): it is gone
            break;
        }
        if (Clock::now() >= deadline) break;
        // The output is read meanwhile, so a child writing its last words never blocks on a pipe.
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        if (processFd >= 0) fds[count++] = {processFd, POLLIN, 0};
        if (child_.stdoutFd() >= 0) fds[count++] = {child_.stdoutFd(), POLLIN, 0};
        if (child_.stderrFd() >= 0) fds[count++] = {child_.stderrFd(), POLLIN, 0};
        // The process descriptor turns readable when the child ends. Without one nothing announces
        // the end, so waitid is tried again at least every 20 ms.
        const int timeout = processFd >= 0 ? remainingMilliseconds(deadline)
                                           : std::min(remainingMilliseconds(deadline), 20);
        if (::poll(fds.data(), count, timeout) > 0) {
            readStream(true);
            readStream(false);
        }
    }
    if (processFd >= 0) ::close(processFd);
    if (!exitCode_) return -1;
    // What the child wrote before it ended is in the pipes; what it started may hold standard
    // error a moment longer.
    const auto stopReadingAt = Clock::now() + inheritedPipeGrace;
    // Ends when both streams are closed or the 300 ms are over; a background process that
    // inherited a pipe could otherwise hold this up for as long as it lives.
    while ((child_.stdoutFd() >= 0 || child_.stderrFd() >= 0) && Clock::now() < stopReadingAt) {
        std::array<pollfd, 2> fds{};
        nfds_t count = 0;
        if (child_.stdoutFd() >= 0) fds[count++] = {child_.stdoutFd(), POLLIN, 0};
        if (child_.stderrFd() >= 0) fds[count++] = {child_.stderrFd(), POLLIN, 0};
        if (::poll(fds.data(), count, remainingMilliseconds(stopReadingAt)) <= 0) break;
        readStream(true);
        readStream(false);
    }
    child_.closeStdin();
    return *exitCode_;
}

std::int32_t VaelProcessSession::finish() {
    if (exitCode_) return *exitCode_;
    child_.closeStdin();
    awaitExit(closeGrace);
    // terminate leaves exitCode_ set whenever it returns, which makes the dereference below valid.
    // A child that ignores both the closed input and SIGTERM gets SIGKILL after about ten seconds,
    // two graces of five.
    if (!exitCode_) terminate();
    return *exitCode_;
}

void VaelProcessSession::terminate() {
    // Once the child is reaped its process number may belong to another process, so no signal may
    // be sent any more.
    if (exitCode_) return;
    platform::signalChildGroup(child_.pid(), SIGTERM);
    awaitExit(closeGrace);
    if (exitCode_) return;
    platform::signalChildGroup(child_.pid(), SIGKILL);
    siginfo_t info{};
    // SIGKILL can't be caught or ignored, so this wait needs no deadline; it is repeated only when
    // a signal interrupts it.
    while (::waitid(P_PID, id_t(child_.pid()), &info, WEXITED) != 0 && errno == EINTR) {
    }
    exitCode_ = info.si_status;
    child_.closeStdin();
}

std::string VaelProcessSession::stderrText() const {
    // readStream cuts the tail by bytes, so it may begin in the middle of a character; that
    // remnant is replaced here.
    return text::validUtf8(stderr_);
}

}  // namespace vael
