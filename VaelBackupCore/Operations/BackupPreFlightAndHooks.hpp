#pragma once
// What frames a run: the pre-flight conditions (battery, battery level, trusted Wi-Fi networks)
// that decide whether an automatic run may start, and the user's shell hooks before and after it.

#include "Platform/Power/PowerSupply.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

class VaelAppLogger;
class VaelProcessLauncher;

struct PreFlightConditionResult {
    bool allowed = true;
    std::optional<std::string> currentSSID;
    std::optional<int> batteryPercent;
    bool isOnBattery = false;
    // One English sentence when not allowed.
    std::optional<std::string> blockReason;

    bool operator==(const PreFlightConditionResult&) const = default;
};

struct BackupHookExecutionResult {
    std::string command;
    std::int32_t exitCode = 0;
    std::string stdout;
    std::string stderr;
    double durationSeconds = 0;

    bool succeeded() const { return exitCode == 0; }
    bool operator==(const BackupHookExecutionResult&) const = default;
};

namespace BackupPreFlightAndHooks {

using PowerState = platform::PowerState;

// The exit status and message of a hook stopped at its time limit.
inline constexpr std::int32_t hookTimeoutExitCode = 124;
// How many of the last lines of each output stream the log keeps.
inline constexpr std::size_t loggedOutputLines = 10;

// The network NetworkManager reports as joined; absent without the tool, without Wi-Fi, or
// when it cannot tell. The tool runs through `launcher` (the system one when null).
std::optional<std::string> currentWiFiSSID(std::shared_ptr<VaelProcessLauncher> launcher = nullptr);
PowerState currentPowerState(const std::filesystem::path& powerSupplyRoot = platform::powerSupplyRoot);
// Whether the machine draws its power from its battery now, for a caller that checks only that
// (the studio before a run on a drive being mounted).
bool isRunningOnBatteryPower(const std::filesystem::path& powerSupplyRoot = platform::powerSupplyRoot);

// `currentSSIDOverride`: absent reads the system; a present absent name means no network.
PreFlightConditionResult evaluateConditions(bool pauseOnBattery, std::int64_t minimumBatteryPercent,
                                            const std::vector<std::string>& allowedWiFiSSIDs,
                                            const std::optional<std::optional<std::string>>& currentSSIDOverride =
                                                std::nullopt,
                                            const std::optional<PowerState>& powerOverride = std::nullopt);

// How a hook is run beyond what the caller says.
struct HookRunOptions {
    // The shell; absent takes `loginShell()`.
    std::optional<std::filesystem::path> shell;
    // Where the outcome ("Pre-hook exit=<code> (<seconds>s)") and the last lines of the output,
    // masked, are logged under "hook".
    std::shared_ptr<VaelAppLogger> logger;
    // Between SIGTERM and SIGKILL to the hook's process group once its time is up or it is stopped.
    std::chrono::milliseconds killGrace = std::chrono::seconds(2);
    // A stop ends the hook's whole process group and the call with OperationCancelled.
    std::stop_token stop;
    // Starts the shell; the system launcher when null.
    std::shared_ptr<VaelProcessLauncher> launcher;
};

// Runs the command with `-lc` in the shell, stdin from /dev/null, with VAELBACKUP_PLAN,
// VAELBACKUP_PHASE and (when given) VAELBACKUP_SNAPSHOT_ID set over the inherited environment.
// A command still running after `timeoutSeconds` has its whole process group stopped and gives
// exit status 124 with the message "Hook timed out after <limit> s" as its error output.
// Throws OperationCancelled when stopped, and otherwise only when the shell cannot be started; a
// non-zero exit is a result.
BackupHookExecutionResult runHook(const std::string& command, const std::string& planName, const std::string& phase,
                                  const std::optional<std::string>& snapshotID, double timeoutSeconds,
                                  const HookRunOptions& options = {});

// The user's login shell from the password database, else $SHELL, else /bin/sh. A candidate
// counts when it is an absolute path to an executable that /etc/shells lists (when that file
// exists), so an account whose shell is nologin still runs its hooks.
std::filesystem::path loginShell();
std::filesystem::path loginShell(const std::optional<std::string>& passwordDatabaseShell,
                                 const std::optional<std::string>& environmentShell,
                                 const std::filesystem::path& shellsFile = "/etc/shells");

}  // namespace BackupPreFlightAndHooks
}  // namespace vael
