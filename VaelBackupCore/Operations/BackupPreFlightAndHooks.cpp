/*
 * Decides whether a backup may start under the current battery and Wi-Fi state, and runs the
 * user's shell command before or after a backup. The condition check reads power and network
 * state, or takes overrides, and stops at the first condition that blocks. A hook goes through a
 * login shell while a timer thread holds the same cancellation object as the process, so the error
 * path has to ask the timer whether time ran out or the caller stopped the run. No state outlives
 * a call.
 */
#include "VaelBackupCore/Operations/BackupPreFlightAndHooks.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Network/WifiNetworkName.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace vael::BackupPreFlightAndHooks {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Needs an absolute path, execute permission and an exact match with a trimmed line of the shells
// file. Comment lines there can't match, since the candidate has to begin with "/".
bool isUsableShell(const std::string& candidate, const fs::path& shellsFile) {
    if (candidate.empty() || candidate.front() != '/' || ::access(candidate.c_str(), X_OK) != 0) return false;
    std::optional<std::string> shells;
    try {
        shells = platform::readFileText(platform::FileSystem::real(), shellsFile);
    } catch (const std::system_error&) {
    }
    // Without a readable list there is nothing to compare with, so the path and permission checks
    // decide alone.
    if (!shells) return true;
    std::istringstream lines(*shells);
    std::string line;
    while (std::getline(lines, line))
        if (text::trimmed(line) == candidate) return true;
    return false;
}

// The entry's strings live in `buffer`, so the shell is copied out before returning. A user
// without an entry gives a zero return code with `found` left null, which is why both are tested.
std::optional<std::string> passwordDatabaseShell() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_shell)
        return std::nullopt;
    return std::string(found->pw_shell);
}

// Cancels the hook's process once its time is up, unless stopped first.
class HookTimer {
public:
    HookTimer(double seconds, std::shared_ptr<VaelProcessCancellation> cancellation) {
        // A limit of zero, below zero, infinite or NaN starts no thread: the hook then runs
        // without a time limit and finish() returns false.
        if (!std::isfinite(seconds) || seconds <= 0) return;
        const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        thread_ = std::jthread([this, limit, cancellation](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is constantly false, so a spurious wake-up goes back to waiting and
            // just the time limit or a stop request ends the wait. The mutex guards no data; the
            // condition variable needs one to wait with.
            wake.wait_for(lock, stop, limit, [] { return false; });
            if (stop.stop_requested()) return;
            // Set before cancelling, so that whoever sees the process cancelled by this timer also
            // finds `fired_` true.
            fired_ = true;
            cancellation->cancel();
        });
    }
    // Stops the timer; whether it had fired.
    bool finish() {
        if (thread_.joinable()) {
            thread_.request_stop();
            // Joining settles the answer: after it the thread can no longer set `fired_` or cancel
            // anything. A second call skips this block and returns the same value.
            thread_.join();
        }
        return fired_;
    }

private:
    std::atomic<bool> fired_{false};
    // Declared last so that it is destroyed first; its destructor stops and joins the thread while
    // `fired_` still exists.
    std::jthread thread_;
};

// The last `count` lines of a text, for a log line that must stay short.
std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t found = 0; start > 0; --start)
        if (text[start - 1] == '\n' && ++found == count) break;
    return start == 0 ? text : "…\n" + text.substr(start);
}

// "Pre-hook", "Post-hook": the phase's name as the log shows it.
std::string hookName(const std::string& phase) {
    std::string name = phase + "-hook";
    if (!name.empty() && name.front() >= 'a' && name.front() <= 'z') name.front() = char(name.front() - 'a' + 'A');
    return name;
}

