#pragma once
// Starting the running application at login (an XDG autostart entry that points at the real
// executable) and the privacy permissions a suite application may need.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

namespace VaelLaunchAtLogin {
// The autostart entry's id: the main bundle's identifier, else the executable's name.
std::string entryID();
// The entry exists and the session will start it.
bool isEnabled();
// True writes the entry for the running executable, false removes it; false when that failed.
bool setEnabled(bool enabled);
}  // namespace VaelLaunchAtLogin

enum class VaelSystemPermissionKind { accessibility, screenRecording, systemAudio };

std::string_view toString(VaelSystemPermissionKind kind);  // also the id
std::optional<VaelSystemPermissionKind> systemPermissionKindFromString(std::string_view text);
const std::array<VaelSystemPermissionKind, 3>& allSystemPermissionKinds();
// The settings address of the kind's privacy section.
std::optional<std::string> settingsURL(VaelSystemPermissionKind kind);

// Linux grants no per-application accessibility or screen-capture permission, so both checks
// answer that the permission is held and nothing ever prompts.
namespace VaelPermissionCenter {
bool isAccessibilityGranted(bool prompt);
bool isScreenRecordingGranted();
// Would open the kind's settings section; Linux has none, so nothing is opened (the settings
// address belongs to the other platform and is never handed to the desktop).
void openSystemSettings(VaelSystemPermissionKind kind);
}  // namespace VaelPermissionCenter

}  // namespace vael
