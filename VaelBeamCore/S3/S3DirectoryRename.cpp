#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"

#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"

namespace vael {

namespace {

// How far below the renamed folder files are looked for.
constexpr std::int64_t kRenameMaxDepth = 12;

// The walk leaves out what lies deeper than its limit, and moving only what it found would
// split the folder between its old and its new name. One flat listing of every key below the
// prefix finds such files before anything is moved.
void refuseFilesBelowTheWalk(const std::vector<BeamFileEntry>& everyFileBelow) {
    for (const auto& file : everyFileBelow) {
        // A flat listing names each file by its key below the prefix ("a/b/c.txt").
        std::int64_t levels = 0;
        std::size_t end = 0;
        for (std::size_t i = 0; i < file.name.size(); ++i) {
            if (file.name[i] != '/') continue;
            if (++levels > kRenameMaxDepth) {
                end = i;
                break;
            }
        }
        if (levels > kRenameMaxDepth) throw WalkDepthExceededError(file.name.substr(0, end), kRenameMaxDepth);
    }
}

}  // namespace

void S3R2StorageProvider::renameDirectory(const std::string& from, const std::string& to,
                                          std::stop_token stop) const {
    const std::string fromPrefix = normalizePrefix(from);
    const std::string toPrefix = normalizePrefix(to);
    if (fromPrefix.empty() || toPrefix.empty() || fromPrefix == toPrefix) return;

    refuseFilesBelowTheWalk(listPages(fromPrefix, false, stop));
    const auto files = RecursiveDirectoryWalker::collectFiles(from, *this, {}, kRenameMaxDepth, stop);
    if (files.empty()) {
        createDirectory(to, stop);
        try {
            deleteItem(from, true, stop);
        } catch (...) {
            // A missing source marker is no reason to fail a rename that already happened.
        }
        return;
    }
    for (const auto& node : files) {
        const std::string sourceKey = normalizeObjectKey(node.entry.path);
        copySingleObject(sourceKey, toPrefix + node.relativePath, stop);
        deleteItem("/" + sourceKey, false, stop);
    }
    try {
        deleteItem(from, true, stop);
    } catch (...) {
        // As above: the marker may never have existed.
    }
}

}  // namespace vael
