// Sealed objects come back from a destination that may have been tampered with: any bytes must
// open to a plaintext within the object's ceiling or fail with a BackupError, never crash.
//
// The first byte picks the case. Objects of an unencrypted vault reach the decompressors
// directly; objects given to an encrypted vault mostly stop at the authentication tag, so the
// third case seals the fuzzed payload under the fixed key itself, which lets arbitrary
// compressed bytes through decryption into the decoders as a key holder could write them.
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t nonceLength = 12;
constexpr std::size_t tagLength = 16;

const vael::BackupVaultSessionKey& encryptedVaultKey() {
    static const vael::BackupVaultSessionKey key(vael::Bytes(vael::SymmetricKey::size, 0x5A), vael::Uuid{});
    return key;
}

// header (16 bytes, taken as given) + nonce + AES-256-GCM(payload) + tag, bound to objectID.
vael::Bytes sealUnderFixedKey(vael::ByteView header, vael::ByteView payload, std::string_view objectID) {
    const vael::SymmetricKey key = encryptedVaultKey().symmetricKey();
    vael::Bytes aad(header.begin(), header.end());
    aad.insert(aad.end(), objectID.begin(), objectID.end());

    vael::Bytes out(header.begin(), header.end());
    out.resize(header.size() + nonceLength, 0x11);
    const std::size_t cipherAt = out.size();
    out.resize(cipherAt + payload.size() + tagLength);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    const bool ok = ctx && EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), key.data(), out.data() + header.size(), nullptr) == 1 &&
                    EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), int(aad.size())) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data() + cipherAt, &length, payload.data(), int(payload.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + cipherAt + length, &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(tagLength),
                                        out.data() + cipherAt + payload.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 3;
    // Chunk identifiers get the tight chunk ceiling, everything else the object ceiling.
    const std::string_view objectID = (data[0] & 0x80) ? "chunk:3f2a" : "snapshot:2026-01-01";
    const ByteView input(data + 1, size - 1);

    Bytes sealed;
    const BackupVaultSessionKey* key = nullptr;
    switch (mode) {
    case 0: sealed.assign(input.begin(), input.end()); break;
    case 1:
        sealed.assign(input.begin(), input.end());
        key = &encryptedVaultKey();
        break;
    default:
        if (input.size() < BackupVaultCrypto::headerSize) return 0;
        sealed = sealUnderFixedKey(input.first(BackupVaultCrypto::headerSize),
                                   input.subspan(BackupVaultCrypto::headerSize), objectID);
        key = &encryptedVaultKey();
        break;
    }

    try {
        const Bytes plain = BackupVaultCrypto::openObject(sealed, objectID, key);
        const std::int64_t ceiling = objectID.starts_with("chunk:") ? BackupVaultCrypto::chunkPlainCeiling + 64
                                                                    : BackupVaultCrypto::objectPlainCeiling;
        if (std::int64_t(plain.size()) > ceiling) std::abort();
        // An encrypted vault must never accept an object stored without encryption.
        if (mode == 1 && sealed.size() > 4 && (sealed[4] & 1) == 0) std::abort();
    } catch (const BackupError&) {
    }
    return 0;
}
