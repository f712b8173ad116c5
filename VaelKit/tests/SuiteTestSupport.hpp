#pragma once
// What the suite tests share: a reader of lines that other processes write (a child's output, a
// FIFO a launched program writes into), the fake sibling program, fake tools and desktop entries.
// Everything waits on descriptors becoming readable, with a deadline; nothing sleeps.

#include "Platform/ChildProcess.hpp"
#include "Platform/SessionBus.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "testsupport/TestSupport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vael::test {

// Shared with the widget tests, which press suite commands against the same fake sibling.
inline std::filesystem::path suiteTestData() {
    return std::filesystem::path(VAEL_SOURCE_DIR) / "VaelKit" / "tests" / "data" / "suite";
}

// Lines written into a descriptor by other processes. A FIFO is opened anew after each writer
// has gone, so one reader follows writer after writer.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Opens a FIFO without waiting for a writer.
    static LineReader fifo(const std::filesystem::path& path) {
        LineReader reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        reader.fifo_ = path;
        return reader;
    }
    LineReader(LineReader&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), fifo_(std::move(other.fifo_)), buffer_(std::move(other.buffer_)) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() {
        if (fifo_ && fd_ >= 0) ::close(fd_);
    }

    // The next line, or nullopt when none arrives within `timeout` (or the writer ended for good).
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, std::size_t(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (!fifo_) return std::nullopt;
                ::close(fd_);  // the writer left; wait for the next one
                fd_ = ::open(fifo_->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
        }
    }

    // Every line until `timeout` passes without one.
    std::vector<std::string> drain(std::chrono::milliseconds quiet) {
        std::vector<std::string> lines;
        while (auto line = next(quiet)) lines.push_back(*line);
        return lines;
    }

private:
    int fd_;
    std::optional<std::filesystem::path> fifo_;
    std::string buffer_;
};

// A child whose standard output the test reads line by line; its process group is ended and
// reaped with the object.
class ChildLines {
public:
    ChildLines(const std::filesystem::path& program, std::vector<std::string> arguments)
        : child_([&] {
              platform::ChildProcessSpec launch;
              launch.executable = program;
              launch.arguments = std::move(arguments);
              launch.pipeStdin = true;
              return platform::spawnChildProcess(launch);
          }()),
          lines_(child_.stdoutFd()) {}
    ~ChildLines() { stop(); }
    ChildLines(const ChildLines&) = delete;
    ChildLines& operator=(const ChildLines&) = delete;

    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return lines_.next(timeout);
    }
    std::vector<std::string> drain(std::chrono::milliseconds quiet) { return lines_.drain(quiet); }
    // Whatever it wrote to standard error so far, for failure messages.
    std::string errors() {
        std::string text;
        ::fcntl(child_.stderrFd(), F_SETFL, O_NONBLOCK);
        char chunk[4096];
        for (ssize_t n; (n = ::read(child_.stderrFd(), chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
        return text;
    }
    pid_t pid() const { return child_.pid(); }

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        platform::signalChildGroup(child_.pid(), SIGKILL);
        int status = 0;
        while (::waitpid(child_.pid(), &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    platform::ChildProcess child_;
    LineReader lines_;
    bool stopped_ = false;
};

// The fake sibling program (python3 with python3-dbus): owns a bus name, answers Activate with
// the line "activate" and a wake-up notification of its own with the line "wake".
class FakeSibling {
public:
    FakeSibling(const std::string& busName, VaelSuiteApp app)
        : process_(suiteTestData() / "fake-sibling.py", {"own", busName, bundleIdentifier(app)}) {
        ready_ = process_.next(std::chrono::seconds(20)) == std::optional<std::string>("ready");
    }
    explicit FakeSibling(VaelSuiteApp app) : FakeSibling(bundleIdentifier(app), app) {}

    bool ready() const { return ready_; }
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return process_.next(timeout);
    }
    std::vector<std::string> drain(std::chrono::milliseconds quiet) { return process_.drain(quiet); }
    std::string errors() { return process_.errors(); }

private:
    ChildLines process_;
    bool ready_ = false;
};

// A session bus of the test's own: a dbus-daemon on a private socket, made the session bus of
// the process (and of the programs it starts) for the object's lifetime, so that the siblings,
// bus names and notifications of tests running at the same time never meet this test's. The
// process's shared connection (platform::SessionBus::shared) is made on first use and kept, so it
// talks to this daemon only when nothing in the process used it before, as in a test that ctest
// runs in a process of its own; `isProcessBus` tells.
class OwnSessionBus {
public:
    OwnSessionBus()
        : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"}),
          address_(daemon_.next(std::chrono::seconds(20)).value_or("")),
          env_(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_)) {}

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }
    std::shared_ptr<platform::SessionBus> connect() const { return platform::SessionBus::connect(address_); }

    bool isProcessBus() const {
        const auto own = connect();
        const auto shared = platform::SessionBus::shared();
        if (!own || !shared) return false;
        const std::string marker = "com.zantheron.test.own" + std::to_string(::getpid());
        const auto ownership = own->ownApplicationName(marker, [] {});
        for (const auto& name : shared->listNames())
            if (name == marker) return true;
        return false;
    }

private:
    ChildLines daemon_;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
};

// The id of a child that has ended and been reaped: no process has it for a while.
inline std::int32_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::int32_t(child);
}

inline void makeExecutable(const std::filesystem::path& file, const std::string& script) {
    writeTextFile(file, script);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// The fake tool (fake-tool.sh) under `name` in `folder`.
inline std::filesystem::path installFakeTool(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    const auto tool = folder / name;
    std::filesystem::copy_file(suiteTestData() / "fake-tool.sh", tool,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    return tool;
}

// A desktop entry for `app` in `dataFolder`/applications whose Exec is `exec` (quoted as the
// Desktop Entry rules want).
inline std::filesystem::path installDesktopEntry(const std::filesystem::path& dataFolder, VaelSuiteApp app,
                                                 const std::string& exec) {
    const auto folder = dataFolder / "applications";
    std::filesystem::create_directories(folder);
    const auto entry = folder / (bundleIdentifier(app) + ".desktop");
    writeTextFile(entry,
                  "[Desktop Entry]\nType=Application\nName=" + std::string(rawValue(app)) + "\nExec=" + exec + "\n");
    return entry;
}

// A program that, each time it starts, writes its arguments and the activation wish it was given
// into the FIFO `fifo`, one per line, then "end".
inline std::filesystem::path installLaunchRecorder(const std::filesystem::path& folder,
                                                   const std::filesystem::path& fifo) {
    std::filesystem::create_directories(folder);
    if (!std::filesystem::exists(fifo)) ::mkfifo(fifo.c_str(), 0600);
    const auto recorder = folder / "launch-recorder";
    makeExecutable(recorder,
                   "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg=$a\"; done;"
                   " echo \"activate=${ZANTHERON_SUITE_ACTIVATE-unset}\"; echo end; } > '" +
                       fifo.string() + "'\n");
    return recorder;
}

}  // namespace vael::test

// Tests that talk over the session bus run on the private bus of scripts/with-services.sh.
#define VAEL_REQUIRE_PRIVATE_BUS()                           \
    VAEL_REQUIRE_SERVICE(privateBus, "VAEL_IN_PRIVATE_BUS"); \
    (void)privateBus
