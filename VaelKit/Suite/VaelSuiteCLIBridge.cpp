/*
 * Works from a table: each row of kRows ties a command kind to a tool and to the slots of its
 * argument list, and invocation fills those slots from the envelope or gives up with nullopt.
 * runCLI adds the search for the executable and the row's minimum time-out, then shares
 * runExecutable with runRawCLI, which skips the table and takes ready arguments. runExecutable
 * blocks on the child process while a second thread cancels it at the time-out, and extractSummary
 * reduces the output to one line. A nullopt from runCLI means no tool was started, which lets the
 * command bus fall back to a mailbox.
 */
#include "VaelKit/Suite/VaelSuiteCLIBridge.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Suite/VaelDistributedNotificationCenter.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stop_token>
#include <thread>

namespace vael::VaelSuiteCLIBridge {
namespace {

using K = VaelSuiteCommandKind;
using A = VaelSuiteApp;

// Which envelope value fills a place, and which one is tried first when either will do.
enum class Value : std::uint8_t { payload, targetName, payloadThenTarget, targetThenPayload };

// One place of an argument list.
struct Slot {
    enum class Type : std::uint8_t { none, word, value, toggle, pathAndSQL, processID };
    // Slots past a row's last one keep this default and add no argument.
    Type type = Type::none;
    // The word itself; for a value, the word that stands in when the value is absent (none when
    // empty).
    std::string_view text{};
    Value value = Value::payload;
    bool required = false;
};

constexpr Slot word(std::string_view text) { return {Slot::Type::word, text}; }
constexpr Slot needs(Value value) { return {Slot::Type::value, {}, value, true}; }
// The fallback is a fixed word of the table, so it may start with "-": backupRunPlan without a
// plan becomes "run --all", while a plan called "--all" in the envelope is refused.
constexpr Slot optional(Value value, std::string_view fallback = {}) {
    return {Slot::Type::value, fallback, value, false};
}
constexpr Slot toggle{Slot::Type::toggle};
constexpr Slot pathAndSQL{Slot::Type::pathAndSQL};
constexpr Slot processID{Slot::Type::processID};
// Shares its name with the json namespace. Lookup before "::" ignores variables, so json::parse
// further down still finds the namespace.
constexpr Slot json = word("--json");

constexpr double backupMinimumSeconds = 6 * 3600;

// One kind and the call that carries it out, with at most six parts. minimumTimeoutSeconds raises
// a shorter time-out in runCLI; its default of 0 leaves a positive one alone.
struct Row {
    VaelSuiteCommandKind kind;
    VaelSuiteApp target;
    std::array<Slot, 6> slots;
    double minimumTimeoutSeconds = 0;
};

// Every kind with a command-line form; every one of them is headless.
const std::array<Row, 50> kRows{{
    {K::ramSmartOffload, A::vaelRAM, {word("offload"), word("--mode"), word("gentle"), json}},
    {K::ramThawAll, A::vaelRAM, {word("thaw"), word("--all"), json}},
    {K::ramOffloadApp, A::vaelRAM, {word("offload"), word("--app"), needs(Value::targetThenPayload), json}},
    {K::ramThawApp, A::vaelRAM, {word("thaw"), word("--app"), needs(Value::targetThenPayload), json}},
    {K::ramPurgeCaches, A::vaelRAM, {word("purge"), json}},
    {K::ramToggleTurbo, A::vaelRAM, {word("turbo"), toggle, json}},
    {K::pulseSnapshot, A::vaelPulse, {word("snapshot"), json}},
    {K::pulseTopProcesses, A::vaelPulse, {word("top"), word("--limit"), optional(Value::payload, "10"), json}},
    {K::killAllFrozen, A::vaelKill, {word("kill-frozen"), json}},
    {K::killTerminatePID, A::vaelKill, {word("terminate"), processID, json}},
    {K::killForceQuitPID, A::vaelKill, {word("terminate"), processID, word("--force"), json}},
    {K::killFreezeApp, A::vaelKill, {word("freeze"), needs(Value::targetThenPayload), json}},
    {K::killThawApp, A::vaelKill, {word("thaw"), needs(Value::targetThenPayload), json}},
    {K::mixerToggleMute, A::vaelMixer, {word("mute"), toggle, json}},
    {K::mixerSetVolume, A::vaelMixer, {word("volume"), needs(Value::payload), json}},
    {K::mixerSetOutput, A::vaelMixer, {word("output"), needs(Value::payloadThenTarget), json}},
    {K::musicPlayPause, A::vaelMusic, {word("playpause")}},
    {K::musicNextTrack, A::vaelMusic, {word("next")}},
    {K::musicPreviousTrack, A::vaelMusic, {word("previous")}},
    {K::focusStartSession, A::vaelFocus, {word("start"), word("--minutes"), optional(Value::payload, "25"), json}},
    {K::focusStopSession, A::vaelFocus, {word("stop"), json}},
    {K::focusToggleDoNotDisturb, A::vaelFocus, {word("dnd"), toggle, json}},
    {K::taskAddTask, A::vaelTask, {word("add"), needs(Value::payload), json}},
    {K::taskCompleteTask, A::vaelTask, {word("complete"), needs(Value::targetThenPayload), json}},
    {K::atlasLocate, A::vaelAtlas, {word("locate"), needs(Value::payloadThenTarget), json}},
    {K::beamSendFile, A::vaelBeam, {word("send"), needs(Value::payload), word("--to"), needs(Value::targetName), json}},
    {K::beamPauseAll, A::vaelBeam, {word("pause"), word("--all"), json}},
    {K::beamResumeAll, A::vaelBeam, {word("resume"), word("--all"), json}},
    {K::diskEject, A::vaelDisk, {word("eject"), needs(Value::targetThenPayload), json}},
    {K::diskVerify, A::vaelDisk, {word("verify"), needs(Value::payloadThenTarget), json}},
    {K::fluxToggleNightShift, A::vaelFlux, {word("night"), toggle, json}},
    {K::glyphActivateFont, A::vaelGlyph, {word("activate"), needs(Value::payload), json}},
    {K::harborStartContainer, A::vaelHarbor, {word("start"), needs(Value::targetThenPayload), json}},
    {K::harborStopContainer, A::vaelHarbor, {word("stop"), needs(Value::targetThenPayload), json}},
    {K::jotAppendNote,
     A::vaelJot,
     {word("append"), needs(Value::payload), word("--notebook"), optional(Value::targetName, "Inbox"), json}},
    {K::kilnRunBuild, A::vaelKiln, {word("build"), optional(Value::targetThenPayload), json}},
    {K::nestTidyDownloads, A::vaelNest, {word("tidy"), word("--downloads"), json}},
    {K::relayToggleProxy, A::vaelRelay, {word("proxy"), toggle, json}},
    {K::syncNow, A::vaelSync, {word("now"), optional(Value::payloadThenTarget), json}},
    {K::syncPauseAll, A::vaelSync, {word("pause"), json}},
    {K::tideResetCounters, A::vaelTide, {word("reset"), json}},
    {K::weaveRunWorkflow, A::vaelWeave, {word("run"), needs(Value::targetThenPayload), json}},
    {K::clipClearHistory, A::vaelClip, {word("clear"), json}},
    {K::gridApplyLayout, A::vaelGrid, {word("apply"), needs(Value::payloadThenTarget), json}},
    {K::indexRebuild, A::vaelIndex, {word("rebuild"), json}},
    {K::indexRunQuery, A::vaelIndex, {word("query"), pathAndSQL, json}},
    {K::ledgerRunQuery, A::vaelLedger, {word("query"), pathAndSQL, json}},
    {K::mailCheckNow, A::vaelMail, {word("check"), json}},
    // The companion's "run" takes the plan by name; without one it runs every plan.
    {K::backupRunAll, A::vaelBackup, {word("run"), word("--all")}, backupMinimumSeconds},
    {K::backupRunPlan, A::vaelBackup, {word("run"), optional(Value::payloadThenTarget, "--all")}, backupMinimumSeconds},
}};

// The first match wins, so a second row for the same kind would have no effect. The pointer refers
// into kRows, which lives as long as the program.
const Row* rowFor(VaelSuiteCommandKind kind) {
    const auto it = std::find_if(kRows.begin(), kRows.end(), [&](const Row& row) { return row.kind == kind; });
    return it == kRows.end() ? nullptr : &*it;
}

// Makes blank and missing the same, so the slot code tests only for presence: "  Inbox " becomes
// "Inbox" and "   " becomes nullopt.
std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = text::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Returns a reference to one of the caller's optionals, not a copy, so both must outlive the
// result; invocation keeps them as locals for its whole loop. With target "web" and payload "db",
// targetThenPayload gives "web" and payloadThenTarget gives "db".
const std::optional<std::string>& pick(Value value, const std::optional<std::string>& payload,
                                       const std::optional<std::string>& targetName) {
    switch (value) {
        case Value::payload: return payload;
        case Value::targetName: return targetName;
        case Value::payloadThenTarget: return payload ? payload : targetName;
        case Value::targetThenPayload: return targetName ? targetName : payload;
    }
    // Not reached for the four enumerators; it gives the function a value on every path.
    return payload;
}

// Applied to values from the envelope, not to the table's own words. Negative numbers are caught
// as well, so mixerSetVolume with payload "-5" has no command-line call.
bool readsAsOption(std::string_view argument) { return !argument.empty() && argument.front() == '-'; }

// Gives the wait of the time-out thread, held between one second and the cap: 0.2 becomes
// 1,000,000,000 ns and 45 becomes 45,000,000,000 ns. The cap itself is 1e18 ns, which fits a
// signed 64-bit count (about 9.2e18).
std::chrono::nanoseconds timeoutDuration(double seconds) {
    // About 31 years: past any real run, and far from overflowing the steady clock.
    constexpr double longest = 1e9;
    // NaN is sorted out before the clamp: it compares false with both bounds, would come through
    // unchanged, and its conversion to an integer is undefined.
    const double bounded = std::isnan(seconds) ? 1.0 : std::clamp(seconds, 1.0, longest);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bounded * 1e9));
}

