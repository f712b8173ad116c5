/*
 * Starts a child process and drives it from a single poll loop on the calling thread, which feeds
 * its input, reads both output pipes, notices its exit and enforces the kill deadline. Other
 * threads take part only through the cancellation object, which holds the running process weakly
 * and sends it SIGTERM; the loop later sees the recorded time and follows with SIGKILL. The
 * process must be marked as exited before it is reaped, because signals are sent by process id.
 * Once the child is reaped, the loop goes on reading for a short grace period, then the result is
 * returned or the cancellation thrown.
 */
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include "VaelKit/Localization/VaelText.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/RunningProcesses.hpp"
#include "VaelKit/Process/ChildPipes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/unistr.h>
#include <unicode/utf8.h>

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

// After the child has exited, a grandchild that inherited the pipes may keep them open for as
// long as it likes; the run stops reading this long after the exit.
constexpr auto inheritedPipeGrace = std::chrono::milliseconds(300);
// Without a process file descriptor the exit is noticed by polling at this interval.
constexpr auto exitPollInterval = std::chrono::milliseconds(20);
// Longest sleep of the poll while a cancellation is present and no SIGKILL has been sent, so the
// kill may come about this much after its deadline.
constexpr auto cancelCheckInterval = std::chrono::milliseconds(50);

// A bounded buffer may have been cut inside a character; the stray bytes at its start then decode
// to U+FFFD.
std::string decodeLossy(const Bytes& bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(text);
    return text;
}

// A chunk that ends in the middle of a character counts as invalid too, since U8_NEXT sets a
// negative code point for a truncated sequence. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Collects one run's output: standard error always keeps only its tail, standard output too
// unless the caller wants all of it.
struct CapturedOutput {
    bool keepFullStdout = false;
    std::size_t fullStdoutLimit = SIZE_MAX;
    Bytes out;
    Bytes err;

    // The chunk is added first and the excess then erased from the front: a full buffer of 32,768
    // bytes that gets 100 more loses its oldest 100.
    static void append(Bytes& buffer, std::string_view chunk, bool bounded) {
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        if (bounded && buffer.size() > VaelProcessRunner::tailLimit)
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(VaelProcessRunner::tailLimit));
    }

    void add(bool isStdout, std::string_view chunk) {
        if (!isStdout || !keepFullStdout) return append(isStdout ? out : err, chunk, true);
        // With a limit of 10 and 8 bytes held, a chunk of 5 adds only 2. The size test also keeps
        // the subtraction from wrapping below zero.
        if (out.size() < fullStdoutLimit) append(out, chunk.substr(0, fullStdoutLimit - out.size()), false);
    }
};

// Whether the child has ended, without reaping it.
bool hasExited(pid_t pid) {
    // WNOWAIT leaves the child waitable, so its id stays reserved and reap() can still fetch the
    // status. With WNOHANG a child that is still running gives success and a si_pid of 0, which is
    // why the struct is zeroed and the id compared.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;  // reaped behind our back (SIGCHLD ignored): it is gone
    return info.si_pid == pid;
}

}  // namespace

// ---- VaelProcessResult ----

std::string VaelProcessResult::stdoutString() const { return decodeLossy(stdout); }
std::string VaelProcessResult::stderrString() const { return decodeLossy(stderr); }

// ---- VaelProcessError ----

VaelProcessError VaelProcessError::binaryNotFound(std::string name) {
    VaelProcessError e(Kind::binaryNotFound);
    e.name_ = std::move(name);
    return e.finish();
}

// The runner hands back a non-zero code as an ordinary result; turning it into this error is up to
// the caller.
VaelProcessError VaelProcessError::nonZeroExit(std::int32_t code, std::string stderrText) {
    VaelProcessError e(Kind::nonZeroExit);
    e.code_ = code;
    e.stderr_ = std::move(stderrText);
    return e.finish();
}

VaelProcessError VaelProcessError::cancelled() { return VaelProcessError(Kind::cancelled).finish(); }

// Stores the English sentence so that what() can return a pointer that lives as long as the error.
// It has to run after the other fields are set, because the sentence is built from them.
VaelProcessError& VaelProcessError::finish() {
    english_ = errorDescription(VaelLanguage::en);
    return *this;
}

