/*
 * Hands out self-wiping copies of one master key, so a copy taken before zeroize() stays usable
 * while later requests throw.
 */
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"

#include "VaelBackupCore/BackupError.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace vael {

SymmetricKey::SymmetricKey(ByteView bytes) {
    if (bytes.size() != size) throw std::invalid_argument("an AES-256 key has 32 bytes");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SymmetricKey::~SymmetricKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

BackupVaultSessionKey::BackupVaultSessionKey(Bytes masterKeyBytes, Uuid repositoryID)
    : rawBytes_(std::move(masterKeyBytes)), repositoryID_(repositoryID) {}

BackupVaultSessionKey::~BackupVaultSessionKey() { zeroize(); }

SymmetricKey BackupVaultSessionKey::symmetricKey() const {
    std::lock_guard guard(lock_);
    if (rawBytes_.size() != SymmetricKey::size) throw BackupError::invalidPassphraseOrCorruptKey();
    // Returned as a prvalue, so guaranteed elision builds the key directly in the caller's
    // storage; a named local would not compile, as the type can be neither copied nor moved.
    return SymmetricKey(rawBytes_);
}

bool BackupVaultSessionKey::holdsMasterKey() const {
    std::lock_guard guard(lock_);
    return rawBytes_.size() == SymmetricKey::size;
}

void BackupVaultSessionKey::zeroize() {
    std::lock_guard guard(lock_);
    // Covers the empty key of an unencrypted vault and a repeated call, such as the destructor's
    // after an explicit zeroize().
    if (rawBytes_.empty()) return;
    OPENSSL_cleanse(rawBytes_.data(), rawBytes_.size());
    // Swapping with an empty vector releases the wiped buffer instead of keeping it as capacity.
    Bytes().swap(rawBytes_);
}

}  // namespace vael
