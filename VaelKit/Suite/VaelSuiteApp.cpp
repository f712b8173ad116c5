/*
 * Describes the suite's applications in one table and answers questions about them: names,
 * installation, running state, launching and command-line tools. Nearly everything starts from the
 * raw name, whose lower-case form gives the bundle identifier, and that in turn finds the desktop
 * entry. Launching first looks for a running instance and lets the way it was recognised decide
 * how to reach it, falling back to starting the installed program. The tool search uses the same
 * desktop entry to find folders near the program.
 */
#include "VaelKit/Suite/VaelSuiteApp.hpp"

#include "Platform/DesktopEntries.hpp"
#include "Platform/Folders.hpp"
#include "Platform/RunningProcesses.hpp"
#include "Platform/SessionBus.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/System/VaelSingleInstanceSocket.hpp"

namespace vael {
namespace {

// The views point at string literals, which last as long as the process, so rawValue and
// symbolName can hand them out without copying.
struct Row {
    VaelSuiteApp app;
    std::string_view raw;
    std::string_view symbol;
};

// Indexed by the enum's numeric value, so rows must stand in declaration order. A new application
// needs an enum case, a higher kVaelSuiteAppCount and a row at the same position.
constexpr std::array<Row, kVaelSuiteAppCount> kRows{{
    {VaelSuiteApp::vaelRAM, "VaelRAM", "memorychip"},
    {VaelSuiteApp::vaelPulse, "VaelPulse", "waveform.path.ecg"},
    {VaelSuiteApp::vaelKill, "VaelKill", "xmark.octagon"},
    {VaelSuiteApp::vaelMixer, "VaelMixer", "slider.horizontal.3"},
    {VaelSuiteApp::vaelMusic, "VaelMusic", "music.note"},
    {VaelSuiteApp::vaelFocus, "VaelFocus", "scope"},
    {VaelSuiteApp::vaelTask, "VaelTask", "checklist"},
    {VaelSuiteApp::vaelAtlas, "VaelAtlas", "map"},
    {VaelSuiteApp::vaelBeam, "VaelBeam", "arrow.up.arrow.down.circle"},
    {VaelSuiteApp::vaelCanvas, "VaelCanvas", "paintbrush"},
    {VaelSuiteApp::vaelDisk, "VaelDisk", "internaldrive"},
    {VaelSuiteApp::vaelEcho, "VaelEcho", "mic"},
    {VaelSuiteApp::vaelFlux, "VaelFlux", "sun.max"},
    {VaelSuiteApp::vaelGlyph, "VaelGlyph", "textformat"},
    {VaelSuiteApp::vaelHarbor, "VaelHarbor", "shippingbox"},
    {VaelSuiteApp::vaelInk, "VaelInk", "pencil.tip"},
    {VaelSuiteApp::vaelJot, "VaelJot", "note.text"},
    {VaelSuiteApp::vaelKiln, "VaelKiln", "hammer"},
    {VaelSuiteApp::vaelLens, "VaelLens", "text.viewfinder"},
    {VaelSuiteApp::vaelMint, "VaelMint", "dollarsign.circle"},
    {VaelSuiteApp::vaelNest, "VaelNest", "folder"},
    {VaelSuiteApp::vaelOrbit, "VaelOrbit", "circle.grid.cross"},
    {VaelSuiteApp::vaelQuill, "VaelQuill", "doc.richtext"},
    {VaelSuiteApp::vaelRelay, "VaelRelay", "network"},
    {VaelSuiteApp::vaelSync, "VaelSync", "arrow.triangle.2.circlepath"},
    {VaelSuiteApp::vaelTide, "VaelTide", "chart.line.uptrend.xyaxis"},
    {VaelSuiteApp::vaelUmbra, "VaelUmbra", "moon"},
    {VaelSuiteApp::vaelVista, "VaelVista", "photo.on.rectangle"},
    {VaelSuiteApp::vaelWeave, "VaelWeave", "flowchart"},
    {VaelSuiteApp::vaelXeno, "VaelXeno", "globe"},
    {VaelSuiteApp::vaelYield, "VaelYield", "chart.pie"},
    {VaelSuiteApp::vaelZen, "VaelZen", "leaf"},
    {VaelSuiteApp::vaelAudio, "VaelAudio", "hifispeaker"},
    {VaelSuiteApp::vaelBoard, "VaelBoard", "rectangle.3.group"},
    {VaelSuiteApp::vaelClip, "VaelClip", "doc.on.clipboard"},
    {VaelSuiteApp::vaelDraft, "VaelDraft", "pencil.and.outline"},
    {VaelSuiteApp::vaelGrid, "VaelGrid", "square.grid.2x2"},
    {VaelSuiteApp::vaelHub, "VaelHub", "square.stack.3d.up"},
    {VaelSuiteApp::vaelIndex, "VaelIndex", "magnifyingglass"},
    {VaelSuiteApp::vaelJournal, "VaelJournal", "book"},
    {VaelSuiteApp::vaelKeys, "VaelKeys", "key"},
    {VaelSuiteApp::vaelLedger, "VaelLedger", "tablecells"},
    {VaelSuiteApp::vaelMail, "VaelMail", "envelope"},
    {VaelSuiteApp::vaelNotes, "VaelNotes", "note"},
    {VaelSuiteApp::vaelPad, "VaelPad", "square.and.pencil"},
    {VaelSuiteApp::vaelQueue, "VaelQueue", "list.number"},
    {VaelSuiteApp::vaelReader, "VaelReader", "books.vertical"},
    {VaelSuiteApp::vaelScan, "VaelScan", "doc.viewfinder"},
    {VaelSuiteApp::vaelBackup, "VaelBackup", "externaldrive.badge.checkmark"},
}};

// Stops the build when a row is out of place, lacks a symbol, or vaelBackup is not last. Raising
// the count to 50 with 49 rows fails too, because the extra row is zero-filled and has an empty
// symbol. Raw names are not checked.
static_assert([] {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<std::size_t>(kRows[i].app) != i || kRows[i].symbol.empty()) return false;
    return kRows.back().app == VaelSuiteApp::vaelBackup;
}());

// Bundle identifiers, tool names and the libexec folder are all formed from this, so a change here
// moves all three.
std::string lowerRaw(VaelSuiteApp app) { return text::asciiLowercased(rawValue(app)); }

// How a running application was recognised: by the bus name it owns, by its single-instance
// socket, or by a process running its installed program.
struct RunningMatch {
    enum class By { busName, singleInstance, program };
    By by;
    // Filled only for a match by bus name.
    std::string busName{};
};

// The application itself, never a process merely named like it: a command-line tool or any
// program called the same is not the application and would never answer it.
std::optional<RunningMatch> findRunning(VaelSuiteApp app) {
    // The tests run in a fixed order and the first success wins, which also settles how launch
    // will address the application. Without a session bus the search goes on with the socket.
    if (auto bus = platform::SessionBus::shared()) {
        const std::string identifier = bundleIdentifier(app);
        // The name is kept as the bus spells it, since bus names are case-sensitive and activation
        // must use the owner's own spelling.
        for (const auto& name : bus->listNames())
            if (text::equalsIgnoringCase(name, identifier)) return RunningMatch{RunningMatch::By::busName, name};
    }
    if (VaelSingleInstanceSocket::isListening(rawValue(app))) return RunningMatch{RunningMatch::By::singleInstance};
    // Matching by process needs a desktop entry: without one there is no program path to compare
    // with.
    const auto entry = installedURL(app);
    const auto program = entry ? platform::desktopEntryProgram(*entry) : std::nullopt;
    if (!program) return std::nullopt;
    std::error_code error;
    // Links are resolved because the comparison is between whole paths, and a desktop entry may
    // name a link to the file that really runs.
    const std::filesystem::path installed = std::filesystem::weakly_canonical(*program, error);
    if (error) return std::nullopt;
    // Processes whose executable path is unknown are passed over, so an empty path never counts as
    // a match.
    for (const auto& process : platform::userProcesses())
        if (!process.executable.empty() && process.executable == installed)
            return RunningMatch{RunningMatch::By::program};
    return std::nullopt;
}

bool isExecutableFile(const std::filesystem::path& path) { return VaelProcessLauncher::system()->isExecutable(path); }

}  // namespace

