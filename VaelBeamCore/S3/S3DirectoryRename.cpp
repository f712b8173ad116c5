#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"

#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"

namespace vael {

namespace {
// How far below the renamed folder files are looked for. The walker fails on anything deeper,
// so a rename never reports success while leaving files behind.
constexpr std::int64_t kRenameMaxDepth = 12;
}  // namespace

void S3R2StorageProvider::renameDirectory(const std::string& from, const std::string& to,
                                          std::stop_token stop) const {
    const std::string fromPrefix = normalizePrefix(from);
    const std::string toPrefix = normalizePrefix(to);
    if (fromPrefix.empty() || toPrefix.empty() || fromPrefix == toPrefix) return;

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