// Tells whether a line break starts at byte i and puts its size in length. Since length may be set
// even when the answer is false, use it only after true.
bool isLineBreakAt(std::string_view text, std::size_t i, std::size_t& length) {
    // Reads past the end as 0, which matches no case and no continuation byte, so a sequence cut
    // off by the end of the text is not taken for a break.
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    switch (byte(i)) {
        case '\n':
        case '\v':
        case '\f': length = 1; return true;
        // CR LF is one break of two bytes; a lone CR is a break of one.
        case '\r': length = byte(i + 1) == '\n' ? 2 : 1; return true;
        case 0xC2: length = 2; return byte(i + 1) == 0x85;  // next line
        // UTF-8 for U+2028 (E2 80 A8) and U+2029 (E2 80 A9), the line and paragraph separators.
        // Other characters starting with E2, such as curly quotes, are ordinary text.
        case 0xE2: length = 3; return byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9);
        default: return false;
    }
}

// Here start marks the beginning of the current line. For "\r\n  \nDone\n" the empty line and the
// line of spaces are skipped and "Done" is returned.
std::optional<std::string> firstNonBlankLine(std::string_view text) {
    std::size_t start = 0;
    // The bound includes text.size() so that a last line without a break is examined too. The
    // atEnd test must then leave the loop, because length is 0 there and i would stand still.
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t length = 0;
        const bool atEnd = i == text.size();
        if (!atEnd && !isLineBreakAt(text, i, length)) {
            ++i;
            continue;
        }
        const std::string_view line = text.substr(start, i - start);
        if (line.find_first_not_of(" \t") != std::string_view::npos) return text::trimmed(line);
        if (atEnd) break;
        i += length;
        start = i;
    }
    return std::nullopt;
}