const std::array<VaelSuiteApp, kVaelSuiteAppCount>& allSuiteApps() {
    // Built once on first use; the returned reference stays valid for the rest of the process.
    static const auto all = [] {
        std::array<VaelSuiteApp, kVaelSuiteAppCount> out{};
        for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].app;
        return out;
    }();
    return all;
}

// Indexes without a bounds check, so the value must be a declared case.
std::string_view rawValue(VaelSuiteApp app) { return kRows[static_cast<std::size_t>(app)].raw; }

std::optional<VaelSuiteApp> suiteAppFromRawValue(std::string_view raw) {
    for (const auto& row : kRows)
        if (row.raw == raw) return row.app;
    return std::nullopt;
}

std::string bundleIdentifier(VaelSuiteApp app) { return "com.zantheron." + lowerRaw(app); }

std::string_view symbolName(VaelSuiteApp app) { return kRows[static_cast<std::size_t>(app)].symbol; }

std::vector<std::string> cliBinaryNames(VaelSuiteApp app) {
    const std::string lower = lowerRaw(app);
    // Order is preference within a folder. VaelDisk tries "vaeldisk" before "vaeldisk-cli",
    // VaelRAM puts "vram" ahead of both its forms, and the others start with the suffixed name, as
    // in "vaelmail-cli" then "vaelmail".
    switch (app) {
        case VaelSuiteApp::vaelDisk: return {lower, lower + "-cli"};
        case VaelSuiteApp::vaelRAM: return {"vram", lower + "-cli", lower};
        default: return {lower + "-cli", lower};
    }
}

