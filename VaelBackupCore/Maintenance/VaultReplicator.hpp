#pragma once
// Keeps an object-for-object copy of a vault on a second destination. Sealed objects and the
// configuration move unchanged (no key is needed), so both vaults share one repository identity
// and key envelope. Replication only adds: it never deletes on either side, and it locks only
// the target. A manifest it would copy over the target's own must pass a check first: the copy
// is what heal repairs the source from, so the source's damage must not reach it.

#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace vael {

struct VaultReplicationReport {
    std::string sourceDescription{};
    std::string targetDescription{};
    std::int64_t chunksTransferred = 0;
    std::int64_t chunksAlreadyPresent = 0;
    std::int64_t snapshotsTransferred = 0;
    // Manifests the target holds with other bytes whose source copy failed the check: the target
    // kept its own.
    std::int64_t snapshotsSkippedUnreadable = 0;
    std::int64_t bytesTransferred = 0;
    double durationSeconds = 0;

    bool operator==(const VaultReplicationReport&) const = default;
};

namespace VaultReplicator {

// Whether a manifest, sealed as the source stores it under `snapshotID`, opens: authenticates and
// decodes under the vault's key. It throws only for what concerns every manifest (a key that is
// no key), and the replication then fails with that.
using ManifestCheck = std::function<bool(const std::string& snapshotID, const Bytes& sealed)>;

// The check of a caller holding the source vault's unlocked key (OpenedVault::sharedKey(), null
// for an unencrypted vault).
ManifestCheck manifestOpensWith(std::shared_ptr<const BackupVaultSessionKey> key);

// Copies what the target lacks. The source's snapshot listing is taken before its chunk listing
// and only the manifests of that first listing are copied, after the chunks: a run writes its
// chunks before its manifest, so the target never holds a snapshot whose chunks are missing.
//
// A manifest changes after its run only by its pin and note, so a target copy whose bytes differ
// is an older state and is replaced, but only by a source copy that passes `manifestOpens`.
// Without that check the source copy must open without a key (an unencrypted vault) or, in an
// encrypted vault, have the sealed form of an encrypted object (BackupVaultCrypto::hasSealedForm),
// which is all that can be told without the key. A source copy that fails keeps the target's
// and counts in snapshotsSkippedUnreadable. A manifest the target lacks is copied as it is.
//
// Fails with repositoryNotInitialized (source without a configuration, nothing locked), the
// target's lock error, ioFailed when the target belongs to another vault, any backend error, a
// cancelled pause gate (BackupError::cancelled), or OperationCancelled when `stop` is requested
// between objects; objects already copied stay.
VaultReplicationReport replicate(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& from,
                                 BackupRepositoryBackend& to, std::int64_t maxBandwidthMBps,
                                 const ManifestCheck& manifestOpens, BackupPauseGate* pauseGate = nullptr,
                                 const BackupProgressHandler& onProgress = {}, std::stop_token stop = {},
                                 const Clock& clock = Clock::system());
// The same for a caller without the key: the check is the one without a key described above.
VaultReplicationReport replicate(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& from,
                                 BackupRepositoryBackend& to, std::int64_t maxBandwidthMBps,
                                 BackupPauseGate* pauseGate = nullptr, const BackupProgressHandler& onProgress = {},
                                 std::stop_token stop = {}, const Clock& clock = Clock::system());

}  // namespace VaultReplicator
}  // namespace vael
