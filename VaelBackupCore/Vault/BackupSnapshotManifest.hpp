#pragma once
// One snapshot of a plan: what the run found and every entry it recorded. Stored sealed under
// "snapshot:" + id; only `isPinned` and `note` change after the run that wrote it.

#include "VaelBackupCore/Vault/BackupCompressionKind.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael {

struct BackupSnapshotManifest {
    std::string id{};
    Uuid planID{};
    std::string planName{};
    Date createdAt{};
    std::string hostName = currentHostName();
    std::string macOSVersion{};
    std::optional<std::string> parentSnapshotID{};
    std::vector<std::string> sourcePaths{};
    std::vector<std::string> sourceRootNames{};
    bool encryptionEnabled = false;
    BackupCompressionKind compression = BackupCompressionKind::lzfse;
    std::int64_t totalFileCount = 0;
    std::int64_t totalDirectoryCount = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t newChunksCount = 0;
    std::int64_t reusedChunksCount = 0;
    std::int64_t newlyStoredBytes = 0;
    double durationSeconds = 0;
    std::vector<std::string> warnings{};
    std::optional<std::string> apfsSnapshotName{};
    bool isPinned = false;
    std::string note{};
    std::vector<BackupFileRecord> files{};  // by relativePath, NFC scalar order

    // Stored bytes of the distinct chunks referenced, each counted with its first reference's size.
    std::int64_t totalStoredUniqueBytes() const;
    std::int64_t totalUniqueChunks() const;
    // Share of the logical bytes not needing storage, 0 to 100.
    double dedupSavingsPercent() const;

    // The computer's name as the system reports it (the pretty host name when one is set).
    static std::string currentHostName();

    // "id", "planID", "planName" and "createdAt" are required; the rest take their defaults.
    static BackupSnapshotManifest fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    bool operator==(const BackupSnapshotManifest&) const = default;
};

}  // namespace vael