std::optional<std::filesystem::path> installedURL(VaelSuiteApp app) {
    return platform::findDesktopEntry(bundleIdentifier(app));
}

bool isInstalled(VaelSuiteApp app) { return installedURL(app).has_value(); }

bool isRunning(VaelSuiteApp app) { return findRunning(app).has_value(); }

bool openInstalled(VaelSuiteApp app, bool activate) {
    const auto entry = installedURL(app);
    // The launch is attempted only when an entry was found. The activation choice travels in the
    // environment of the started program.
    return entry && platform::launchDesktopEntry(*entry, {{kVaelSuiteActivationVariable, activate ? "1" : "0"}});
}

bool launch(VaelSuiteApp app) {
    if (const auto running = findRunning(app)) {
        switch (running->by) {
            case RunningMatch::By::busName:
                // The bus is fetched again and may be gone by now. True is returned either way,
                // and nothing the activation reports is looked at.
                if (auto bus = platform::SessionBus::shared()) bus->activateApplication(running->busName);
                return true;
            case RunningMatch::By::singleInstance:
                // The listener can vanish between the test and this request, so a refusal falls
                // through to starting the installed program.
                if (VaelSingleInstanceSocket::requestReopen(rawValue(app))) return true;
                break;
            case RunningMatch::By::program:
                // The program owns no bus name to be asked over; starting it again lets its single
                // instance take the request.
                break;
        }
    }
    // Also reached by an application that is running but could not be asked, so one without a
    // desktop entry gives false here even though it was found running.
    if (!isInstalled(app)) return false;
    return openInstalled(app, true);
}

std::optional<std::filesystem::path> cliExecutableURL(VaelSuiteApp app,
                                                      const std::vector<std::string>& extraSearchDirectories) {
    const std::vector<std::string> names = cliBinaryNames(app);
    std::vector<std::filesystem::path> folders(extraSearchDirectories.begin(), extraSearchDirectories.end());
    // A program at /usr/bin/vaelmail adds /usr/bin and then /usr/libexec/vaelmail. Without a
    // desktop entry only the extra folders and ~/.local/bin are searched before the locator.
    if (const auto entry = installedURL(app))
        if (const auto program = platform::desktopEntryProgram(*entry)) {
            const std::filesystem::path programFolder = program->parent_path();
            folders.push_back(programFolder);
            folders.push_back(programFolder.parent_path() / "libexec" / lowerRaw(app));
        }
    folders.push_back(platform::homeFolder() / ".local" / "bin");

    // The folder outranks the name: "vaelmail" in the first folder is chosen over "vaelmail-cli"
    // in the second.
    for (const auto& folder : folders)
        for (const auto& name : names)
            if (const auto candidate = folder / name; isExecutableFile(candidate)) return candidate;
    // Asked only after every folder has failed, so a tool beside the installed program is
    // preferred to one the locator would find elsewhere.
    for (const auto& name : names)
        if (auto located = VaelBinaryLocator::locate(name)) return located;
    return std::nullopt;
}

// Runs the whole search each time, so a caller that also needs the path does better to call
// cliExecutableURL once.
bool isCLIAvailable(VaelSuiteApp app) { return cliExecutableURL(app).has_value(); }

}  // namespace vael
