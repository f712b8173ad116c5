#pragma once
// Small manifests for the history tests, and a feed that hands them out like a vault would.

#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vael::historytest {

inline Date day(int n) { return Date{} + std::chrono::hours(24 * n); }

inline BackupFileRecord file(std::string path, std::int64_t size, std::string sha = "h",
                             std::vector<ChunkReference> chunks = {}) {
    return BackupFileRecord{.relativePath = std::move(path), .kind = BackupEntryKind::file, .sizeBytes = size,
                            .sha256 = std::move(sha), .chunks = std::move(chunks)};
}

inline BackupFileRecord folder(std::string path) {
    return BackupFileRecord{.relativePath = std::move(path), .kind = BackupEntryKind::directory};
}

inline BackupSnapshotManifest snapshot(std::string id, int dayNumber, std::vector<BackupFileRecord> files) {
    BackupSnapshotManifest m;
    m.id = std::move(id);
    m.createdAt = day(dayNumber);
    m.files = std::move(files);
    return m;
}

// Loads from a private copy on three threads, so the operations' folds run concurrently.
inline SnapshotManifestFeed feedOf(const std::vector<BackupSnapshotManifest>& manifests) {
    auto copy = std::make_shared<std::vector<BackupSnapshotManifest>>(manifests);
    SnapshotManifestFeed feed;
    for (std::size_t i = 0; i < manifests.size(); ++i) feed.snapshotIDs.push_back(std::to_string(i));
    feed.load = [copy](const std::string& id) -> std::optional<BackupSnapshotManifest> { return (*copy)[std::stoul(id)]; };
    feed.parallelism = 3;
    return feed;
}

}  // namespace vael::historytest