// A nullopt sends extractSummary on to the plain-text lines. That happens for output that is not
// JSON, for a bare number or string, and for an object without a usable key.
std::optional<std::string> jsonSummary(std::string_view stdoutText, std::string_view binaryName) {
    Json parsed;
    try {
        parsed = json::parse(stdoutText);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (parsed.is_array()) return std::string(binaryName) + ": " + vaelCount(std::int64_t(parsed.size()), {"item", "items", ""}, VaelLanguage::en);
    if (!parsed.is_object()) return std::nullopt;
    // The order is a priority: an object with both "message" and "error" yields the message. A
    // value that is empty or not a string is passed over for the next key.
    for (const char* key : {"summary", "message", "error"}) {
        const auto it = parsed.find(key);
        if (it != parsed.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return std::nullopt;
}

// For runs that threw instead of returning an exit status, which -1 marks. The text serves as both
// standard error and summary.
VaelSuiteCommandResult failedRun(const std::string& binaryName, const std::string& description) {
    return {false, -1, {}, description, VaelSuiteCommandTransport::cli(binaryName), description};
}

}  // namespace

// Also used by VaelSuiteCommandBus::observeDataChanged; poster and observer meet only while both
// build the same name.
std::string dataChangedNotificationName(VaelSuiteApp app) {
    return "com.zantheron.suite.datachanged." + text::asciiLowercased(rawValue(app));
}

void postDataChanged(VaelSuiteApp app) {
    VaelDistributedNotificationCenter::shared()->post(dataChangedNotificationName(app));
}

// Appends the slots in row order and returns at the first one that cannot be filled, so no
// half-built list gets out. For jotAppendNote with payload "milk" and no target name the arguments
// are append, milk, --notebook, Inbox, --json. The tool is taken from the row, not from the
// envelope's targetApp.
std::optional<VaelSuiteCLIInvocation> invocation(const VaelSuiteCommandEnvelope& envelope) {
    const Row* row = rowFor(envelope.kind);
    if (!row) return std::nullopt;
    const auto payload = trimmedOrAbsent(envelope.payload);
    const auto targetName = trimmedOrAbsent(envelope.targetName);

    VaelSuiteCLIInvocation call{row->target, {}};
    auto& arguments = call.arguments;
    for (const Slot& slot : row->slots) {
        switch (slot.type) {
            case Slot::Type::none: break;
            case Slot::Type::word: arguments.emplace_back(slot.text); break;
            case Slot::Type::value: {
                const auto& value = pick(slot.value, payload, targetName);
                if (value) {
                    if (readsAsOption(*value)) return std::nullopt;
                    arguments.push_back(*value);
                } else if (slot.required) {
                    return std::nullopt;
                } else if (!slot.text.empty()) {
                    arguments.emplace_back(slot.text);
                }
                break;
            }
            // This slot cannot fail: an absent or unknown payload becomes "toggle", so the tool
            // sees one of three fixed words.
            case Slot::Type::toggle: arguments.push_back(normalizeToggleAction(payload)); break;
            case Slot::Type::pathAndSQL: {
                auto pair = parsePathAndSQL(payload, targetName);
                // Both halves are checked after the split, since a "-" may come to the front only
                // then: "a.db:: -x" gives the SQL "-x".
                if (!pair || readsAsOption(pair->first) || readsAsOption(pair->second)) return std::nullopt;
                arguments.push_back(std::move(pair->first));
                arguments.push_back(std::move(pair->second));
                break;
            }
            case Slot::Type::processID:
                // The number comes from targetPID alone, not from the payload. In signal calls
                // zero and negative numbers address process groups, and 1 is the system's first
                // process, so none of them gives a call.
                if (!envelope.targetPID || *envelope.targetPID <= 1) return std::nullopt;
                arguments.push_back(std::to_string(*envelope.targetPID));
                break;
        }
    }
    return call;
}

std::optional<VaelSuiteCommandResult> runCLI(const VaelSuiteCommandEnvelope& envelope,
                                             const std::vector<std::string>& extraSearchDirectories,
                                             double timeoutSeconds) {
    const auto call = invocation(envelope);
    if (!call) return std::nullopt;
    const auto executable = cliExecutableURL(call->targetApp, extraSearchDirectories);
    if (!executable) return std::nullopt;
    // invocation returned a call, so the kind has a row and the pointer is not null.
    const double minimum = rowFor(envelope.kind)->minimumTimeoutSeconds;
    // std::max would hand back a NaN first argument, and timeoutDuration would then cut a backup
    // to one second, so NaN takes the minimum instead. With the default of 45 a backup waits
    // 21,600 seconds and the other kinds keep 45.
    const double timeout = std::isnan(timeoutSeconds) ? minimum : std::max(timeoutSeconds, minimum);
    return runExecutable(*executable, call->arguments, timeout);
}

VaelSuiteCommandResult runRawCLI(VaelSuiteApp app, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extraSearchDirectories, double timeoutSeconds) {
    // The arguments are passed on as given and the six-hour minimum is not applied, so a caller
    // that starts a backup this way has to pass a long enough time-out.
    if (const auto executable = cliExecutableURL(app, extraSearchDirectories))
        return runExecutable(*executable, arguments, timeoutSeconds);
    const std::string raw(rawValue(app));
    VaelSuiteCommandResult missing;
    // The status shells use for a command that was not found.
    missing.exitCode = 127;
    missing.stderr = raw + " CLI binary not found.";
    missing.transport = VaelSuiteCommandTransport::unavailable();
    missing.summary = vaelText(raw + " CLI is not installed.", raw + " CLI aracı kurulu değil.");
    return missing;
}

VaelSuiteCommandResult runExecutable(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                     double timeoutSeconds) {
    const std::string binaryName = executable.filename().string();
    // Owned jointly by the time-out thread and the request, so it stays alive for whichever uses
    // it last.
    auto cancellation = std::make_shared<VaelProcessCancellation>();
    // On every way out the jthread destructor requests a stop and joins. Passing the stop token to
    // sleepFor keeps a tool that ends after 2 of 45 seconds from holding the caller for the other
    // 43.
    std::jthread timer([cancellation, wait = timeoutDuration(timeoutSeconds)](std::stop_token stop) {
        if (Clock::system().sleepFor(wait, stop)) cancellation->cancel();
    });

    VaelProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.captureFullStdout = true;
    request.fullStdoutLimit = stdoutLimit;
    request.cancellation = cancellation;
    VaelProcessResult run;
    try {
        run = VaelProcessRunner::run(request);
    } catch (const VaelProcessError& error) {
        return failedRun(binaryName, error.errorDescription());
    } catch (const std::exception& error) {
        return failedRun(binaryName, error.what());
    }
    // Trimmed before the summary is made: extractSummary tests standard error for emptiness, and a
    // lone newline would otherwise count as an error text.
    const std::string out = text::trimmed(run.stdoutString());
    const std::string err = text::trimmed(run.stderrString());
    std::string summary = extractSummary(out, err, binaryName, run.exitCode);
    return {run.exitCode == 0, run.exitCode, out, err, VaelSuiteCommandTransport::cli(binaryName), std::move(summary)};
}

std::string extractSummary(std::string_view stdoutText, std::string_view stderrText, std::string_view binaryName,
                           std::int32_t exitCode) {
    // JSON on standard output wins even after a failure, so a tool's own "error" text is preferred
    // to its standard error.
    if (auto summary = jsonSummary(stdoutText, binaryName)) return *summary;
    // Warnings from a tool that succeeded do not displace its output. A failure with empty
    // standard error still falls back to standard output.
    const std::string_view chosen = exitCode != 0 && !stderrText.empty() ? stderrText : stdoutText;
    if (auto line = firstNonBlankLine(chosen)) return *line;
    if (exitCode != 0) return std::string(binaryName) + " exited with code " + std::to_string(exitCode) + ".";
    return std::string(binaryName) + " completed.";
}

// Ignores case but not surrounding spaces; invocation passes a trimmed payload. "Enabled" gives
// "on", "0" gives "off" and "maybe" gives "toggle".
std::string normalizeToggleAction(const std::optional<std::string>& payload) {
    if (!payload) return "toggle";
    const std::string word = text::lowercased(*payload);
    for (const char* on : {"on", "enable", "enabled", "true", "1"})
        if (word == on) return "on";
    for (const char* off : {"off", "disable", "disabled", "false", "0"})
        if (word == off) return "off";
    return "toggle";
}

// Tries the three forms in turn; one that leaves either half empty is dropped and the next is
// tried.
std::optional<std::pair<std::string, std::string>> parsePathAndSQL(const std::optional<std::string>& payload,
                                                                   const std::optional<std::string>& targetName) {
    if (!payload) return std::nullopt;
    // The brace must be the very first character, which holds for JSON objects from invocation
    // because it trims the payload.
    if (payload->starts_with('{')) {
        try {
            const Json o = json::parse(*payload);
            if (o.is_object()) {
                // Takes the first of the two keys that holds a string; a number or null under the
                // first key leads on to the second.
                auto member = [&](const char* first, const char* second) -> std::string {
                    for (const char* key : {first, second})
                        if (auto it = o.find(key); it != o.end() && it->is_string())
                            return text::trimmed(it->get_ref<const std::string&>());
                    return {};
                };
                std::string path = member("path", "file");
                std::string sql = member("sql", "query");
                if (!path.empty() && !sql.empty()) return std::pair(std::move(path), std::move(sql));
            }
        } catch (const JsonDecodeError&) {
        }
    }
    // Splits at the first "::" so that later ones stay in the SQL: "a.db::SELECT x::text" gives
    // "a.db" and "SELECT x::text".
    if (const auto separator = payload->find("::"); separator != std::string::npos) {
        std::string path = text::trimmed(std::string_view(*payload).substr(0, separator));
        std::string sql = text::trimmed(std::string_view(*payload).substr(separator + 2));
        if (!path.empty() && !sql.empty()) return std::pair(std::move(path), std::move(sql));
    }
    if (targetName && !targetName->empty() && !payload->empty()) return std::pair(*targetName, *payload);
    return std::nullopt;
}

}  // namespace vael::VaelSuiteCLIBridge