std::string VaelProcessError::errorDescription(std::optional<VaelLanguage> language) const {
    switch (kind_) {
        case Kind::binaryNotFound: {
            std::string en = "Required executable '" + name_ + "' was not found.";
            std::string tr = "Gerekli '" + name_ + "' aracı bulunamadı.";
            return language == VaelLanguage::en ? en : vaelText(en, tr, std::nullopt, language);
        }
        case Kind::nonZeroExit: {
            // The tool's own message is passed on untranslated whatever the language; blank
            // standard error gives, for code 2, "Process exited with code 2."
            std::string text = trimmed(stderr_);
            if (!text.empty()) return text;
            return "Process exited with code " + std::to_string(code_) + ".";
        }
        case Kind::cancelled:
            return language == VaelLanguage::en ? std::string("Operation cancelled.")
                                                : vaelText("Operation cancelled.", "İşlem iptal edildi.",
                                                           std::nullopt, language);
    }
    return {};
}

// ---- VaelRunningProcess ----

bool VaelRunningProcess::isRunning() const {
    std::lock_guard guard(lock_);
    return !exited_;
}

// The lock is held from the test to the signal, so markExited(), and with it the reaping, cannot
// slip in between. Only the first call sets the time, so repeated cancels do not push the SIGKILL
// back.
void VaelRunningProcess::terminate() {
    std::lock_guard guard(lock_);
    if (exited_) return;
    if (!terminatedAt_) terminatedAt_ = Clock::now();
    // The child leads its own group; a child that left it is still reached directly.
    platform::signalChildGroup(pid_, SIGTERM);
}

void VaelRunningProcess::kill() {
    std::lock_guard guard(lock_);
    if (exited_) return;
    platform::signalChildGroup(pid_, SIGKILL);
}

// Must be called before the child is reaped: from here on terminate() and kill() do nothing, and
// the id may be reused.
void VaelRunningProcess::markExited() {
    std::lock_guard guard(lock_);
    exited_ = true;
}

std::optional<Clock::time_point> VaelRunningProcess::terminatedAt() const {
    std::lock_guard guard(lock_);
    return terminatedAt_;
}

// ---- VaelProcessCancellation ----

bool VaelProcessCancellation::isCancelled() const { return stop_.stop_requested(); }

// Shares its lock with cancel(), so no cancel is lost: either cancel() finds the process stored
// here, or this call finds the stop already requested.
void VaelProcessCancellation::attach(const std::shared_ptr<VaelRunningProcess>& process) {
    std::lock_guard guard(lock_);
    process_ = process;
    if (stop_.stop_requested() && process && process->isRunning()) process->terminate();
}

void VaelProcessCancellation::cancel() {
    std::lock_guard guard(lock_);
    stop_.request_stop();
    if (auto process = process_.lock(); process && process->isRunning()) process->terminate();
}

// ---- VaelProcessLauncher ----

namespace {

class SystemProcessLauncher final : public VaelProcessLauncher {
public:
    VaelProcessResult run(const VaelProcessRequest& request) override { return VaelProcessRunner::run(request); }
};

}  // namespace

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// The regular file test is needed because a directory can pass X_OK as well.
bool VaelProcessLauncher::isExecutable(const std::filesystem::path& executable) const {
    std::error_code ec;
    return !executable.empty() && std::filesystem::is_regular_file(executable, ec) &&
           ::access(executable.c_str(), X_OK) == 0;
}

std::shared_ptr<VaelProcessLauncher> VaelProcessLauncher::system() {
    // One instance can serve all callers because the launcher has no state of its own.
    static const auto launcher = std::make_shared<SystemProcessLauncher>();
    return launcher;
}

std::shared_ptr<VaelProcessLauncher> VaelProcessLauncher::orSystem(std::shared_ptr<VaelProcessLauncher> launcher) {
    return launcher ? std::move(launcher) : system();
}

// ---- VaelProcessRunner ----

namespace VaelProcessRunner {
namespace {

// Blocks until the child ends, so it is called only after the exit was seen or SIGKILL was sent. A
// wait interrupted by a signal is repeated.
std::int32_t reap(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    // The exit status, or for a child ended by a signal (CLD_KILLED, CLD_DUMPED) its number.
    return info.si_status;
}

}  // namespace

VaelProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& workingDirectory,
                      const std::optional<std::map<std::string, std::string>>& environment, bool captureFullStdout,
                      std::shared_ptr<VaelProcessCancellation> cancellation,
                      std::function<void(std::string_view)> onOutput, std::stop_token stopToken) {
    return run(VaelProcessRequest{executable, arguments, workingDirectory, environment, std::nullopt,
                                  captureFullStdout, std::move(cancellation), std::move(onOutput),
                                  std::move(stopToken)});
}

