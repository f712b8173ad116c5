#pragma once
// Where the platform keeps per-user things. Every function reads the environment when called,
// so tests can point HOME and XDG_* at a temporary folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vael::platform {

std::filesystem::path homeFolder();            // $HOME, else the password database
std::filesystem::path applicationSupport();    // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path configFolder();          // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path cacheFolder();           // $XDG_CACHE_HOME, else ~/.cache
std::optional<std::filesystem::path> runtimeFolder();  // $XDG_RUNTIME_DIR when set and absolute
std::filesystem::path temporaryFolder();       // $TMPDIR, else /tmp

// `path` with a leading "~" or "~/" replaced by the home folder; any other path as it is.
std::filesystem::path expandTilde(std::string_view path);
// The other way round: `path` with the home folder at its front written as "~".
std::string abbreviateHome(const std::string& path);

}  // namespace vael::platform
