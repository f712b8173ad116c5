#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include "VaelKit/Core/Base64.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupCompressionCodec.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "Platform/Processors.hpp"

#include <fmt/format.h>
#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace vael::BackupVaultCrypto {

namespace {

constexpr std::size_t keyLength = 32;
constexpr std::size_t nonceLength = 12;
constexpr std::size_t tagLength = 16;
constexpr std::size_t boxOverhead = nonceLength + tagLength;
static_assert(headerSize + boxOverhead == maximumSealingOverhead);

using Codec = BackupCompressionCodec::WireAlgorithm;

// Wipes a buffer of key material on every way out of a scope.
class WipedBytes {
public:
    explicit WipedBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    Bytes& get() { return bytes_; }

private:
    Bytes bytes_;
};

Bytes randomBytes(std::size_t count) {
    Bytes out(count, 0);
    const int status = RAND_bytes(out.data(), int(count));
    if (status != 1) throw BackupError::ioFailed(fmt::format("SecRandomCopyBytes failed ({})", status));
    return out;
}

// --- AES-256-GCM in the combined form nonce | ciphertext | tag ---

const EVP_CIPHER* aes256gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) throw BackupError::ioFailed("AES-256-GCM is not available");
    return cipher;
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Writes nonce | ciphertext | tag to `out`, which has room for them. Returns false when the
// library fails.
bool gcmSealTo(const std::uint8_t* key, ByteView plaintext, ByteView aad, std::uint8_t* out) {
    // The library's lengths are ints; larger buffers are refused rather than truncated.
    if (plaintext.size() > std::size_t(INT32_MAX) || aad.size() > std::size_t(INT32_MAX)) return false;
    std::uint8_t* nonce = out;
    std::uint8_t* body = nonce + nonceLength;
    if (RAND_bytes(nonce, int(nonceLength)) != 1) return false;

    CipherContext c;
    int length = 0;
    bool ok = c.ctx && EVP_EncryptInit_ex2(c.ctx, aes256gcm(), key, nonce, nullptr) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &length, aad.data(), int(aad.size())) == 1 &&
              EVP_EncryptUpdate(c.ctx, body, &length, plaintext.data(), int(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, body + length, &length) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(tagLength), body + plaintext.size()) == 1;
    return ok;
}

// Appends nonce | ciphertext | tag to `out`. Returns false when the library fails.
bool gcmSeal(const std::uint8_t* key, ByteView plaintext, ByteView aad, Bytes& out) {
    const std::size_t start = out.size();
    out.resize(start + nonceLength + plaintext.size() + tagLength);
    const bool ok = gcmSealTo(key, plaintext, aad, out.data() + start);
    if (!ok) out.resize(start);
    return ok;
}

