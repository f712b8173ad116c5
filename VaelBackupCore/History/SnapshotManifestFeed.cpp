#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"

#include "VaelBackupCore/Repository/VaultAccess.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

namespace vael {

SnapshotManifestFeed sealedManifestFeed(BackupRepositoryBackend& backend,
                                        std::shared_ptr<const BackupVaultSessionKey> sessionKey,
                                        std::vector<std::string> snapshotIDs, int parallelism) {
    SnapshotManifestFeed feed;
    feed.snapshotIDs = std::move(snapshotIDs);
    feed.parallelism = parallelism;
    feed.load = [&backend, sessionKey = std::move(sessionKey)](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        return VaultAccess::openManifest(backend, id, sessionKey.get());
    };
    return feed;
}

void forEachManifest(const SnapshotManifestFeed& feed,
                     const std::function<void(std::size_t, const BackupSnapshotManifest&)>& visit) {
    const std::size_t count = feed.snapshotIDs.size();
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstFailure;
    std::mutex failureMutex;

    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1);
            if (index >= count) return;
            try {
                // The manifest lives only for this visit: the callers keep compact records.
                std::optional<BackupSnapshotManifest> manifest = feed.load(feed.snapshotIDs[index]);
                if (manifest) visit(index, *manifest);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!firstFailure) firstFailure = std::current_exception();
                failed = true;
            }
        }
    };

    const std::size_t threads =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::clamp(feed.parallelism, 1, 64)));
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace vael
