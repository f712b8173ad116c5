#pragma once
// The suite's applications: every program the suite integration can name, command, launch or
// find a command-line tool for, this program (`vaelBackup`) last.
//
// On this system an application is installed when its desktop entry "<bundle identifier>.desktop"
// exists in a data folder's "applications" (the user's first), and running when it owns a
// session-bus name equal to its bundle identifier ignoring case, when this user's process listens
// on its single-instance socket (named after its raw value), or when a process of this user runs
// the very program its installed desktop entry starts. A process merely named like it (its
// command-line tool, say) does not count. Every question is answered afresh; nothing is cached.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// clang-format off
enum class VaelSuiteApp {
    vaelRAM, vaelPulse, vaelKill, vaelMixer, vaelMusic, vaelFocus, vaelTask,
    vaelAtlas, vaelBeam, vaelCanvas, vaelDisk, vaelEcho, vaelFlux, vaelGlyph,
    vaelHarbor, vaelInk, vaelJot, vaelKiln, vaelLens, vaelMint, vaelNest,
    vaelOrbit, vaelQuill, vaelRelay, vaelSync, vaelTide, vaelUmbra, vaelVista,
    vaelWeave, vaelXeno, vaelYield, vaelZen, vaelAudio, vaelBoard, vaelClip,
    vaelDraft, vaelGrid, vaelHub, vaelIndex, vaelJournal, vaelKeys, vaelLedger,
    vaelMail, vaelNotes, vaelPad, vaelQueue, vaelReader, vaelScan,
    vaelBackup
};
// clang-format on

inline constexpr std::size_t kVaelSuiteAppCount = 49;

// Declaration order.
const std::array<VaelSuiteApp, kVaelSuiteAppCount>& allSuiteApps();

// The case name with its first letter upper-cased ("VaelBackup"); also the id.
std::string_view rawValue(VaelSuiteApp app);
// Exactly one of the raw values, letter case included.
std::optional<VaelSuiteApp> suiteAppFromRawValue(std::string_view raw);
// "com.zantheron." and the raw value in lower case.
std::string bundleIdentifier(VaelSuiteApp app);
// The name of the symbol that stands for the application; never empty.
std::string_view symbolName(VaelSuiteApp app);
// The names its command-line tool goes by, in search order.
std::vector<std::string> cliBinaryNames(VaelSuiteApp app);

// The application's desktop entry, or nullopt when it is not installed.
std::optional<std::filesystem::path> installedURL(VaelSuiteApp app);
bool isInstalled(VaelSuiteApp app);
bool isRunning(VaelSuiteApp app);

// Brings the application up: a running one is asked to come forward (over the bus or its
// single-instance socket, else by starting its installed program again, which hands the request
// over), an installed one is started. False when the request could not be made: neither running
// nor installed, or the installed program did not start. What the application does with the
// request is not observed.
bool launch(VaelSuiteApp app);
// Starts the installed application, telling it whether to come forward (see
// VaelSuitePresence::launchAsksForActivation). False when it is not installed or did not start.
bool openInstalled(VaelSuiteApp app, bool activate);

// The application's command-line tool: in each extra folder (all names before the next folder),
// in its installed program's folder and in "<prefix>/libexec/<lower-case raw value>/", in
// ~/.local/bin, then wherever the kit's binary locator finds one of the names. Only an
// executable regular file counts.
std::optional<std::filesystem::path> cliExecutableURL(VaelSuiteApp app,
                                                      const std::vector<std::string>& extraSearchDirectories = {});
// A tool is found without extra folders.
bool isCLIAvailable(VaelSuiteApp app);

// The environment value through which a suite program learns, at start-up, whether the program
// that opened it wants it to come forward ("1") or not ("0").
inline constexpr const char* kVaelSuiteActivationVariable = "ZANTHERON_SUITE_ACTIVATE";

}  // namespace vael