// Opens nonce | ciphertext | tag; nullopt on a short box or any authentication failure.
std::optional<Bytes> gcmOpen(const std::uint8_t* key, ByteView box, ByteView aad) {
    if (box.size() < boxOverhead || box.size() > std::size_t(INT32_MAX) || aad.size() > std::size_t(INT32_MAX))
        return std::nullopt;
    const std::uint8_t* nonce = box.data();
    ByteView ciphertext = box.subspan(nonceLength, box.size() - boxOverhead);
    Bytes tag(box.end() - tagLength, box.end());

    CipherContext c;
    Bytes plain(ciphertext.size());
    int length = 0;
    const bool ok = c.ctx && EVP_DecryptInit_ex2(c.ctx, aes256gcm(), key, nonce, nullptr) == 1 &&
                    EVP_DecryptUpdate(c.ctx, nullptr, &length, aad.data(), int(aad.size())) == 1 &&
                    EVP_DecryptUpdate(c.ctx, plain.data(), &length, ciphertext.data(), int(ciphertext.size())) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(tagLength), tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(c.ctx, plain.data() + length, &length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

// --- Key envelope ---

std::string masterContext(const Uuid& id) { return "master:" + id.string(); }
std::string recoveryContext(const Uuid& id) { return "recovery:" + id.string(); }

SymmetricKey derivePBKDF2Key(std::string_view passphrase, ByteView salt, std::int64_t iterations) {
    const std::int64_t rounds = std::max(iterations, minimumPBKDF2Iterations);
    if (rounds > maximumPBKDF2Iterations)
        throw BackupError::ioFailed(fmt::format("PBKDF2 iteration count {} exceeds the supported maximum of {}",
                                                iterations, maximumPBKDF2Iterations));
    WipedBytes derived(Bytes(keyLength, 0));
    // Nettle's PBKDF2 hashes the HMAC key's pads once and then only the blocks of each round; the
    // same derivation through OpenSSL's EVP layer takes over twice as long, and every program that
    // opens a vault waits for it before anything else.
    pbkdf2_hmac_sha256(passphrase.size(), reinterpret_cast<const std::uint8_t*>(passphrase.data()),
                       unsigned(rounds), salt.size(), salt.data(), keyLength, derived.get().data());
    return SymmetricKey(derived.get());
}

Bytes wrapKey(ByteView keyBytes, const SymmetricKey& wrappingKey, std::string_view context) {
    Bytes box;
    if (!gcmSeal(wrappingKey.data(), keyBytes, toBytes(context), box)) throw BackupError::ioFailed("Key wrapping failed");
    return box;
}

Bytes unwrapKey(ByteView box, const SymmetricKey& wrappingKey, std::string_view context) {
    auto key = gcmOpen(wrappingKey.data(), box, toBytes(context));
    if (!key) throw BackupError::invalidPassphraseOrCorruptKey();
    return std::move(*key);
}

std::optional<Bytes> decodedField(const std::optional<std::string>& field) {
    return field ? base64DecodeStrict(*field) : std::nullopt;
}

RewrappedVault rewrapMasterKey(const RepositoryConfig& config, std::shared_ptr<BackupVaultSessionKey> sessionKey,
                               std::string_view newPassphrase) {
    const SymmetricKey master = sessionKey->symmetricKey();
    const Bytes salt = randomBytes(keyLength);
    const SymmetricKey passphraseKey = derivePBKDF2Key(newPassphrase, salt, config.kdfIterations);
    const Bytes wrapped = wrapKey(ByteView(master.data(), keyLength), passphraseKey, masterContext(config.repositoryID));

    RepositoryConfig updated = config;
    updated.encryptionEnabled = true;
    updated.kdfSaltBase64 = base64Encode(salt);
    updated.wrappedMasterKeyBase64 = base64Encode(wrapped);
    return RewrappedVault{std::move(updated), std::move(sessionKey)};
}

// --- Sealed objects ---

std::array<std::uint8_t, headerSize> makeHeader(bool encrypt, Codec algorithm, std::uint64_t plainLength) {
    std::array<std::uint8_t, headerSize> header{};
    std::copy(magic.begin(), magic.end(), header.begin());
    header[4] = std::uint8_t((encrypt ? 1 : 0) + 2 * std::uint8_t(algorithm));
    for (int i = 0; i < 8; ++i) header[8 + i] = std::uint8_t(plainLength >> (56 - 8 * i));
    return header;
}

// The plain length a sealed object's header (at least headerSize bytes) records.
std::uint64_t recordedPlainLength(ByteView sealedData) {
    std::uint64_t plainLength = 0;
    for (int i = 0; i < 8; ++i) plainLength = (plainLength << 8) | sealedData[8 + i];
    return plainLength;
}

Bytes additionalData(ByteView header, std::string_view objectID) {
    Bytes aad(header.size() + objectID.size());
    std::memcpy(aad.data(), header.data(), header.size());
    if (!objectID.empty()) std::memcpy(aad.data() + header.size(), objectID.data(), objectID.size());
    return aad;
}

}  // namespace

InitializedVaultSecrets initializeRepository(bool encryptionEnabled, std::optional<std::string_view> passphrase,
                                             std::int64_t iterations, const Clock& clock) {
    RepositoryConfig config;
    config.formatVersion = 1;
    config.repositoryID = Uuid::random();
    config.createdAt = clock.nowSeconds();
    config.kdfIterations = defaultPBKDF2Iterations;

    if (!encryptionEnabled) {
        auto key = std::make_shared<BackupVaultSessionKey>(Bytes{}, config.repositoryID);
        return InitializedVaultSecrets{std::move(config), std::move(key), std::string()};
    }
    if (!passphrase || passphrase->empty()) throw BackupError::passphraseRequired();

    WipedBytes master(randomBytes(keyLength));
    const Bytes salt = randomBytes(keyLength);
    WipedBytes recoverySecret(randomBytes(keyLength));

    const SymmetricKey passphraseKey = derivePBKDF2Key(*passphrase, salt, iterations);
    const SymmetricKey recoveryKey(recoverySecret.get());
    const Bytes wrapped = wrapKey(master.get(), passphraseKey, masterContext(config.repositoryID));
    const Bytes recoveryWrapped = wrapKey(master.get(), recoveryKey, recoveryContext(config.repositoryID));

    config.encryptionEnabled = true;
    config.kdfSaltBase64 = base64Encode(salt);
    config.kdfIterations = iterations;
    config.wrappedMasterKeyBase64 = base64Encode(wrapped);
    config.recoveryWrappedKeyBase64 = base64Encode(recoveryWrapped);
    auto key = std::make_shared<BackupVaultSessionKey>(master.get(), config.repositoryID);
    return InitializedVaultSecrets{std::move(config), std::move(key), formatRecoveryKey(recoverySecret.get())};
}

std::shared_ptr<BackupVaultSessionKey> unlock(const RepositoryConfig& config, std::string_view passphrase) {
    if (!config.encryptionEnabled) return std::make_shared<BackupVaultSessionKey>(Bytes{}, config.repositoryID);
    if (passphrase.empty()) throw BackupError::passphraseRequired();
    const auto salt = decodedField(config.kdfSaltBase64);
    const auto wrapped = decodedField(config.wrappedMasterKeyBase64);
    if (!salt || !wrapped) throw BackupError::invalidPassphraseOrCorruptKey();

    const SymmetricKey passphraseKey = derivePBKDF2Key(passphrase, *salt, config.kdfIterations);
    WipedBytes master(unwrapKey(*wrapped, passphraseKey, masterContext(config.repositoryID)));
    return std::make_shared<BackupVaultSessionKey>(master.get(), config.repositoryID);
}

std::shared_ptr<BackupVaultSessionKey> unlockWithRecoveryKey(const RepositoryConfig& config,
                                                             std::string_view recoveryKey) {
    if (!config.encryptionEnabled) return std::make_shared<BackupVaultSessionKey>(Bytes{}, config.repositoryID);
    auto parsed = parseRecoveryKey(recoveryKey);
    if (!parsed) throw BackupError::invalidRecoveryKey();
    WipedBytes secret(std::move(*parsed));
    const auto wrapped = decodedField(config.recoveryWrappedKeyBase64);
    if (!wrapped) throw BackupError::invalidRecoveryKey();

    const SymmetricKey recoveryAesKey(secret.get());
    auto master = gcmOpen(recoveryAesKey.data(), *wrapped, toBytes(recoveryContext(config.repositoryID)));
    if (!master) throw BackupError::invalidRecoveryKey();
    WipedBytes masterBytes(std::move(*master));
    return std::make_shared<BackupVaultSessionKey>(masterBytes.get(), config.repositoryID);
}

RewrappedVault rotatePassphrase(const RepositoryConfig& config, std::string_view currentPassphrase,
                                std::string_view newPassphrase) {
    if (!config.encryptionEnabled)
        throw BackupError::ioFailed("Cannot rotate passphrase on an unencrypted repository.");
    if (newPassphrase.empty()) throw BackupError::passphraseRequired();
    return rewrapMasterKey(config, unlock(config, currentPassphrase), newPassphrase);
}

RewrappedVault resetPassphraseWithRecoveryKey(const RepositoryConfig& config, std::string_view recoveryKey,
                                              std::string_view newPassphrase) {
    if (!config.encryptionEnabled) throw BackupError::ioFailed("Repository is not encrypted.");
    if (newPassphrase.empty()) throw BackupError::passphraseRequired();
    return rewrapMasterKey(config, unlockWithRecoveryKey(config, recoveryKey), newPassphrase);
}

std::string formatRecoveryKey(ByteView secret) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : secret) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0f]);
    }
    std::string text = "VAEL";
    for (std::size_t i = 0; i < hex.size(); i += 4) text += "-" + hex.substr(i, 4);
    return text;
}