void logOutcome(VaelAppLogger& logger, const std::string& phase, const std::string& planName,
                const BackupHookExecutionResult& result) {
    std::string message = fmt::format("{} exit={} ({:.1f}s) for \"{}\"", hookName(phase), result.exitCode,
                                      result.durationSeconds, planName);
    if (!result.stdout.empty()) message += "\nstdout: " + lastLines(result.stdout, loggedOutputLines);
    if (!result.stderr.empty()) message += "\nstderr: " + lastLines(result.stderr, loggedOutputLines);
    // The logger masks tokens, keys and password assignments in the output before writing.
    logger.log(result.succeeded() ? VaelLogLevel::info : VaelLogLevel::warn, "hook", message);
}

}  // namespace

// Every failure gives nullopt: a tool that isn't executable, a non-zero exit or an exception while
// running or parsing. evaluateConditions() then treats the network as unknown, which blocks a plan
// that has an allowed list.
std::optional<std::string> currentWiFiSSID(std::shared_ptr<VaelProcessLauncher> launcher) {
    const auto tools = VaelProcessLauncher::orSystem(std::move(launcher));
    const fs::path tool = platform::WifiNetworkName::toolPath;
    if (!tools->isExecutable(tool)) return std::nullopt;
    try {
        const auto result = tools->run({.executable = tool,
                                        .arguments = platform::WifiNetworkName::toolArguments,
                                        .captureFullStdout = true});
        if (result.exitCode != 0) return std::nullopt;
        return platform::WifiNetworkName::parseActiveSSID(result.stdoutString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

PowerState currentPowerState(const fs::path& powerSupplyRoot) { return platform::readPowerState(powerSupplyRoot); }

bool isRunningOnBatteryPower(const fs::path& powerSupplyRoot) { return currentPowerState(powerSupplyRoot).isOnBattery; }

PreFlightConditionResult evaluateConditions(bool pauseOnBattery, std::int64_t minimumBatteryPercent,
                                            const std::vector<std::string>& allowedWiFiSSIDs,
                                            const std::optional<std::optional<std::string>>& currentSSIDOverride,
                                            const std::optional<PowerState>& powerOverride) {
    // An override replaces the system reading entirely, so with both overrides given nothing is
    // read from the machine.
    const PowerState power = powerOverride ? *powerOverride : currentPowerState();
    const std::optional<std::string> ssid = currentSSIDOverride ? *currentSSIDOverride : currentWiFiSSID();

    PreFlightConditionResult result{true, ssid, power.batteryPercent, power.isOnBattery, std::nullopt};
    // Fills in the shared result and returns a copy, so a blocked answer still carries the battery
    // and network readings. The first failing check gives the reason; later ones aren't reached.
    auto blocked = [&](std::string reason) {
        result.allowed = false;
        result.blockReason = std::move(reason);
        return result;
    };

    // Both battery rules apply on battery power only; on mains a low charge doesn't block.
    if (power.isOnBattery) {
        if (pauseOnBattery) return blocked("Paused on battery power (AC adapter required by plan).");
        // An unknown charge or a minimum of 0 or less skips this rule. The comparison is strict:
        // with a minimum of 20, a charge of 20 passes and 19 blocks.
        if (power.batteryPercent && minimumBatteryPercent > 0 && *power.batteryPercent < minimumBatteryPercent)
            return blocked(fmt::format("Battery level ({}%) is below plan minimum ({}%).", *power.batteryPercent,
                                       minimumBatteryPercent));
    }

    std::vector<std::string> trusted;
    // Blank entries are dropped, so a list holding nothing but blanks counts as no Wi-Fi
    // restriction.
    for (const auto& entry : allowedWiFiSSIDs)
        if (auto name = text::trimmed(entry); !name.empty()) trusted.push_back(std::move(name));
    if (trusted.empty()) return result;

    if (ssid && !ssid->empty()) {
        const bool isTrusted = std::any_of(trusted.begin(), trusted.end(),
                                           [&](const std::string& name) { return text::equalsIgnoringCase(*ssid, name); });
        if (isTrusted) return result;
        return blocked(fmt::format("Current Wi-Fi \"{}\" is not in trusted SSID list ({}).", *ssid, joined(trusted)));
    }
    // The name may be present but empty here; the result reports that as no network.
    result.currentSSID = std::nullopt;
    return blocked(fmt::format("Waiting for a trusted Wi-Fi network ({}).", joined(trusted)));
}

BackupHookExecutionResult runHook(const std::string& command, const std::string& planName, const std::string& phase,
                                  const std::optional<std::string>& snapshotID, double timeoutSeconds,
                                  const HookRunOptions& options) {
    const std::string trimmedCommand = text::trimmed(command);
    // A blank command gives the default result, exit code 0, so it counts as succeeded. No shell
    // is started and nothing is logged.
    if (trimmedCommand.empty()) return {};

    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, std::string> environment{{"VAELBACKUP_PLAN", planName}, {"VAELBACKUP_PHASE", phase}};
    if (snapshotID) environment["VAELBACKUP_SNAPSHOT_ID"] = *snapshotID;
    const fs::path shell = options.shell ? *options.shell : loginShell();

    auto cancellation = std::make_shared<VaelProcessCancellation>(options.killGrace);
    // The timer starts after the shell lookup, so the lookup doesn't use up the hook's time,
    // though the reported duration includes it.
    HookTimer timer(timeoutSeconds, cancellation);
    const auto seconds = [&] {
        // Never reports less than 0.01 s, even for a hook that ends at once.
        return std::max(0.01, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    BackupHookExecutionResult result;
    result.command = trimmedCommand;
    try {
        const auto outcome = VaelProcessLauncher::orSystem(options.launcher)
                                 ->run({.executable = shell,
                                        .arguments = {"-lc", trimmedCommand},
                                        .environment = environment,
                                        .captureFullStdout = true,
                                        .cancellation = cancellation,
                                        .stopToken = options.stop});
        timer.finish();
        result.exitCode = outcome.exitCode;
        result.stdout = text::trimmed(outcome.stdoutString());
        result.stderr = text::trimmed(outcome.stderrString());
    } catch (const VaelProcessError& error) {
        // The timer is joined before its answer is used, since a timeout and a caller's stop both
        // arrive as the same cancelled error.
        const bool timedOut = timer.finish();
        if (error.kind() != VaelProcessError::Kind::cancelled) throw;
        // A stop wins over a time limit reached at the same moment: the run is being abandoned.
        if (options.stop.stop_requested() || !timedOut) {
            if (options.logger)
                options.logger->log(
                    VaelLogLevel::warn, "hook",
                    fmt::format("{} stopped after {:.1f}s for \"{}\"", hookName(phase), seconds(), planName));
            throw OperationCancelled();
        }
        // A timeout is returned as an ordinary failed result and logged below. `stdout` stays
        // empty, because the exception left no outcome to read it from.
        result.exitCode = hookTimeoutExitCode;
        result.stderr = fmt::format("Hook timed out after {:g} s", timeoutSeconds);
    } catch (...) {
        timer.finish();
        throw;
    }
    result.durationSeconds = seconds();
    if (options.logger) logOutcome(*options.logger, phase, planName, result);
    return result;
}

fs::path loginShell() {
    const char* environmentShell = std::getenv("SHELL");
    return loginShell(passwordDatabaseShell(),
                      environmentShell ? std::optional<std::string>(environmentShell) : std::nullopt);
}

// The first usable candidate wins, with the password database ahead of the environment. If the
// first is absent or not listed and the second is "/bin/bash" and listed, the result is
// "/bin/bash". The final "/bin/sh" is returned without these checks.
fs::path loginShell(const std::optional<std::string>& passwordDatabaseShell,
                    const std::optional<std::string>& environmentShell, const fs::path& shellsFile) {
    for (const auto& candidate : {passwordDatabaseShell, environmentShell})
        if (candidate && isUsableShell(*candidate, shellsFile)) return *candidate;
    return "/bin/sh";
}

}  // namespace vael::BackupPreFlightAndHooks
