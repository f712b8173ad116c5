#pragma once
// Carries out a headless suite command through the target's command-line tool: maps the
// envelope to an argument list, finds the tool, runs it with a time-out and turns its exit status
// and output into a result with a one-line summary. Also names and posts the suite's
// data-changed notification. Keeps no state; every operation may be called from any thread, and
// the ones that run a tool block until it has ended.

#include "VaelKit/Suite/VaelSuiteCommand.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vael::VaelSuiteCLIBridge {

// Standard output is captured whole up to this size; the rest is read and dropped.
inline constexpr std::size_t stdoutLimit = 16 * 1024 * 1024;

// "com.zantheron.suite.datachanged." and the application's raw value in lower case.
std::string dataChangedNotificationName(VaelSuiteApp app);
// Tells every observer of `app`'s data that it changed.
void postDataChanged(VaelSuiteApp app);

// The tool call that carries the envelope out, or nullopt when its kind has no command-line
// form or a value the form needs is missing. The payload and target name are trimmed first and
// count as absent when blank; one that would reach the tool starting with "-" gives no call,
// since the tool would read it as an option.
std::optional<VaelSuiteCLIInvocation> invocation(const VaelSuiteCommandEnvelope& envelope);

// Runs the envelope's tool call: nullopt when there is none or no tool is found. A backup runs
// for hours, so the backup kinds wait at least six hours whatever `timeoutSeconds` says.
std::optional<VaelSuiteCommandResult> runCLI(const VaelSuiteCommandEnvelope& envelope,
                                             const std::vector<std::string>& extraSearchDirectories = {},
                                             double timeoutSeconds = 45);
// Runs `app`'s tool with `arguments`; without a tool, exit code 127 and transport unavailable.
VaelSuiteCommandResult runRawCLI(VaelSuiteApp app, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extraSearchDirectories = {},
                                 double timeoutSeconds = 45);
// Runs one executable in a process group of its own. After the larger of `timeoutSeconds` and
// one second (a time-out that is not a number counts as one second, a huge one is capped) the
// group gets SIGTERM, then SIGKILL, and the result is a failed run with the cancellation text.
VaelSuiteCommandResult runExecutable(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                     double timeoutSeconds);

// One line for the user from a tool's output: the "summary", "message" or "error" text of a JSON
// object, the element count of a JSON array, else the first non-blank line of standard error
// (after a failure) or standard output, else a sentence about the exit status. Never empty.
std::string extractSummary(std::string_view stdoutText, std::string_view stderrText, std::string_view binaryName,
                           std::int32_t exitCode);

// "on", "off" or "toggle" for a payload meant as a switch position.
std::string normalizeToggleAction(const std::optional<std::string>& payload);
// A file and an SQL text from a JSON object ({"path"|"file", "sql"|"query"}), from
// "<path>::<sql>", or from the target name and the payload as they are.
std::optional<std::pair<std::string, std::string>> parsePathAndSQL(const std::optional<std::string>& payload,
                                                                   const std::optional<std::string>& targetName);

}  // namespace vael::VaelSuiteCLIBridge