std::optional<Bytes> parseRecoveryKey(std::string_view input) {
    // A key copied from a page or a document often brings a blank of its own along (a
    // non-breaking space, a line separator); blanks of any kind at its ends are not part of it.
    const std::string trimmedInput = text::trimmed(input);
    std::string text;
    for (char c : trimmedInput) {
        if (c == '-' || c == ' ') continue;
        text.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
    }
    const auto isEdgeSpace = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isEdgeSpace(text.front())) text.erase(text.begin());
    while (!text.empty() && isEdgeSpace(text.back())) text.pop_back();
    std::string_view digits = text;
    if (digits.starts_with("VAEL")) digits.remove_prefix(4);
    if (digits.size() != 64) return std::nullopt;

    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(32);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = value(digits[i]);
        const int low = value(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(std::uint8_t(high * 16 + low));
    }
    return out;
}

std::string chunkObjectID(std::string_view chunkID) { return std::string(chunkObjectPrefix) + std::string(chunkID); }

std::string snapshotObjectID(std::string_view snapshotID) {
    return std::string(snapshotObjectPrefix) + std::string(snapshotID);
}

Bytes sealObject(ByteView plaintext, std::string_view objectID, BackupCompressionKind compression,
                 std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt) {
    Bytes sealed;
    sealObjectInto(sealed, plaintext, objectID, compression, fileExtension, sessionKey, encrypt);
    return sealed;
}

