/*
 * Builds feeds that open sealed manifests on demand and runs a visitor over a feed with a group of
 * threads. The loader made by sealedManifestFeed is what forEachManifest calls in each task,
 * passing the decoded manifest straight to the visitor.
 */
#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"

#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "Platform/Processors.hpp"

#include <algorithm>
#include <string_view>
#include <thread>

namespace vael {

int manifestDecodeParallelism() {
    return static_cast<int>(std::clamp(platform::usableProcessors(), 1u, 16u));
}

SnapshotManifestFeed sealedManifestFeed(BackupRepositoryBackend& backend,
                                        std::shared_ptr<const BackupVaultSessionKey> sessionKey,
                                        std::vector<std::string> snapshotIDs, int parallelism) {
    SnapshotManifestFeed feed;
    feed.snapshotIDs = std::move(snapshotIDs);
    feed.parallelism = parallelism;
    // The loader shares ownership of the key but holds the backend only by reference.
    feed.load = [&backend, sessionKey = std::move(sessionKey)](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        return VaultAccess::openManifest(backend, id, sessionKey.get());
    };
    return feed;
}

void forEachManifest(const SnapshotManifestFeed& feed,
                     const std::function<void(std::size_t, const BackupSnapshotManifest&)>& visit) {
    const std::size_t count = feed.snapshotIDs.size();
    if (count == 0) return;
    // Clamped before the cast, so a negative parallelism becomes 1; three manifests with a
    // parallelism of 8 use three threads.
    const std::size_t threads =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::clamp(feed.parallelism, 1, 64)));
    // The first failure stops the group: manifests not yet loaded are never loaded.
    TaskGroup group(threads, threads);
    for (std::size_t index = 0; index < count; ++index) {
        // The index is captured by value because the loop moves on before the task runs.
        const bool queued = group.submit([&, index](std::stop_token) {
            // The manifest lives only for this visit: the callers keep compact records.
            std::optional<BackupSnapshotManifest> manifest = feed.load(feed.snapshotIDs[index]);
            if (manifest) visit(index, *manifest);
        });
        if (!queued) break;
    }
    // Tasks refer to the feed and the visitor, so this must finish before returning.
    group.wait();
}

}  // namespace vael
