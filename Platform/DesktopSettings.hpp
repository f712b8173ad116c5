#pragma once
// The desktop's own settings, read through GSettings (dconf under GNOME and the desktops built on
// it). A schema that is not installed (another desktop, a minimal system) means the desktop has no
// such setting; it is never an error.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vael::platform {

// The value of the string (or enumeration) key `key` of the schema `schemaId`; nothing when the
// schema is not installed or is relocatable, or has no such key, or the key holds another type.
std::optional<std::string> desktopSettingString(std::string_view schemaId, std::string_view key);

// Answers every read from `reader` instead of GSettings (tests); nullptr restores GSettings.
using DesktopSettingsReader = std::function<std::optional<std::string>(std::string_view schemaId, std::string_view key)>;
void setDesktopSettingsForTesting(DesktopSettingsReader reader);

}  // namespace vael::platform
