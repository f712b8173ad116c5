#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"

#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Json.hpp"

namespace vael::SnapshotManifestCodec {

BackupSnapshotManifest open(ByteView sealedData, const std::string& snapshotID, const BackupVaultSessionKey* sessionKey) {
    const Bytes plain =
        BackupVaultCrypto::openObject(sealedData, RepositoryLayout::snapshotObjectID(snapshotID), sessionKey);
    return BackupSnapshotManifest::fromJson(
        json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size())));
}

BackupSnapshotManifest read(BackupRepositoryBackend& backend, const std::string& snapshotID,
                            const BackupVaultSessionKey* sessionKey) {
    return open(backend.readSnapshot(snapshotID), snapshotID, sessionKey);
}

Bytes seal(const BackupSnapshotManifest& manifest, const std::string& snapshotID, const BackupVaultSessionKey* sessionKey) {
    const std::string text = json::encodeCompact(manifest.toJson());
    const bool encrypt = manifest.encryptionEnabled;
    return BackupVaultCrypto::sealObject(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                         RepositoryLayout::snapshotObjectID(snapshotID), BackupCompressionKind::lzfse, "",
                                         encrypt ? sessionKey : nullptr, encrypt);
}

}  // namespace vael::SnapshotManifestCodec
