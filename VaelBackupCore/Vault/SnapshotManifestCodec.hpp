#pragma once
// Opening and sealing snapshot manifests: a manifest is opened under "snapshot:" + its id with the
// vault key (none for an unencrypted vault) and holds JSON with ISO-8601 dates. Every manifest
// read of the library goes through here (VaultAccess reads them from a vault).

#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"

#include <string>

namespace vael::SnapshotManifestCodec {

// Fails with the error of opening (chunkCorrupted, passphraseRequired) or of decoding unchanged.
// Plain text is read by SnapshotManifestReader, anything else by the JSON library.
BackupSnapshotManifest open(ByteView sealedData, const std::string& snapshotID, const BackupVaultSessionKey* sessionKey);
// The figures of a manifest the snapshot list shows (SnapshotManifestReader::readSummary, then
// readManifestSummary), opened like `open`; a text neither quick reading takes is decoded in full,
// which then fails or succeeds as `open`.
BackupSnapshotManifest openSummary(ByteView sealedData, const std::string& snapshotID,
                                   const BackupVaultSessionKey* sessionKey);
// The manifest's compact JSON, byte for byte what json::encodeCompact(manifest.toJson()) gives,
// written directly without building a JSON tree (the manifest of a large run is encoded on every
// backup, so the tree's allocations showed up in whole-run timings).
std::string encode(const BackupSnapshotManifest& manifest);
// LZFSE, no file extension, encrypted exactly when the manifest says its vault is, under the id
// it is stored as.
Bytes seal(const BackupSnapshotManifest& manifest, const std::string& snapshotID, const BackupVaultSessionKey* sessionKey);

}  // namespace vael::SnapshotManifestCodec
