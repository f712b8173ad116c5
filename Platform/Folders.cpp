/*
 * Looks up per-user folders in environment variables, treating an unset, empty or relative value
 * as missing. The home folder underlies the XDG defaults and both tilde conversions. Nothing is
 * cached, so each call sees the current environment.
 */
#include "Platform/Folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vael::platform {
namespace {

std::optional<std::filesystem::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
    return p;
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto h = absoluteEnv("HOME")) return *h;
    // The returned path copies `pw_dir`, which points into storage a later getpwuid call may
    // overwrite.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path applicationSupport() {
    // `value_or` evaluates its argument first, so the home lookup runs even when the variable is
    // set.
    return absoluteEnv("XDG_DATA_HOME").value_or(homeFolder() / ".local/share");
}

std::filesystem::path configFolder() {
    return absoluteEnv("XDG_CONFIG_HOME").value_or(homeFolder() / ".config");
}

std::filesystem::path cacheFolder() {
    return absoluteEnv("XDG_CACHE_HOME").value_or(homeFolder() / ".cache");
}

std::optional<std::filesystem::path> runtimeFolder() {
    return absoluteEnv("XDG_RUNTIME_DIR");
}

std::filesystem::path temporaryFolder() {
    return absoluteEnv("TMPDIR").value_or("/tmp");
}

std::filesystem::path expandTilde(std::string_view path) {
    if (path == "~") return homeFolder();
    // Dropping the slash too keeps the right side relative: appending "/a" would discard the home
    // folder.
    if (path.starts_with("~/")) return homeFolder() / path.substr(2);
    return path;
}

std::string abbreviateHome(const std::string& path) {
    std::string home = homeFolder().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
    // The separator check keeps siblings apart: with home /home/al, /home/al/x becomes ~/x but
    // /home/alan stays.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

}  // namespace vael::platform
