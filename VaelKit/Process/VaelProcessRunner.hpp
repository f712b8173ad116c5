#pragma once
// Runs one child process (never through a shell), feeds its standard input, captures both output
// streams and waits for it. The child gets its own process group, so that cancelling it reaches
// everything it started. Every service that runs tools takes a VaelProcessLauncher, the real
// runner by default, so tests can answer requests without starting anything.

#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct VaelProcessResult {
    // The exit status; for a child ended by a signal, the signal number.
    std::int32_t exitCode = 0;
    // Whole, or its last 32,768 bytes unless the caller asked for all of it.
    Bytes stdout;
    // The last 32,768 bytes at most.
    Bytes stderr;

    // The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
    std::string stdoutString() const;
    std::string stderrString() const;

    bool operator==(const VaelProcessResult&) const = default;
};

class VaelProcessError : public std::exception, public VaelError {
public:
    enum class Kind { binaryNotFound, nonZeroExit, cancelled };

    static VaelProcessError binaryNotFound(std::string name);
    static VaelProcessError nonZeroExit(std::int32_t code, std::string stderrText);
    static VaelProcessError cancelled();

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    std::int32_t code() const { return code_; }
    const std::string& stderrText() const { return stderr_; }

    // The sentence in `language` (the current interface language when nullopt).
    std::string errorDescription(std::optional<VaelLanguage> language = std::nullopt) const;
    std::string localizedDescription(std::optional<VaelLanguage> language = std::nullopt) const override {
        return errorDescription(language);
    }
    const char* what() const noexcept override { return english_.c_str(); }

private:
    explicit VaelProcessError(Kind kind) : kind_(kind) {}
    VaelProcessError& finish();

    Kind kind_;
    std::string name_;
    std::int32_t code_ = 0;
    std::string stderr_;
    std::string english_;
};

// A started child as the cancellation token sees it. Signals go to the child's process group,
// and only while the child has not been reaped, so they never reach a recycled process id.
class VaelRunningProcess {
public:
    explicit VaelRunningProcess(pid_t pid) : pid_(pid) {}
    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // SIGTERM to the group; the runner follows with SIGKILL once the grace period has passed.
    void terminate();

    // Used by the runner.
    void markExited();
    void kill();
    std::optional<std::chrono::steady_clock::time_point> terminatedAt() const;

private:
    mutable std::mutex lock_;
    pid_t pid_;
    bool exited_ = false;
    std::optional<std::chrono::steady_clock::time_point> terminatedAt_;
};

// Shared between the thread that runs a process and any thread that may cancel it. Goes from
// not cancelled to cancelled once; may serve several runs one after the other. It is a stop
// source underneath: `token()` hands the same request to anything that takes a std::stop_token,
// so a cancelled run also stops the chunking, transfers and waits it started.
class VaelProcessCancellation {
public:
    // A child still running `killGrace` after SIGTERM is killed with SIGKILL.
    explicit VaelProcessCancellation(std::chrono::milliseconds killGrace = std::chrono::seconds(5))
        : killGrace_(killGrace) {}

    bool isCancelled() const;
    // Keeps a weak reference to the child; terminates it at once when already cancelled.
    void attach(const std::shared_ptr<VaelRunningProcess>& process);
    // Marks the token and terminates an attached running child. Harmless when repeated.
    void cancel();
    std::stop_token token() const { return stop_.get_token(); }
    std::chrono::milliseconds killGrace() const { return killGrace_; }

private:
    mutable std::mutex lock_;
    std::stop_source stop_;
    std::weak_ptr<VaelRunningProcess> process_;
    std::chrono::milliseconds killGrace_;
};

// One run: what to start, what to give it and how to stop it.
struct VaelProcessRequest {
    std::filesystem::path executable{};
    std::vector<std::string> arguments{};
    std::optional<std::filesystem::path> workingDirectory{};
    // Set over the parent's environment (nothing is removed); nullopt: inherited as is.
    std::optional<std::map<std::string, std::string>> environment{};
    // Written to the child's standard input, which is then closed; nullopt: /dev/null. A child
    // that exits without reading it all is no error.
    std::optional<Bytes> stdinBytes{};
    bool captureFullStdout = false;
    std::shared_ptr<VaelProcessCancellation> cancellation{};
    // Raw chunks of either stream that are valid UTF-8 on their own, possibly from another thread.
    std::function<void(std::string_view)> onOutput{};
    // A stop request cancels like `cancellation` does.
    std::stop_token stopToken{};
    // With captureFullStdout, standard output past this many bytes is read and dropped, so a
    // tool that writes without end cannot exhaust memory.
    std::size_t fullStdoutLimit = SIZE_MAX;
};

// Runs requests. The system launcher starts real processes; tests put their own in its place.
class VaelProcessLauncher {
public:
    virtual ~VaelProcessLauncher() = default;
    // Same contract as VaelProcessRunner::run.
    virtual VaelProcessResult run(const VaelProcessRequest& request) = 0;
    // Whether `executable` names a program this launcher can start (the system one: an
    // executable file).
    virtual bool isExecutable(const std::filesystem::path& executable) const;

    // The real runner, shared; never null.
    static std::shared_ptr<VaelProcessLauncher> system();
    // `launcher`, or the system launcher when it is null.
    static std::shared_ptr<VaelProcessLauncher> orSystem(std::shared_ptr<VaelProcessLauncher> launcher);
};

namespace VaelProcessRunner {

inline constexpr std::size_t tailLimit = 32768;

// Blocks until the child has ended and its output is drained.
// Throws VaelProcessError::cancelled when cancelled (before the start or while running), and
// std::system_error when the child cannot be started. A non-zero exit is a normal result.
VaelProcessResult run(const VaelProcessRequest& request);

// The same run with its fields as arguments and no standard input.
VaelProcessResult run(const std::filesystem::path& executable,
                      const std::vector<std::string>& arguments = {},
                      const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
                      const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
                      bool captureFullStdout = false,
                      std::shared_ptr<VaelProcessCancellation> cancellation = nullptr,
                      std::function<void(std::string_view)> onOutput = nullptr,
                      std::stop_token stopToken = {});

}  // namespace VaelProcessRunner
}  // namespace vael