void sealObjectInto(Bytes& sealed, ByteView plaintext, std::string_view objectID, BackupCompressionKind compression,
                    std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt) {
    // The encoded bytes are copied into the sealed object below, so each thread encodes a chunk
    // into a buffer of its own that it keeps, rather than into a new, cleared one per object. A
    // larger object (a manifest) gets a buffer of its own, not kept for the thread's life. Such an
    // object that is no chunk is encoded on the machine's cores: a manifest is sealed while the
    // run waits for it, whereas chunks are sealed on every core already.
    // That buffer is not cleared first: the encoder writes what is read of it, and clearing it
    // would fault in all of its memory on this thread, most of it never written.
    constexpr std::size_t keptScratchBytes = 4 * 1024 * 1024;
    thread_local Bytes keptScratch;
    const bool large = plaintext.size() > keptScratchBytes;
    std::unique_ptr<std::uint8_t[]> ownScratch;
    if (large) ownScratch.reset(new std::uint8_t[BackupCompressionCodec::compressionRoom(plaintext.size())]);
    const std::size_t threads =
        large && !objectID.starts_with(chunkObjectPrefix) ? platform::usableProcessors() : 1;
    const auto encoded =
        large ? BackupCompressionCodec::compressIntoIfWorthwhile(
                    plaintext, compression, fileExtension,
                    std::span(ownScratch.get(), BackupCompressionCodec::compressionRoom(plaintext.size())), threads)
              : BackupCompressionCodec::compressIntoIfWorthwhile(plaintext, compression, fileExtension, keptScratch);
    const std::uint8_t* const scratch = large ? ownScratch.get() : keptScratch.data();
    const ByteView payload = encoded ? ByteView(scratch, encoded->second) : plaintext;
    const Codec algorithm = encoded ? encoded->first : Codec::raw;
    const auto header = makeHeader(encrypt, algorithm, plaintext.size());

    if (encrypt && !sessionKey) throw BackupError::passphraseRequired();
    // A buffer handed in again is written over where it is: the resize clears only what lies past
    // the bytes it held, and the memory is mapped already rather than faulted in for each object.
    sealed.resize(headerSize + (encrypt ? boxOverhead : 0) + payload.size());
    std::memcpy(sealed.data(), header.data(), headerSize);
    if (!encrypt) {
        if (!payload.empty()) std::memcpy(sealed.data() + headerSize, payload.data(), payload.size());
        return;
    }
    const SymmetricKey key = sessionKey->symmetricKey();
    if (!gcmSealTo(key.data(), payload, additionalData(header, objectID), sealed.data() + headerSize)) {
        sealed.clear();
        throw BackupError::ioFailed("AES-GCM combined box unavailable");
    }
}

