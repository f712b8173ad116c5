#pragma once
// The unlocked master key of one vault operation, shared by its sealing threads. The bytes are
// only touched under the object's lock and are wiped when the key is zeroized or destroyed.

#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <array>
#include <cstdint>
#include <mutex>

namespace vael {

// A 256-bit AES key that wipes itself. Copies are deliberately impossible.
class SymmetricKey {
public:
    static constexpr std::size_t size = 32;

    explicit SymmetricKey(ByteView bytes);  // exactly 32 bytes, else std::invalid_argument
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey&) = delete;
    SymmetricKey& operator=(const SymmetricKey&) = delete;

    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::array<std::uint8_t, size> bytes_{};
};

class BackupVaultSessionKey {
public:
    // `masterKeyBytes`: 32 bytes for an encrypted vault, empty for an unencrypted one.
    BackupVaultSessionKey(Bytes masterKeyBytes, Uuid repositoryID);
    ~BackupVaultSessionKey();
    BackupVaultSessionKey(const BackupVaultSessionKey&) = delete;
    BackupVaultSessionKey& operator=(const BackupVaultSessionKey&) = delete;

    const Uuid& repositoryID() const { return repositoryID_; }

    // Throws BackupError::invalidPassphraseOrCorruptKey unless the object holds 32 bytes.
    SymmetricKey symmetricKey() const;

    // Whether the object holds a master key (an encrypted vault's key that was not zeroized).
    bool holdsMasterKey() const;

    void zeroize();

private:
    mutable std::mutex lock_;
    Bytes rawBytes_;
    Uuid repositoryID_;
};

}  // namespace vael