VaelProcessResult run(const VaelProcessRequest& request) {
    auto cancellation = request.cancellation;
    const auto& stopToken = request.stopToken;
    // A stop token alone still needs an object that can signal the child, so one is made with the
    // default grace of five seconds.
    if (stopToken.stop_possible() && !cancellation) cancellation = std::make_shared<VaelProcessCancellation>();
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    // If the stop was requested earlier, the callback runs right here during construction, and the
    // check below then throws before anything is started.
    if (stopToken.stop_possible())
        onStop.emplace(stopToken, std::function<void()>([cancellation] { cancellation->cancel(); }));
    if (cancellation && cancellation->isCancelled()) throw VaelProcessError::cancelled();

    const bool feedsStdin = request.stdinBytes.has_value();
    SigpipeBlock sigpipeBlock(feedsStdin);
    platform::ChildProcessSpec launch;
    launch.executable = request.executable;
    launch.arguments = request.arguments;
    launch.workingDirectory = request.workingDirectory;
    launch.environment = request.environment;
    launch.pipeStdin = feedsStdin;
    platform::ChildProcess child = platform::spawnChildProcess(launch);
    const pid_t pid = child.pid();
    // The loops in drain and feed go on until EAGAIN; on a blocking descriptor they would hang
    // there and miss exit and deadlines.
    setNonBlocking(child.stdoutFd());
    setNonBlocking(child.stderrFd());
    setNonBlocking(child.stdinFd());
    std::size_t written = 0;
    const Bytes noInput;
    const Bytes& input = feedsStdin ? *request.stdinBytes : noInput;
    // With nothing to send, the pipe is closed at once so that a child reading its input sees the
    // end.
    if (input.empty()) child.closeStdin();

    auto process = std::make_shared<VaelRunningProcess>(pid);
    int processFd = openProcessFd(pid);
    // Resetting to -1 makes repeated calls harmless; finishChild, the error path and the normal
    // end all call it.
    auto closeProcessFd = [&] {
        if (processFd >= 0) ::close(processFd);
        processFd = -1;
    };
    CapturedOutput captured{request.captureFullStdout, request.fullStdoutLimit, {}, {}};
    const auto& onOutput = request.onOutput;
    std::optional<std::int32_t> exitCode;
    std::optional<Clock::time_point> stopReadingAt;
    bool killed = false;
    // A stopped child that ended while processes of its group still run is left unreaped until
    // they end or get SIGKILL: while it is unreaped its group id cannot go to anyone else.
    bool leaderEnded = false;

    // Marking comes before reaping, so that no other thread can signal an id that has been freed.
    // Setting exitCode moves the loop to its last phase, which only empties the pipes until
    // stopReadingAt.
    auto finishChild = [&] {
        process->markExited();
        exitCode = reap(pid);
        stopReadingAt = Clock::now() + inheritedPipeGrace;
        closeProcessFd();
        child.closeStdin();
    };

    // From here on a child exists that must be reaped, so any exception, including one thrown by
    // onOutput, goes through the handler below.
    try {
        if (cancellation) cancellation->attach(process);

        std::array<char, 65536> chunk;
        // Reads what is there, up to a bound, so that a writer faster than this loop (a grandchild
        // that outlives the child) cannot keep the run from checking its deadlines.
        auto drain = [&](bool isStdout) {
            // At most 16 reads of 65,536 bytes, so 1 MiB per call; the rest waits for the next
            // pass.
            for (int reads = 0; reads < 16; ++reads) {
                const int fd = isStdout ? child.stdoutFd() : child.stderrFd();
                ssize_t n = ::read(fd, chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                // Zero is the end of the stream, and other errors are treated alike. The loop
                // regards a negative descriptor as closed and stops polling it.
                if (n <= 0) {
                    isStdout ? child.closeStdout() : child.closeStderr();
                    return;
                }
                std::string_view text(chunk.data(), static_cast<std::size_t>(n));
                captured.add(isStdout, text);
                // Standard error read after the exit is captured but not reported.
                if (onOutput && (isStdout || !exitCode) && isValidUtf8(text)) onOutput(text);
            }
        };
        // A pipe may take only part of the input: after 65,536 of 100,000 bytes, the next call
        // resumes at that offset. Closing afterwards gives the child its end of input.
        auto feed = [&] {
            while (written < input.size()) {
                ssize_t n = ::write(child.stdinFd(), input.data() + written, input.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                if (n < 0) break;  // the child closed its end (EPIPE): it has what it wanted
                written += static_cast<std::size_t>(n);
            }
            child.closeStdin();
        };

        // Closed pipes do not end the loop while the child is unreaped. After that it ends once
        // both are closed or the grace is over.
        while (!exitCode || ((child.stdoutFd() >= 0 || child.stderrFd() >= 0) && Clock::now() < *stopReadingAt)) {
            std::array<pollfd, 4> fds{};
            nfds_t count = 0;
            // An index of -1 means the descriptor is not polled in this pass.
            int outIndex = -1, errIndex = -1, inIndex = -1, processIndex = -1;
            if (child.stdoutFd() >= 0) { outIndex = int(count); fds[count++] = {child.stdoutFd(), POLLIN, 0}; }
            if (child.stderrFd() >= 0) { errIndex = int(count); fds[count++] = {child.stderrFd(), POLLIN, 0}; }
            if (child.stdinFd() >= 0) { inIndex = int(count); fds[count++] = {child.stdinFd(), POLLOUT, 0}; }
            // A process descriptor stays readable after the exit, so polling it once leaderEnded
            // is set would make every poll return at once.
            if (!exitCode && !leaderEnded && processFd >= 0) {
                processIndex = int(count);
                fds[count++] = {processFd, POLLIN, 0};
            }

            Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> wakeAt;
            auto wakeBy = [&](Clock::time_point t) { wakeAt = wakeAt ? std::min(*wakeAt, t) : t; };
            if (exitCode) wakeBy(*stopReadingAt);
            else {
                if (processFd < 0) wakeBy(now + exitPollInterval);
                // A cancel from another thread does not wake the poll; the deadline of the
                // SIGKILL that may follow it is checked at this interval.
                if (cancellation && !killed) wakeBy(now + cancelCheckInterval);
            }
            // Without a deadline the poll sleeps until a descriptor is ready. Otherwise the wait
            // is rounded up, 0.4 ms to 1 ms, because rounding down would spin with zero timeouts
            // just before the deadline; one already past gives 0.
            int timeout = -1;
            if (wakeAt)
                timeout = int(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count()));

            int ready = ::poll(fds.data(), count, timeout);
            // An interrupted poll is no failure: revents are still zero, and the exit and deadline
            // checks below run as usual.
            if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");

            if (ready > 0) {
                // Any event counts, not just the one asked for: POLLHUP and POLLERR also lead to a
                // read or write, which then finds the end and closes the descriptor.
                if (inIndex >= 0 && fds[inIndex].revents) feed();
                if (outIndex >= 0 && fds[outIndex].revents) drain(true);
                if (errIndex >= 0 && fds[errIndex].revents) drain(false);
            }
            if (!exitCode && !leaderEnded && (processIndex < 0 || fds[processIndex].revents)) {
                if (hasExited(pid)) {
                    // Whatever the child wrote before it ended is already in the pipes.
                    if (child.stdoutFd() >= 0) drain(true);
                    if (child.stderrFd() >= 0) drain(false);
                    // Only a terminated run waits for the rest of its group. After an ordinary
                    // exit the child is reaped at once and its background processes are left
                    // alone.
                    if (process->terminatedAt() && !killed && platform::groupHasRunningMembers(pid, pid))
                        leaderEnded = true;
                    else
                        finishChild();
                }
            }
            if (!exitCode && !killed && cancellation) {
                // With a grace of five seconds, SIGKILL goes out on the first pass at least five
                // seconds after SIGTERM. If the child itself had already ended it can be reaped
                // right away; otherwise a later pass sees its exit.
                if (auto termAt = process->terminatedAt();
                    termAt && Clock::now() >= *termAt + cancellation->killGrace()) {
                    process->kill();
                    killed = true;
                    if (leaderEnded) finishChild();
                } else if (leaderEnded && !platform::groupHasRunningMembers(pid, pid)) {
                    // The last group member ended within the grace, so nothing needs the reserved
                    // id any longer.
                    finishChild();
                }
            }
        }
    } catch (...) {
        // If exitCode is set, the child was already reaped. Otherwise SIGKILL must go out before
        // finishChild, whose wait could block without end on a child that ignores SIGTERM.
        if (!exitCode) {
            process->terminate();
            process->kill();
            finishChild();
        }
        closeProcessFd();
        throw;
    }
    closeProcessFd();

    // A cancelled run throws even if the child finished with code 0, and its captured output is
    // dropped.
    if (cancellation && cancellation->isCancelled()) throw VaelProcessError::cancelled();
    return VaelProcessResult{*exitCode, std::move(captured.out), std::move(captured.err)};
}

}  // namespace VaelProcessRunner
}  // namespace vael
