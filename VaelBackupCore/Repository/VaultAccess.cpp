/*
 * Pairs each backend read with the step that turns the stored bytes into something usable. Nothing
 * is caught here, so an error from either step reaches the caller unchanged. Keys are borrowed raw
 * pointers, and a null one is passed on as it is.
 */
#include "VaelBackupCore/Repository/VaultAccess.hpp"

#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"

namespace vael::VaultAccess {

OpenedVault openVault(BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase) {
    return unlockVault(backend.readConfig(), passphrase);
}

OpenedVault unlockVault(const RepositoryConfig& config, const std::optional<std::string>& passphrase) {
    // An absent passphrase becomes an empty one here, so the unlock cannot tell the two apart. The
    // result holds its own copy of the configuration.
    return {config, BackupVaultCrypto::unlock(config, passphrase.value_or(""))};
}

Bytes openChunk(BackupRepositoryBackend& backend, const std::string& chunkID, const BackupVaultSessionKey* key) {
    return BackupVaultCrypto::openChunk(backend.readChunk(chunkID), chunkID, key);
}

BackupSnapshotManifest openManifest(BackupRepositoryBackend& backend, const std::string& snapshotID,
                                    const BackupVaultSessionKey* key) {
    return SnapshotManifestCodec::open(backend.readSnapshot(snapshotID), snapshotID, key);
}

BackupSnapshotManifest openManifestSummary(BackupRepositoryBackend& backend, const std::string& snapshotID,
                                           const BackupVaultSessionKey* key) {
    return SnapshotManifestCodec::openSummary(backend.readSnapshot(snapshotID), snapshotID, key);
}

}  // namespace vael::VaultAccess
