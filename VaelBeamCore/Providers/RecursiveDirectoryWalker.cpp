/*
 * Turns a provider's folder tree into one flat, sorted list of files, and works out which folders
 * a list of file paths needs. A single Walk carries the provider, exclusions, depth limit and stop
 * token through the recursion and gathers the files of all levels in one vector. Sorting waits
 * until the whole tree has been read. An exception from any level unwinds the whole walk, and the
 * partial list goes with it.
 */
#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"

#include "VaelBeamCore/Providers/BeamExclusionMatcher.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace vael {
namespace {

std::string depthSentence(std::string_view path, std::int64_t maxDepth) {
    return fmt::format("The folder '{}' lies deeper than the limit of {} folder levels, so the listing would be "
                       "incomplete.",
                       path, maxDepth);
}

struct Walk {
    const BeamStorageProvider& provider;
    const BeamExclusionMatcher& exclusions;
    std::int64_t maxDepth;
    std::stop_token stop;
    std::vector<RelativeFileNode> files;

    // Exclusions are tested before descending, so an excluded folder costs no listing of its own.
    // The depth test comes before the listing for the same reason.
    void folder(const std::string& currentPath, const std::string& relativePrefix, std::int64_t depth) {
        if (stop.stop_requested()) throw BeamError::cancelled();
        // Folders below the limit cost nothing and their files are left out.
        if (depth > maxDepth) return;
        for (const auto& entry : provider.listDirectory(currentPath, stop)) {
            if (exclusions.excludes(entry.name)) continue;
            // The empty prefix of the root is a case of its own, so that "c.txt" does not become
            // "/c.txt"; with the prefix "a/b" the result is "a/b/c.txt".
            std::string relativePath = relativePrefix.empty() ? entry.name : relativePrefix + "/" + entry.name;
            if (entry.isDirectory) {
                folder(entry.path, relativePath, depth + 1);
            } else {
                files.push_back(RelativeFileNode{std::move(relativePath), entry});
            }
        }
    }
};

std::size_t slashCount(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '/')); }

}  // namespace

std::optional<std::string> RelativeFileNode::parentRelativeDirectory() const {
    const auto slash = relativePath.rfind('/');
    // "a/b/c.txt" gives "a/b". A path whose only slash is its first character gives nullopt, not
    // an empty folder name.
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    return relativePath.substr(0, slash);
}

WalkDepthExceededError::WalkDepthExceededError(std::string folderPath, std::int64_t maxDepth)
    : std::runtime_error(depthSentence(folderPath, maxDepth)), folderPath_(std::move(folderPath)), maxDepth_(maxDepth) {}

std::string WalkDepthExceededError::errorDescription(std::optional<VaelLanguage> language) const {
    const std::string tr = fmt::format("'{}' klasörü {} klasör düzeyi sınırından daha derinde olduğu için liste eksik "
                                       "kalırdı.",
                                       folderPath_, maxDepth_);
    return vaelText(what(), tr, std::nullopt, language);
}

namespace RecursiveDirectoryWalker {

std::vector<RelativeFileNode> collectFiles(const std::string& root, const BeamStorageProvider& provider,
                                           const std::vector<std::string>& excludedPatterns, std::int64_t maxDepth,
                                           std::stop_token stop) {
    const BeamExclusionMatcher exclusions(excludedPatterns);
    Walk walk{provider, exclusions, maxDepth, std::move(stop), {}};
    walk.folder(root, "", 0);
    const BeamNameOrder order;
    std::stable_sort(walk.files.begin(), walk.files.end(), [&](const RelativeFileNode& a, const RelativeFileNode& b) {
        return order.compare(a.relativePath, b.relativePath) < 0;
    });
    // A member of a local variable is not moved implicitly on return; without the move the whole
    // list would be copied.
    return std::move(walk.files);
}

std::vector<std::string> requiredParentDirectories(const std::vector<std::string>& relativeFilePaths) {
    std::set<std::string> folders;
    for (const auto& path : relativeFilePaths) {
        std::vector<std::string_view> pieces;
        std::string_view rest(path);
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const auto piece = rest.substr(0, slash);
            if (!piece.empty()) pieces.push_back(piece);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        std::string prefix;
        // The last piece is the file's own name and is left out: "a//b/c.txt" gives "a" and "a/b".
        // Writing i + 1 < size() also keeps an empty path from wrapping the unsigned size below
        // zero.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            if (i > 0) prefix += '/';
            prefix += pieces[i];
            folders.insert(prefix);
        }
    }
    std::vector<std::string> ordered(folders.begin(), folders.end());
    // The set has already put the names in byte order; the stable sort keeps that order among
    // folders of equal depth, as in "a", "b", "a/x".
    std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        return slashCount(a) < slashCount(b);
    });
    return ordered;
}

}  // namespace RecursiveDirectoryWalker
}  // namespace vael
