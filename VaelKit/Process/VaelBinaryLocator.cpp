#include "VaelKit/Process/VaelBinaryLocator.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vael::VaelBinaryLocator {
namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Relative PATH entries (".", "bin", an empty entry) would find tools in whatever folder the
// program happens to run in; only absolute ones are searched.
std::vector<std::filesystem::path> absolutePathEntries() {
    std::vector<std::filesystem::path> entries;
    const char* path = std::getenv("PATH");
    if (!path) return entries;
    std::string_view rest(path);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') entries.emplace_back(entry);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return entries;
}

}  // namespace

std::optional<std::filesystem::path> locate(std::string_view name,
                                            const VaelBundle& bundle,
                                            const std::vector<std::string>& extraSearchDirectories) {
    // The name is appended to each folder; a path ("../x", "/bin/sh") would escape them.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;

    std::vector<std::filesystem::path> candidates;
    if (bundle.resourceFolder) {
        candidates.push_back(*bundle.resourceFolder / "bin" / name);
        candidates.push_back(*bundle.resourceFolder / name);
    }
    for (const auto& dir : extraSearchDirectories) candidates.push_back(std::filesystem::path(dir) / name);
    for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
        candidates.push_back(std::filesystem::path(dir) / name);
    for (const auto& dir : absolutePathEntries()) candidates.push_back(dir / name);

    for (const auto& candidate : candidates)
        if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace vael::VaelBinaryLocator
