#pragma once
// The vault's cryptography: the key envelope in the configuration (the master key wrapped under
// the passphrase and under the recovery secret), the recovery-key text, and the sealed-object
// format every chunk and manifest is stored in.
//
// Sealed object: "VBU1", flags (bit 0 encrypted, bits 1-2 wire algorithm), three reserved zero
// bytes, the plain length as big-endian uint64, then the payload, or for an encrypted object
// nonce (12) + AES-256-GCM ciphertext + tag (16) with the 16 header bytes followed by the object
// identifier as additional authenticated data.

#include "VaelBackupCore/Vault/BackupCompressionCodec.hpp"
#include "VaelBackupCore/Vault/BackupCompressionKind.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vael::BackupVaultCrypto {

inline constexpr std::int64_t defaultPBKDF2Iterations = 210000;
inline constexpr std::int64_t minimumPBKDF2Iterations = 10000;
// A configuration asking for more is refused with ioFailed instead of stalling an unlock for hours.
inline constexpr std::int64_t maximumPBKDF2Iterations = 10'000'000;
inline constexpr std::array<std::uint8_t, 4> magic{'V', 'B', 'U', '1'};
inline constexpr std::size_t headerSize = 16;
// Header, nonce and tag: no sealed object is longer than its plaintext plus this, because a
// payload is compressed only when that makes it smaller.
inline constexpr std::size_t maximumSealingOverhead = headerSize + 12 + 16;

// Largest plaintext an opened object may decode to: chunks never exceed the chunker's largest
// size; manifests have no fixed size, so they get a generous fixed ceiling.
inline constexpr std::int64_t chunkPlainCeiling = FastCDCChunker::maximumAllowedSize;
inline constexpr std::int64_t objectPlainCeiling = std::int64_t{2} << 30;
// What sealing adds at most to a plaintext: the header, and for an encrypted object the nonce and
// the tag. Compression is kept only when it makes the payload smaller.
inline constexpr std::int64_t sealedOverhead = std::int64_t(headerSize) + 12 + 16;
// The largest sealed object a plaintext of `plainBytes` bytes can become.
inline constexpr std::int64_t sealedSizeCeiling(std::int64_t plainBytes) { return plainBytes + sealedOverhead; }

struct InitializedVaultSecrets {
    RepositoryConfig config{};
    std::shared_ptr<BackupVaultSessionKey> sessionKey{};
    std::string recoveryKeyDisplay{};  // empty for an unencrypted vault
};

struct RewrappedVault {
    RepositoryConfig updatedConfig{};
    std::shared_ptr<BackupVaultSessionKey> sessionKey{};
};

// Creates the configuration and key of a new vault. Encrypted without a passphrase:
// BackupError::passphraseRequired.
InitializedVaultSecrets initializeRepository(bool encryptionEnabled, std::optional<std::string_view> passphrase,
                                             std::int64_t iterations, const Clock& clock = Clock::system());

std::shared_ptr<BackupVaultSessionKey> unlock(const RepositoryConfig& config, std::string_view passphrase);
std::shared_ptr<BackupVaultSessionKey> unlockWithRecoveryKey(const RepositoryConfig& config,
                                                             std::string_view recoveryKey);

// Both re-wrap the same master key under a new salt; the caller writes `updatedConfig` back.
RewrappedVault rotatePassphrase(const RepositoryConfig& config, std::string_view currentPassphrase,
                                std::string_view newPassphrase);
RewrappedVault resetPassphraseWithRecoveryKey(const RepositoryConfig& config, std::string_view recoveryKey,
                                              std::string_view newPassphrase);

// "VAEL" and the upper-case hex digits in groups of four, joined by "-".
std::string formatRecoveryKey(ByteView secret);
// Accepts any case, with or without "VAEL", dashes and spaces, and blanks of any kind (Unicode
// white space) at its ends; nullopt unless 64 hex digits remain.
std::optional<Bytes> parseRecoveryKey(std::string_view text);

// The identifier a chunk or manifest is sealed under, bound into its authentication tag, so an
// object stored under another name does not open.
inline constexpr std::string_view chunkObjectPrefix = "chunk:";
inline constexpr std::string_view snapshotObjectPrefix = "snapshot:";
std::string chunkObjectID(std::string_view chunkID);        // "chunk:<id>"
std::string snapshotObjectID(std::string_view snapshotID);  // "snapshot:<id>"

// `sessionKey` may be null for an unencrypted vault; `encrypt` must be set exactly when the vault
// is encrypted.
Bytes sealObject(ByteView plaintext, std::string_view objectID, BackupCompressionKind compression,
                 std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt);
// The same into `sealed`, whose contents are replaced and whose allocation is reused.
void sealObjectInto(Bytes& sealed, ByteView plaintext, std::string_view objectID, BackupCompressionKind compression,
                    std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt);

// Opens an object sealed under `objectID`. A key that holds a master key means the vault is
// encrypted, and an object stored without encryption is then refused as chunkCorrupted: a
// substituted plaintext object must never pass for vault content.
Bytes openObject(ByteView sealedData, std::string_view objectID, const BackupVaultSessionKey* sessionKey);
// The same, the plaintext in a buffer that was not cleared first (a manifest's, read at once).
BackupCompressionCodec::UnclearedBytes openObjectUncleared(ByteView sealedData, std::string_view objectID,
                                                           const BackupVaultSessionKey* sessionKey);

// Whether `sealedData` has the form sealObject gives an object, as far as that can be told without
// opening it: the magic, a known wire algorithm, encryption flagged exactly when `encrypted`, and
// a payload (inside the nonce and tag of an encrypted object) as long as the plain length the
// header records when stored raw, shorter but not empty when compressed. An encrypted object that
// opens has this form, its header being authenticated; damage inside its payload is not seen.
bool hasSealedForm(ByteView sealedData, bool encrypted);

// A chunk sealed under its id (64 lower-case hexadecimal digits, as the chunker names it).
Bytes sealChunk(ByteView plaintext, std::string_view chunkID, BackupCompressionKind compression,
                std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt);
void sealChunkInto(Bytes& sealed, ByteView plaintext, std::string_view chunkID, BackupCompressionKind compression,
                   std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt);
// The plaintext of a sealed chunk, which must hash to `chunkID` (any letter case). Fails with the
// opening's error, or chunkCorrupted(chunkID) when the content is other than the id promises.
Bytes openChunk(ByteView sealedData, std::string_view chunkID, const BackupVaultSessionKey* sessionKey);

}  // namespace vael::BackupVaultCrypto
