#pragma once
// XDG autostart entries: "$XDG_CONFIG_HOME/autostart/<id>.desktop", started by the desktop
// session at login.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {

struct AutostartEntry {
    std::string name;               // Name=
    std::vector<std::string> exec;  // program and arguments, quoted as the Exec key requires
    std::optional<std::string> comment;
};

std::filesystem::path autostartFile(std::string_view id);

// Writes the entry atomically (0600). Throws std::system_error on failure; throws
// std::invalid_argument for an id that is not a plain file name.
void writeAutostartEntry(std::string_view id, const AutostartEntry& entry);
// The entry exists and the session will start it (not Hidden, not disabled for GNOME).
bool isAutostartEntryEnabled(std::string_view id);
// Removes the entry; true when it is gone afterwards.
bool removeAutostartEntry(std::string_view id);

// One argument in the Exec key's quoting (reserved characters inside double quotes, "%" doubled).
std::string quoteExecArgument(std::string_view argument);

// The running program's own executable (resolved /proc/self/exe).
std::filesystem::path currentExecutable();

}  // namespace vael::platform
