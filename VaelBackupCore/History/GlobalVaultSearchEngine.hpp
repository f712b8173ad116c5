#pragma once
// Finds files by name or path across every snapshot of a plan, optionally only those no longer in
// the newest snapshot, with one hit per path describing its newest matching revision. Pure: reads
// only what it is given and never fails.

#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct GlobalVaultSearchHit {
    std::string relativePath;
    std::string fileName;
    std::string latestSnapshotID;  // newest snapshot in which the path matched
    Date latestSnapshotDate{};
    std::int64_t latestSizeBytes = 0;
    bool existsInLatestSnapshot = false;  // whether the newest snapshot of all holds the path as a file
    std::int64_t revisionCount = 0;       // distinct SHA-256 values of the matching records
    BackupFileRecord record;              // the record in `latestSnapshotID`

    const std::string& id() const { return relativePath; }
    bool operator==(const GlobalVaultSearchHit&) const = default;
};

namespace GlobalVaultSearchEngine {

inline constexpr std::size_t defaultLimit = 250;

// The query is trimmed and compared without case: with "*" or "?" it is a wildcard tried on the
// file name and then on the whole path, otherwise a substring of the path; empty matches every
// file. Deleted files come first, then newer hits; hits equal on both come by path.
std::vector<GlobalVaultSearchHit> search(std::string_view query, std::span<const BackupSnapshotManifest> manifests,
                                         bool deletedOnly, std::size_t limit);
// The same over a feed, opening each manifest once.
std::vector<GlobalVaultSearchHit> search(std::string_view query, const SnapshotManifestFeed& feed, bool deletedOnly,
                                         std::size_t limit);

}  // namespace GlobalVaultSearchEngine
}  // namespace vael
