#pragma once
// A small vault writer for the maintenance tests: seals chunks and manifests with the vault's
// own cryptography and stores them through any backend, as a backup run would.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vael::test {

// 2026-MM-DD hh:mm:ss UTC.
Date utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// A manifest with only what the selection reads.
BackupSnapshotManifest manifestAt(std::string id, Date createdAt, bool pinned = false);

class MaintenanceTestVault {
public:
    // Creates the vault's configuration on `backend`.
    MaintenanceTestVault(BackupRepositoryBackend& backend, bool encrypted);

    const BackupVaultSessionKey* key() const { return key_.get(); }
    const RepositoryConfig& config() const { return config_; }
    BackupRepositoryBackend& backend() { return backend_; }

    // The chunk id of `content`, sealed and stored.
    std::string putChunk(std::string_view content);
    // The sealed bytes a chunk of `content` is stored as.
    Bytes sealChunk(std::string_view content) const;
    // A manifest with one file per content, its chunks stored, sealed under "snapshot:" + id.
    BackupSnapshotManifest putSnapshot(const std::string& id, Date createdAt, const std::vector<std::string>& contents,
                                       bool pinned = false, const std::string& note = {});

private:
    BackupRepositoryBackend& backend_;
    bool encrypted_;
    RepositoryConfig config_;
    std::shared_ptr<BackupVaultSessionKey> key_;
};

std::string chunkIDOf(std::string_view content);

// What a restore needs of a vault: every manifest opens with the key and every chunk it names
// opens and hashes to its id. Returns the snapshot ids, newest first; throws at the first that
// does not restore.
std::vector<std::string> restorableSnapshots(BackupRepositoryBackend& backend, const BackupVaultSessionKey* key);

}  // namespace vael::test