namespace {

// Checks and decrypts a sealed object, then hands its payload to `decompress(payload, algorithm,
// plain length, output ceiling, size authenticated, threads)`, which also copies a raw one.
template <class Decompress>
auto openWith(ByteView sealedData, std::string_view objectID, const BackupVaultSessionKey* sessionKey,
              Decompress&& decompress) {
    const auto corrupted = [&] { return BackupError::chunkCorrupted(std::string(objectID)); };
    if (sealedData.size() < headerSize) throw corrupted();
    if (!std::equal(magic.begin(), magic.end(), sealedData.begin())) throw corrupted();
    const std::uint8_t flags = sealedData[4] & 0x07;
    const auto algorithm = BackupCompressionCodec::wireAlgorithmFromRawValue(std::uint8_t(flags >> 1));
    if (!algorithm) throw corrupted();
    const bool encrypted = (flags & 1) != 0;
    const std::uint64_t plainLength = recordedPlainLength(sealedData);
    if (plainLength > std::uint64_t(INT64_MAX)) throw corrupted();
    const ByteView header = sealedData.first(headerSize);
    const ByteView body = sealedData.subspan(headerSize);

    Bytes payload;
    if (encrypted) {
        if (!sessionKey) throw BackupError::passphraseRequired();
        const SymmetricKey key = sessionKey->symmetricKey();
        auto opened = gcmOpen(key.data(), body, additionalData(header, objectID));
        if (!opened) throw corrupted();
        payload = std::move(*opened);
    } else if (sessionKey && sessionKey->holdsMasterKey()) {
        throw corrupted();
    }
    const ByteView compressed = encrypted ? ByteView(payload) : body;
    const bool chunk = objectID.starts_with(chunkObjectPrefix);
    const std::int64_t ceiling = chunk ? chunkPlainCeiling + 64 : objectPlainCeiling;
    // As in sealing: chunks are opened on every core already, whereas a large object (a
    // manifest) is opened while the run or the restore waits for it.
    const std::size_t threads = chunk ? 1 : platform::usableProcessors();
    // The header, and the plain length in it, is part of what the encryption authenticates.
    return decompress(compressed, *algorithm, std::int64_t(plainLength), ceiling, encrypted, threads, payload);
}

}  // namespace

Bytes openObject(ByteView sealedData, std::string_view objectID, const BackupVaultSessionKey* sessionKey) {
    return openWith(sealedData, objectID, sessionKey,
                    [](ByteView compressed, Codec algorithm, std::int64_t plainLength, std::int64_t ceiling,
                       bool authenticated, std::size_t threads, Bytes& decrypted) -> Bytes {
                        // A raw payload that was decrypted is the plaintext already.
                        if (algorithm == Codec::raw && authenticated) return std::move(decrypted);
                        return BackupCompressionCodec::decompress(compressed, algorithm, plainLength, ceiling,
                                                                  authenticated, threads);
                    });
}

BackupCompressionCodec::UnclearedBytes openObjectUncleared(ByteView sealedData, std::string_view objectID,
                                                           const BackupVaultSessionKey* sessionKey) {
    return openWith(sealedData, objectID, sessionKey,
                    [](ByteView compressed, Codec algorithm, std::int64_t plainLength, std::int64_t ceiling,
                       bool authenticated, std::size_t threads, Bytes&) {
                        return BackupCompressionCodec::decompressUncleared(compressed, algorithm, plainLength,
                                                                           ceiling, authenticated, threads);
                    });
}

bool hasSealedForm(ByteView sealedData, bool encrypted) {
    if (sealedData.size() < headerSize || !std::equal(magic.begin(), magic.end(), sealedData.begin())) return false;
    const std::uint8_t flags = sealedData[4] & 0x07;
    const auto algorithm = BackupCompressionCodec::wireAlgorithmFromRawValue(std::uint8_t(flags >> 1));
    if (!algorithm || ((flags & 1) != 0) != encrypted) return false;
    std::uint64_t payload = sealedData.size() - headerSize;
    if (encrypted) {
        if (payload < boxOverhead) return false;
        payload -= boxOverhead;
    }
    const std::uint64_t plainLength = recordedPlainLength(sealedData);
    // Sealing keeps a compressed payload only when it is smaller than the plaintext.
    if (*algorithm == Codec::raw) return payload == plainLength;
    return payload >= 1 && payload < plainLength;
}

Bytes sealChunk(ByteView plaintext, std::string_view chunkID, BackupCompressionKind compression,
                std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt) {
    return sealObject(plaintext, chunkObjectID(chunkID), compression, fileExtension, sessionKey, encrypt);
}

void sealChunkInto(Bytes& sealed, ByteView plaintext, std::string_view chunkID, BackupCompressionKind compression,
                   std::string_view fileExtension, const BackupVaultSessionKey* sessionKey, bool encrypt) {
    sealObjectInto(sealed, plaintext, chunkObjectID(chunkID), compression, fileExtension, sessionKey, encrypt);
}

Bytes openChunk(ByteView sealedData, std::string_view chunkID, const BackupVaultSessionKey* sessionKey) {
    const std::string id = text::asciiLowercased(chunkID);
    Bytes plain = openObject(sealedData, chunkObjectID(id), sessionKey);
    if (Sha256Hasher::hex(plain) != id) throw BackupError::chunkCorrupted(std::string(chunkID));
    return plain;
}

}  // namespace vael::BackupVaultCrypto
