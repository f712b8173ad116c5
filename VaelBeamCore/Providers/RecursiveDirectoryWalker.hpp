#pragma once
// Lists every file below a folder of any storage provider, folder by folder, depth first.

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

// One file found by a walk, with its path below the walk's root ("a/b/c.txt": no leading or
// trailing "/") and its entry as the provider listed it.
struct RelativeFileNode {
    std::string relativePath;
    BeamFileEntry entry;

    // The part of relativePath before its last "/"; nullopt for a file in the root.
    std::optional<std::string> parentRelativeDirectory() const;

    bool operator==(const RelativeFileNode&) const = default;
};

// A folder lies below the depth a caller walked to. The walk itself leaves such folders out;
// a caller that acts on its list as the whole tree (renaming a folder object by object) throws
// this rather than leave files behind.
class WalkDepthExceededError : public std::runtime_error {
public:
    WalkDepthExceededError(std::string folderPath, std::int64_t maxDepth);

    const std::string& folderPath() const { return folderPath_; }
    std::int64_t maxDepth() const { return maxDepth_; }
    std::string errorDescription(std::optional<VaelLanguage> language = std::nullopt) const;

private:
    std::string folderPath_;
    std::int64_t maxDepth_;
};

namespace RecursiveDirectoryWalker {

// Every file below `root`, sorted by relative path in the listing's name order. The root is at
// depth 0: a maximum depth of 0 takes the root's own files, a negative one lists nothing and
// returns nothing; folders deeper than `maxDepth` are not listed and their files are silently
// left out. An entry whose name matches an exclusion pattern is skipped (a folder with
// everything below it). Patterns are trimmed; "*.ext" matches names ending in ".ext", any other
// pattern a whole name, both without regard to case; an empty pattern matches nothing.
//
// Throws the provider's error of any failed listing and BeamError::cancelled when `stop` is
// requested (checked before each listing). Nothing collected is returned on failure.
std::vector<RelativeFileNode> collectFiles(const std::string& root, const BeamStorageProvider& provider,
                                           const std::vector<std::string>& excludedPatterns, std::int64_t maxDepth,
                                           std::stop_token stop = {});

// Every folder that must exist before the given relative files can be written, parents before
// their children: fewer "/" first, then by plain byte order. Empty path pieces are dropped.
std::vector<std::string> requiredParentDirectories(const std::vector<std::string>& relativeFilePaths);

}  // namespace RecursiveDirectoryWalker
}  // namespace vael

template <>
struct std::hash<vael::RelativeFileNode> {
    std::size_t operator()(const vael::RelativeFileNode& n) const noexcept {
        return std::hash<std::string>{}(n.relativePath) * 31 + std::hash<vael::BeamFileEntry>{}(n.entry);
    }
};
