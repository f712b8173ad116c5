#include "VaelKit/Process/VaelProcessRunner.hpp"

#include "VaelKit/Localization/VaelText.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace vael {
namespace {

using Clock = std::chrono::steady_clock;

// After the child has exited, a grandchild that inherited the pipes may keep them open for as
// long as it likes; the run stops reading this long after the exit.
constexpr auto inheritedPipeGrace = std::chrono::milliseconds(300);
// Without a process file descriptor the exit is noticed by polling at this interval.
constexpr auto exitPollInterval = std::chrono::milliseconds(20);
constexpr auto cancelCheckInterval = std::chrono::milliseconds(50);

std::string decodeLossy(const Bytes& bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(text);
    return text;
}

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

// Closes a descriptor it owns on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::pair<Fd, Fd> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    return {Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    std::map<std::string, bool> placed;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string name(entry.substr(0, eq));
        auto it = overrides.find(name);
        if (it == overrides.end()) {
            entries.emplace_back(entry);
        } else if (!placed[name]) {
            entries.push_back(name + "=" + it->second);
            placed[name] = true;
        }
    }
    for (const auto& [name, value] : overrides)
        if (!placed[name]) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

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

// Collects one run's output: standard error always keeps only its tail, standard output too
// unless the caller wants all of it.
struct CapturedOutput {
    bool keepFullStdout = false;
    Bytes out;
    Bytes err;

    static void append(Bytes& buffer, std::string_view chunk, bool bounded) {
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        if (bounded && buffer.size() > VaelProcessRunner::tailLimit)
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(VaelProcessRunner::tailLimit));
    }
};

int openProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether the child has ended, without reaping it.
bool hasExited(pid_t pid) {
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

VaelProcessError VaelProcessError::nonZeroExit(std::int32_t code, std::string stderrText) {
    VaelProcessError e(Kind::nonZeroExit);
    e.code_ = code;
    e.stderr_ = std::move(stderrText);
    return e.finish();
}

VaelProcessError VaelProcessError::cancelled() { return VaelProcessError(Kind::cancelled).finish(); }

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

void VaelRunningProcess::terminate() {
    std::lock_guard guard(lock_);
    if (exited_) return;
    if (!terminatedAt_) terminatedAt_ = Clock::now();
    // The child leads its own group; a child that left it is still reached directly.
    if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
}

void VaelRunningProcess::kill() {
    std::lock_guard guard(lock_);
    if (exited_) return;
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

void VaelRunningProcess::markExited() {
    std::lock_guard guard(lock_);
    exited_ = true;
}

std::optional<Clock::time_point> VaelRunningProcess::terminatedAt() const {
    std::lock_guard guard(lock_);
    return terminatedAt_;
}

// ---- VaelProcessCancellation ----

bool VaelProcessCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void VaelProcessCancellation::attach(const std::shared_ptr<VaelRunningProcess>& process) {
    std::lock_guard guard(lock_);
    process_ = process;
    if (cancelled_ && process && process->isRunning()) process->terminate();
}

void VaelProcessCancellation::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (auto process = process_.lock(); process && process->isRunning()) process->terminate();
}

// ---- VaelProcessRunner ----

namespace VaelProcessRunner {
namespace {

pid_t spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
            const std::optional<std::filesystem::path>& workingDirectory,
            const std::optional<std::map<std::string, std::string>>& environment, int outFd, int errFd) {
    // The working directory is entered before the executable is looked up, so a relative path
    // is made absolute against this process's directory first.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(std::filesystem::absolute(executable).string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    auto argv = pointersTo(argvStrings);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (environment) {
        envStrings = mergedEnvironment(*environment);
        envp = pointersTo(envStrings);
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errFd, STDERR_FILENO);
    std::string cwd;
    if (workingDirectory) {
        cwd = workingDirectory->string();
        posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
    }

    // Own process group, so that cancelling reaches the grandchildren too; signals that this
    // process blocks or ignores must not stay blocked or ignored in the tool.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argvStrings.front().c_str(), &setup.actions, &setup.attributes, argv.data(),
                           environment ? envp.data() : environ);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot start " + executable.string());
    return pid;
}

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
    if (stopToken.stop_possible() && !cancellation) cancellation = std::make_shared<VaelProcessCancellation>();
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stopToken.stop_possible())
        onStop.emplace(stopToken, std::function<void()>([cancellation] { cancellation->cancel(); }));
    if (cancellation && cancellation->isCancelled()) throw VaelProcessError::cancelled();

    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();
    pid_t pid = spawn(executable, arguments, workingDirectory, environment, outWrite.get(), errWrite.get());
    outWrite.reset();
    errWrite.reset();
    ::fcntl(outRead.get(), F_SETFL, ::fcntl(outRead.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(errRead.get(), F_SETFL, ::fcntl(errRead.get(), F_GETFL) | O_NONBLOCK);

    auto process = std::make_shared<VaelRunningProcess>(pid);
    Fd processFd(openProcessFd(pid));
    CapturedOutput captured{captureFullStdout, {}, {}};
    std::optional<std::int32_t> exitCode;
    std::optional<Clock::time_point> stopReadingAt;
    bool killed = false;

    auto finishChild = [&] {
        process->markExited();
        exitCode = reap(pid);
        stopReadingAt = Clock::now() + inheritedPipeGrace;
        processFd.reset();
    };

    try {
        if (cancellation) cancellation->attach(process);

        std::array<char, 65536> chunk;
        // Reads what is there, up to a bound, so that a writer faster than this loop (a grandchild
        // that outlives the child) cannot keep the run from checking its deadlines.
        auto drain = [&](Fd& fd, bool isStdout) {
            for (int reads = 0; reads < 16; ++reads) {
                ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                if (n <= 0) {
                    fd.reset();
                    return;
                }
                std::string_view text(chunk.data(), static_cast<std::size_t>(n));
                CapturedOutput::append(isStdout ? captured.out : captured.err, text,
                                       !isStdout || !captured.keepFullStdout);
                // Standard error read after the exit is captured but not reported.
                if (onOutput && (isStdout || !exitCode) && isValidUtf8(text)) onOutput(text);
            }
        };

        while (!exitCode || ((outRead.isOpen() || errRead.isOpen()) && Clock::now() < *stopReadingAt)) {
            std::array<pollfd, 3> fds{};
            nfds_t count = 0;
            int outIndex = -1, errIndex = -1, processIndex = -1;
            if (outRead.isOpen()) { outIndex = int(count); fds[count++] = {outRead.get(), POLLIN, 0}; }
            if (errRead.isOpen()) { errIndex = int(count); fds[count++] = {errRead.get(), POLLIN, 0}; }
            if (!exitCode && processFd.isOpen()) { processIndex = int(count); fds[count++] = {processFd.get(), POLLIN, 0}; }

            Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> wakeAt;
            auto wakeBy = [&](Clock::time_point t) { wakeAt = wakeAt ? std::min(*wakeAt, t) : t; };
            if (exitCode) wakeBy(*stopReadingAt);
            else {
                if (!processFd.isOpen()) wakeBy(now + exitPollInterval);
                // A cancel from another thread does not wake the poll; the deadline of the
                // SIGKILL that may follow it is checked at this interval.
                if (cancellation && !killed) wakeBy(now + cancelCheckInterval);
            }
            int timeout = -1;
            if (wakeAt)
                timeout = int(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count()));

            int ready = ::poll(fds.data(), count, timeout);
            if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");

            if (ready > 0) {
                if (outIndex >= 0 && fds[outIndex].revents) drain(outRead, true);
                if (errIndex >= 0 && fds[errIndex].revents) drain(errRead, false);
            }
            if (!exitCode && (processIndex < 0 || fds[processIndex].revents)) {
                if (hasExited(pid)) {
                    // Whatever the child wrote before it ended is already in the pipes.
                    if (outRead.isOpen()) drain(outRead, true);
                    if (errRead.isOpen()) drain(errRead, false);
                    finishChild();
                }
            }
            if (!exitCode && !killed && cancellation) {
                if (auto termAt = process->terminatedAt();
                    termAt && Clock::now() >= *termAt + cancellation->killGrace()) {
                    process->kill();
                    killed = true;
                }
            }
        }
    } catch (...) {
        if (!exitCode) {
            process->terminate();
            process->kill();
            finishChild();
        }
        throw;
    }

    if (cancellation && cancellation->isCancelled()) throw VaelProcessError::cancelled();
    return VaelProcessResult{*exitCode, std::move(captured.out), std::move(captured.err)};
}

}  // namespace VaelProcessRunner
}  // namespace vael
