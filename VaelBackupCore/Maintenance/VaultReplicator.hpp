#pragma once
// Keeps an object-for-object copy of a vault on a second destination. Sealed objects and the
// configuration move unchanged (no key is needed), so both vaults share one repository identity
// and key envelope. Replication only adds: it never deletes on either side, and it locks only
// the target.

#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <stop_token>
#include <string>

namespace vael {

struct VaultReplicationReport {
    std::string sourceDescription{};
    std::string targetDescription{};
    std::int64_t chunksTransferred = 0;
    std::int64_t chunksAlreadyPresent = 0;
    std::int64_t snapshotsTransferred = 0;
    std::int64_t bytesTransferred = 0;
    double durationSeconds = 0;

    bool operator==(const VaultReplicationReport&) const = default;
};

namespace VaultReplicator {

// Copies what the target lacks. The source's snapshot listing is taken before its chunk listing
// and only the manifests of that first listing are copied, after the chunks: a run writes its
// chunks before its manifest, so the target never holds a snapshot whose chunks are missing.
//
// Fails with repositoryNotInitialized (source without a configuration, nothing locked), the
// target's lock error, ioFailed when the target belongs to another vault, any backend error, a
// cancelled pause gate (BackupError::cancelled), or OperationCancelled when `stop` is requested
// between objects; objects already copied stay.
VaultReplicationReport replicate(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& from,
                                 BackupRepositoryBackend& to, std::int64_t maxBandwidthMBps,
                                 BackupPauseGate* pauseGate = nullptr, const BackupProgressHandler& onProgress = {},
                                 std::stop_token stop = {}, const Clock& clock = Clock::system());

}  // namespace VaultReplicator
}  // namespace vael
