#pragma once
// The one way to read what a vault holds sealed: its configuration with the unlocked key, a chunk
// checked against its id, and a manifest, whole or as the figures of the snapshot list. Callers
// name objects by their chunk or snapshot id; the identifiers they are sealed under stay inside.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vael {

// A vault's configuration and its unlocked key.
struct OpenedVault {
    RepositoryConfig config;
    // Never null; it holds no key for an unencrypted vault.
    std::shared_ptr<BackupVaultSessionKey> session;

    // The key objects are opened and sealed with: null for an unencrypted vault.
    const BackupVaultSessionKey* key() const { return config.encryptionEnabled ? session.get() : nullptr; }
    std::shared_ptr<const BackupVaultSessionKey> sharedKey() const {
        return config.encryptionEnabled ? session : nullptr;
    }
};

namespace VaultAccess {

// Reads the configuration and unlocks it. A passphrase that is absent or empty is none, and an
// encrypted vault then fails with passphraseRequired; any other is tried exactly as given, white
// space included (a key change installs passphrases as typed). An unencrypted vault needs none.
// Throws what the read or the unlock throws.
OpenedVault openVault(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase);
// The same for a configuration already read.
OpenedVault unlockVault(const RepositoryConfig& config, const std::optional<std::string>& passphrase);

// The plaintext of the chunk `chunkID` (any letter case), which must hash to its id. Whatever
// keeps the bytes from being read is the backend's error, unchanged (chunkMissing, ioFailed,
// cancelled); bytes that do not open or do not hash to the id are chunkCorrupted. So "could not
// read" and "wrong bytes" stay apart by the error's case.
Bytes openChunk(BackupRepositoryBackend& backend, const std::string& chunkID, const BackupVaultSessionKey* key);

// One manifest, read, opened and decoded; the read's, the opening's or the decoding's error.
BackupSnapshotManifest openManifest(BackupRepositoryBackend& backend, const std::string& snapshotID,
                                    const BackupVaultSessionKey* key);
// The figures of one manifest the snapshot list shows, without decoding its file records
// (SnapshotManifestCodec::openSummary).
BackupSnapshotManifest openManifestSummary(BackupRepositoryBackend& backend, const std::string& snapshotID,
                                           const BackupVaultSessionKey* key);

}  // namespace VaultAccess
}  // namespace vael
