#pragma once
// Repairs a damaged vault from a donor holding the same sealed objects (its replica). Every
// object named by an integrity report is fetched from the donor and written to the target only
// after it opens with the target vault's key and, for a chunk, its content hashes to its id; an
// unencrypted object never enters an encrypted vault.
//
// A snapshot the target has lost altogether comes back with the chunks it needs. Which snapshots
// are lost is decided against retention: replication never deletes, so the replica also keeps
// the snapshots that pruning removed from the target on purpose, and those stay removed.

#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelBackupCore/Maintenance/RetentionCalendar.hpp"
#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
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

// The snapshots of plan `planID` that `donor` holds and `target` does not list, and that `policy`
// keeps when it selects among the plan's snapshots of both vaults together (the target's own
// manifest where it opens, else the donor's): the manifests the target has lost, sorted
// ascending. One that retention pruned from the target is not among them, nor is a snapshot of
// another plan sharing the vault (its own policy decides). Nothing when the donor is not a copy
// of the target: not initialised, or another vault. A donor manifest that does not open is
// passed over; a listing's failure, or a missing or wrong key, is thrown. Reads only.
std::vector<std::string> findMissingSnapshots(const Uuid& planID, BackupRepositoryBackend& target,
                                              BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                              const BackupRetentionPolicy& policy, const RetentionCalendar& calendar,
                                              std::stop_token stop = {});

// Takes the target's lock only when the report names something to repair. A snapshot of the
// report's `missingSnapshotIDs` is written only with every chunk it references that the target
// lacks, each proven first, and never over a manifest the target holds by then. An object that cannot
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
