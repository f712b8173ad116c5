/*
 * Ties login start to one autostart entry, and answers for three privacy permission kinds.
 * isEnabled and setEnabled both address the entry through entryID, so they agree only while the
 * main bundle's identifier stays the same; a program that installs its own bundle should do so
 * before the first call. Exceptions derived from std::exception end in a plain false in both. The
 * permission functions keep no state and turn kinds into names, settings addresses and fixed
 * answers.
 */
#include "VaelKit/System/VaelLaunchAtLogin.hpp"

#include "Platform/Autostart.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

namespace vael {

namespace VaelLaunchAtLogin {

std::string entryID() {
    // With no installed bundle the identifier is unset, and the executable's name is the id. An
    // empty identifier, or one containing '/', takes the same fallback.
    const VaelBundle bundle = VaelBundle::main();
    if (bundle.identifier && !bundle.identifier->empty() && bundle.identifier->find('/') == std::string::npos)
        return *bundle.identifier;
    return platform::executableName();
}

bool isEnabled() {
    try {
        return platform::isAutostartEntryEnabled(entryID());
    } catch (const std::exception&) {
        // A failed query reads as not enabled, so callers can't tell an error from a missing
        // entry.
        return false;
    }
}

bool setEnabled(bool enabled) {
    try {
        // Removal comes first because it needs only the id, not the executable's path or a display
        // name.
        if (!enabled) return platform::removeAutostartEntry(entryID());
        const auto executable = platform::currentExecutable();
        if (executable.empty()) return false;
        const VaelBundle bundle = VaelBundle::main();
        // CFBundleDisplayName wins over CFBundleName, which wins over the executable's file name.
        // Only a missing or non-string value falls through; an empty string counts as a name.
        const std::string name = bundle.stringInfo("CFBundleDisplayName")
                                     .value_or(bundle.stringInfo("CFBundleName").value_or(executable.filename().string()));
        platform::writeAutostartEntry(entryID(), {name, {executable.string()}, std::nullopt});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace VaelLaunchAtLogin

std::string_view toString(VaelSystemPermissionKind kind) {
    switch (kind) {
        case VaelSystemPermissionKind::accessibility: return "accessibility";
        case VaelSystemPermissionKind::screenRecording: return "screenRecording";
        case VaelSystemPermissionKind::systemAudio: return "systemAudio";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind lacks its case.
    return "accessibility";
}

// Name lookup searches this list, so a new kind must be added here as well as to toString and
// settingsURL.
const std::array<VaelSystemPermissionKind, 3>& allSystemPermissionKinds() {
    static constexpr std::array<VaelSystemPermissionKind, 3> all{
        VaelSystemPermissionKind::accessibility, VaelSystemPermissionKind::screenRecording,
        VaelSystemPermissionKind::systemAudio};
    return all;
}

std::optional<VaelSystemPermissionKind> systemPermissionKindFromString(std::string_view text) {
    return caseNamed(allSystemPermissionKinds(), text, &toString);
}

std::optional<std::string> settingsURL(VaelSystemPermissionKind kind) {
    constexpr std::string_view base = "x-apple.systempreferences:com.apple.preference.security?Privacy_";
    switch (kind) {
        case VaelSystemPermissionKind::accessibility: return std::string(base) + "Accessibility";
        // The section suffix can differ from toString: screenRecording becomes "ScreenCapture",
        // systemAudio "AudioCapture".
        case VaelSystemPermissionKind::screenRecording: return std::string(base) + "ScreenCapture";
        case VaelSystemPermissionKind::systemAudio: return std::string(base) + "AudioCapture";
    }
    return std::nullopt;
}

namespace VaelPermissionCenter {

bool isAccessibilityGranted(bool) { return true; }

bool isScreenRecordingGranted() { return true; }

// The settings addresses name sections of the other platform's System Settings: handed to the
// desktop here, they would reach whatever program has claimed their scheme. Linux has no such
// sections (the permissions are always held), so there is nowhere to send the user.
void openSystemSettings(VaelSystemPermissionKind) {}

}  // namespace VaelPermissionCenter
}  // namespace vael
