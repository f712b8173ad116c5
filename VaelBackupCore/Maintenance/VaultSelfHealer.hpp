#pragma once
// Repairs a damaged vault from a donor holding the same sealed objects (its replica). Every
// object named by an integrity report is fetched from the donor and written to the target only
// after it opens with the target vault's key and, for a chunk, its content hashes to its id; an
// unencrypted object never enters an encrypted vault.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

struct VaultSelfHealReport {
    Uuid planID{};
    Date healedAt{};
    std::int64_t chunksRepaired = 0;
    std::int64_t snapshotsRepaired = 0;
    std::vector<std::string> unrecoverableChunkIDs{};  // lower case
    std::vector<std::string> unrecoverableSnapshotIDs{};
    std::int64_t bytesRestored = 0;
    double durationSeconds = 0;

    bool isFullyRepaired() const { return unrecoverableChunkIDs.empty() && unrecoverableSnapshotIDs.empty(); }
    std::int64_t totalRepairedObjects() const { return chunksRepaired + snapshotsRepaired; }

    bool operator==(const VaultSelfHealReport&) const = default;
};

namespace VaultSelfHealer {

// The deep cryptographic audit of the target that `auditAndHeal` starts from (the integrity
// verifier with deepCryptographic on), run without the vault lock.
using IntegrityAudit = std::function<IntegrityVerifyReport(const Uuid& planID, const std::string& planName,
                                                           BackupRepositoryBackend& target,
                                                           const BackupVaultSessionKey* sessionKey,
                                                           const BackupProgressHandler& onProgress)>;

struct AuditAndHealResult {
    IntegrityVerifyReport initialAudit{};
    VaultSelfHealReport healReport{};

    bool operator==(const AuditAndHealResult&) const = default;
};

// Takes the target's lock only when the report names something to repair. An object that cannot
// be fetched, proven or written is listed as unrecoverable and the heal goes on. Throws the lock's
// error, or OperationCancelled when `stop` is requested before an object.
VaultSelfHealReport heal(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                         BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                         const IntegrityVerifyReport& report, const BackupProgressHandler& onProgress = {},
                         std::stop_token stop = {}, const Clock& clock = Clock::system());

// Audits the target, then heals what the audit found; the heal's duration leaves the audit out.
AuditAndHealResult auditAndHeal(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                                BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                const IntegrityAudit& audit, const BackupProgressHandler& onProgress = {},
                                std::stop_token stop = {}, const Clock& clock = Clock::system());

}  // namespace VaultSelfHealer
}  // namespace vael
