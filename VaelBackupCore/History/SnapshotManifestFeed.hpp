#pragma once
// The manifests of one plan as the history operations take them when they are not already in
// memory: the snapshot ids in the caller's order and a loader that opens one of them. Each
// operation opens every manifest once, on several threads, boils it down to the little it needs
// and lets it go, so a large vault never has all its manifests decoded at the same time.

#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class BackupRepositoryBackend;
class BackupVaultSessionKey;

struct SnapshotManifestFeed {
    // The order is the input order of the operations (ties between equal dates keep it).
    std::vector<std::string> snapshotIDs;
    // Called from up to `parallelism` threads at once. nullopt passes the snapshot over; an
    // exception stops the operation and reaches its caller.
    std::function<std::optional<BackupSnapshotManifest>(const std::string& snapshotID)> load;
    int parallelism = 4;
    // How the operations that keep the first of something met in input order (the analyzer's
    // stored size of a chunk) order the manifests: false, by position in `snapshotIDs`; true, by
    // date, newest first, equal dates by position. The second is the snapshot list's order when
    // `snapshotIDs` is in the vault's listing order, so a feed made while the list is still being
    // made gives what a feed over the finished list gives.
    bool newestFirstByDate = false;
};

// One thread per core, for feeds whose loads are mostly decoding.
int manifestDecodeParallelism();

// A feed over the sealed manifests of a vault, opened with `sessionKey` (null for an unencrypted
// vault). The backend must outlive the feed. Reading or opening failures are thrown.
SnapshotManifestFeed sealedManifestFeed(BackupRepositoryBackend& backend,
                                        std::shared_ptr<const BackupVaultSessionKey> sessionKey,
                                        std::vector<std::string> snapshotIDs, int parallelism = 4);

// Loads every manifest of the feed once and calls `visit` with its position in `snapshotIDs`,
// from up to `parallelism` threads at once, in no fixed order. The first failure (of a load or a
// visit) stops the remaining work and is rethrown once every thread has finished.
void forEachManifest(const SnapshotManifestFeed& feed,
                     const std::function<void(std::size_t index, const BackupSnapshotManifest& manifest)>& visit);

}  // namespace vael
