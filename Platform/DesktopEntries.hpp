#pragma once
// Installed programs as the desktop knows them: desktop entry files ("<id>.desktop") in the
// "applications" folder of each data folder, the command line their Exec key names, and starting
// that command the way a launcher does (no shell, detached from the caller).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {

// The data folders searched for entries, in order: $XDG_DATA_HOME (else ~/.local/share), then
// each absolute entry of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> desktopEntryFolders();

// The first "<desktopFileID>.desktop" under "applications" of those folders that exists. An id
// that is not one plain file name finds nothing.
std::optional<std::filesystem::path> findDesktopEntry(std::string_view desktopFileID);

// The Exec key of the entry's "Desktop Entry" group as an argument list: unescaped and split as
// the Desktop Entry rules say, with field codes (%f, %U, %i, ...) dropped and "%%" read as "%".
// nullopt when the file, the key or its quoting is unusable.
std::optional<std::vector<std::string>> desktopEntryCommand(const std::filesystem::path& entry);

// The entry's program as a file: its first argument, searched on PATH when it is a bare name.
std::optional<std::filesystem::path> desktopEntryProgram(const std::filesystem::path& entry);

// Starts the entry's command on its own, with `environment` set over this process's. False when
// the entry has no usable command or the program did not start.
bool launchDesktopEntry(const std::filesystem::path& entry, const std::map<std::string, std::string>& environment);

}  // namespace vael::platform
