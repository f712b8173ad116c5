// Ignore files are the user's own text, and the paths a scan tests are whatever names the file
// system holds. Any bytes must give patterns and decisions without a crash, and the promises of
// the ignore syntax and the wildcard test must hold.
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Engine/IgnoreFiles.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vael::BackupExclusionMatcher;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the path to test, the rest the ignore file.
    const auto newline = input.find('\n');
    const std::string_view path = input.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    std::vector<std::string> patterns;
    if (vael::text::isValidUtf8(body)) {
        patterns = vael::MacOSMetadataHelper::ignorePatternsFromText(body, "");
        for (const auto& p : patterns)
            if (p.empty() || p.front() == '/' || p.back() == '/') std::abort();
        for (const auto& p : vael::MacOSMetadataHelper::ignorePatternsFromText(body, "a/b"))
            if (!p.starts_with("a/b/") || p.size() == 4) std::abort();
    } else {
        patterns = {std::string(body)};
    }

    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    (void)BackupExclusionMatcher(patterns).isExcluded(path, name);

    // A "*" of the text meets a "*" of the pattern as a literal first (the kept quirk), so only
    // texts without one are sure to match "*".
    if (path.find('*') == std::string_view::npos && !BackupExclusionMatcher::wildcardMatch("*", path)) std::abort();
    if (path.find_first_of("*?") == std::string_view::npos && !BackupExclusionMatcher::wildcardMatch(path, path))
        std::abort();
    return 0;
}
