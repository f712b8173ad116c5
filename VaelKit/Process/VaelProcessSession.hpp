#pragma once
// A child process that stays up between requests: the caller writes to its standard input and
// reads its standard output line by line, while standard error keeps its tail for messages. The
// child leads its own process group, as under VaelProcessRunner, so ending it reaches everything
// it started. One thread uses a session at a time.

#include "Platform/ChildProcess.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class VaelProcessSession {
public:
    // Throws std::system_error when the child cannot be started.
    VaelProcessSession(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                       const std::optional<std::map<std::string, std::string>>& environment = std::nullopt);
    // Closes the input and gives the child `closeGrace` to end by itself, then ends it.
    ~VaelProcessSession();
    VaelProcessSession(const VaelProcessSession&) = delete;
    VaelProcessSession& operator=(const VaelProcessSession&) = delete;

    // Writes all of `text`; false when the child no longer reads its input. A stop request ends
    // the child and throws VaelProcessError::cancelled.
    bool write(std::string_view text, std::stop_token stop = {});

    // The next line of standard output without its line break (a last line without one is
    // returned as it is); nullopt once the output has ended, which is when every holder of the
    // pipe (the child and anything it handed it to) has closed it. Stops like write.
    std::optional<std::string> readLine(std::stop_token stop = {});

    // Closes the input; a child that reads to its end then ends by itself.
    void closeInput() { child_.closeStdin(); }

    // Closes the input and waits for the child to end (at most `closeGrace`, then it is ended);
    // the exit status, or for a child ended by a signal its number. Standard error is read to
    // its end first.
    std::int32_t finish();

    // Ends the child at once (SIGTERM to its group, SIGKILL after the grace) and reaps it.
    void terminate();

    bool hasExited() const { return exitCode_.has_value(); }

    // For an owner that speaks a binary protocol over the pipes from a poll loop of its own: the
    // parent's ends (non-blocking; -1 once closed). Such an owner reads standard output and
    // writes standard input itself, calls drainStderr when standard error is readable, and uses
    // neither write nor readLine.
    int stdinFd() const { return child_.stdinFd(); }
    int stdoutFd() const { return child_.stdoutFd(); }
    int stderrFd() const { return child_.stderrFd(); }
    void drainStderr() { readStream(false); }

    // The last 32,768 bytes of standard error since the start or the last clear, as UTF-8 with
    // each invalid sequence replaced.
    std::string stderrText() const;
    void clearStderr() { stderr_.clear(); }

    static constexpr auto closeGrace = std::chrono::seconds(5);

private:
    // Waits until one of the output streams can be read, the input can be written (when
    // `forWriting`) or a stop is requested; reads what is there. False on a stop request.
    bool pump(bool forWriting, std::stop_token& stop, bool& inputReady);
    void readStream(bool isStdout);
    [[noreturn]] void cancelled();
    std::int32_t awaitExit(std::chrono::steady_clock::duration patience);

    platform::ChildProcess child_;
    int wakeFd_ = -1;  // an eventfd a stop request writes, so a waiting poll returns at once
    std::string stdout_;
    std::string stderr_;
    std::optional<std::int32_t> exitCode_;
};

}  // namespace vael
