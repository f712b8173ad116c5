#pragma once
// One suite command as it travels (the envelope), a sibling tool call that carries one out, how
// it was delivered and what the sender learns of it.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "VaelKit/Suite/VaelSuiteCommandKind.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// How a command went out. Two transports are equal when their cases are, and for `cli` their
// executable names too.
struct VaelSuiteCommandTransport {
    enum class Kind {
        // The target's command-line tool ran.
        cli,
        // The envelope went into the running target's mailbox and the target was woken (also
        // reported by a failed mailbox write in the headless fallback).
        liveDaemonSilentIPC,
        // The envelope went into the mailbox and the target application was opened.
        guiLaunch,
        // Nothing was delivered.
        unavailable,
    };

    Kind kind = Kind::unavailable;
    // The file name of the executable that ran; empty for every other case.
    std::string binaryName;

    static VaelSuiteCommandTransport cli(std::string binaryName) { return {Kind::cli, std::move(binaryName)}; }
    static VaelSuiteCommandTransport liveDaemonSilentIPC() { return {Kind::liveDaemonSilentIPC, {}}; }
    static VaelSuiteCommandTransport guiLaunch() { return {Kind::guiLaunch, {}}; }
    static VaelSuiteCommandTransport unavailable() { return {Kind::unavailable, {}}; }

    bool operator==(const VaelSuiteCommandTransport&) const = default;
};

// One command. Its JSON is a compact object with one key per field, written in field order:
// the id in upper case, the date in UTC with whole seconds ("2026-01-31T09:15:00Z"), the
// applications and the kind as raw values, and an absent optional left out.
struct VaelSuiteCommandEnvelope {
    Uuid id;
    // When the sender built it.
    Date timestamp;
    VaelSuiteApp sourceApp = VaelSuiteApp::vaelBackup;
    // The application that must carry it out.
    VaelSuiteApp targetApp = VaelSuiteApp::vaelBackup;
    VaelSuiteCommandKind kind = VaelSuiteCommandKind::backupRunAll;
    // A process the command acts on.
    std::optional<std::int32_t> targetPID;
    // A name the command acts on.
    std::optional<std::string> targetName;
    // The command's argument; what it means depends on the kind. Only information: it is looked
    // up (a plan, a volume), never run and never taken as a path.
    std::optional<std::string> payload;

    bool operator==(const VaelSuiteCommandEnvelope&) const = default;

    // nullopt when a text is not valid UTF-8.
    std::optional<std::string> encode() const;
    // Needs the five fields before targetPID, valid (an id in either letter case, a date without
    // fractional seconds, exact raw values); an absent or null optional is absent; other keys are
    // ignored. Anything else throws JsonDecodeError.
    static VaelSuiteCommandEnvelope decode(std::string_view json);
};

// A sibling tool call: whose tool, and its arguments without the executable.
struct VaelSuiteCLIInvocation {
    VaelSuiteApp targetApp = VaelSuiteApp::vaelBackup;
    std::vector<std::string> arguments;

    bool operator==(const VaelSuiteCLIInvocation&) const = default;
};

// What the sender learns of a command.
struct VaelSuiteCommandResult {
    // The command was handed over; for a tool run, the tool exited 0.
    bool succeeded = false;
    // A tool's exit status (-1 when it did not run to its end); for the bus's own outcomes 0
    // handed over, 1 not delivered, 2 invalid target process id, 127 no tool and target not
    // running.
    std::int32_t exitCode = 0;
    std::string stdout;
    // The tool's standard error, or an English diagnostic of the bus.
    std::string stderr;
    VaelSuiteCommandTransport transport;
    // One line for the user, in the interface language of the moment it was built.
    std::string summary;

    bool operator==(const VaelSuiteCommandResult&) const = default;
};

}  // namespace vael
