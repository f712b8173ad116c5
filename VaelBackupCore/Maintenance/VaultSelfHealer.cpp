#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"

#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

namespace vael::VaultSelfHealer {

namespace {

using Seconds = std::chrono::duration<double>;

double secondsSince(const Clock& clock, Clock::SteadyTime start) {
    return std::max(Seconds(clock.steadyNow() - start).count(), 0.01);
}

// Without a key only an unencrypted vault can take objects: an object that opens without a key
// was stored unencrypted, and must not enter a vault that encrypts.
bool targetTakesObjects(BackupRepositoryBackend& target, const BackupVaultSessionKey* sessionKey) {
    if (sessionKey) return true;
    try {
        return !target.readConfig().encryptionEnabled;
    } catch (const std::exception&) {
        return false;
    }
}

class Healer {
public:
    Healer(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
           BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
           const BackupProgressHandler& onProgress, std::stop_token stop, std::int64_t total)
        : planID_(planID),
          planName_(planName),
          target_(target),
          donor_(donor),
          sessionKey_(sessionKey),
          onProgress_(onProgress),
          stop_(std::move(stop)),
          total_(total) {}

    void run(const std::vector<std::string>& snapshots, const std::vector<std::string>& chunks,
             VaultSelfHealReport& report) {
        const bool acceptsObjects = targetTakesObjects(target_, sessionKey_);
        for (const auto& id : snapshots) {
            throwIfStopped();
            if (acceptsObjects && healSnapshot(id, report)) {
                ++report.snapshotsRepaired;
            } else {
                report.unrecoverableSnapshotIDs.push_back(id);
            }
            reportProgress("Healing snapshot " + id + "\u2026", report);
        }
        for (const auto& listed : chunks) {
            throwIfStopped();
            const std::string id = text::asciiLowercased(listed);
            if (acceptsObjects && healChunk(id, report)) {
                ++report.chunksRepaired;
            } else {
                report.unrecoverableChunkIDs.push_back(id);
            }
            reportProgress("Healing chunk " + id.substr(0, 16) + "\u2026", report);
        }
    }

private:
    void throwIfStopped() const {
        if (stop_.stop_requested()) throw OperationCancelled();
    }

    bool healSnapshot(const std::string& id, VaultSelfHealReport& report) {
        try {
            const Bytes sealed = donor_.readSnapshot(id);
            (void)SnapshotManifestCodec::open(sealed, id, sessionKey_);
            target_.writeSnapshot(id, sealed);
            report.bytesRestored += std::int64_t(sealed.size());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool healChunk(const std::string& id, VaultSelfHealReport& report) {
        try {
            const Bytes sealed = donor_.readChunk(id);
            (void)BackupVaultCrypto::openChunk(sealed, id, sessionKey_);
            // A local vault keeps an existing chunk file on write, so the damaged copy goes first.
            try {
                target_.deleteChunk(id);
            } catch (const std::exception&) {
            }
            target_.writeChunk(id, sealed);
            report.bytesRestored += std::int64_t(sealed.size());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void reportProgress(std::string currentFile, const VaultSelfHealReport& report) {
        ++processed_;
        if (!onProgress_) return;
        const double fraction = double(processed_) / double(std::max<std::int64_t>(total_, 1));
        onProgress_(BackupProgressUpdate{
            .planID = planID_,
            .planName = planName_,
            .phase = BackupPhase::verifying,
            .currentFile = std::move(currentFile),
            .filesProcessed = processed_,
            .totalFiles = total_,
            .bytesProcessed = report.bytesRestored,
            .totalBytes = report.bytesRestored,
            .newlyWrittenBytes = 0,
            .bytesPerSecond = 0,
            .fractionCompleted = BackupProgressUpdate::clampedFraction(fraction),
        });
    }

    const Uuid& planID_;
    const std::string& planName_;
    BackupRepositoryBackend& target_;
    BackupRepositoryBackend& donor_;
    const BackupVaultSessionKey* sessionKey_;
    const BackupProgressHandler& onProgress_;
    std::stop_token stop_;
    std::int64_t total_;
    std::int64_t processed_ = 0;
};

VaultSelfHealReport healFrom(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                             BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                             const IntegrityVerifyReport& audit, const BackupProgressHandler& onProgress,
                             std::stop_token stop, const Clock& clock, Clock::SteadyTime started) {
    std::vector<std::string> chunks = audit.missingChunkIDs;
    chunks.insert(chunks.end(), audit.corruptedChunkIDs.begin(), audit.corruptedChunkIDs.end());
    chunks.insert(chunks.end(), audit.unreadableChunkIDs.begin(), audit.unreadableChunkIDs.end());
    std::sort(chunks.begin(), chunks.end());
    chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
    std::vector<std::string> snapshots = audit.unreadableSnapshotIDs;
    std::sort(snapshots.begin(), snapshots.end());
    const auto total = std::int64_t(chunks.size() + snapshots.size());

    VaultSelfHealReport report;
    report.planID = planID;
    if (total > 0) {
        target.withLock("VaelBackup-SelfHeal:" + planName, [&] {
            Healer(planID, planName, target, donor, sessionKey, onProgress, stop, total).run(snapshots, chunks, report);
        });
    }
    report.healedAt = clock.now();
    report.durationSeconds = secondsSince(clock, started);
    return report;
}

}  // namespace

VaultSelfHealReport heal(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                         BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                         const IntegrityVerifyReport& report, const BackupProgressHandler& onProgress,
                         std::stop_token stop, const Clock& clock) {
    const auto started = clock.steadyNow();
    return healFrom(planID, planName, target, donor, sessionKey, report, onProgress, std::move(stop), clock, started);
}

AuditAndHealResult auditAndHeal(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& target,
                                BackupRepositoryBackend& donor, const BackupVaultSessionKey* sessionKey,
                                const IntegrityAudit& audit, const BackupProgressHandler& onProgress,
                                std::stop_token stop, const Clock& clock) {
    AuditAndHealResult result;
    result.initialAudit = audit(planID, planName, target, sessionKey, onProgress);
    const auto started = clock.steadyNow();
    result.healReport =
        healFrom(planID, planName, target, donor, sessionKey, result.initialAudit, onProgress, std::move(stop), clock, started);
    return result;
}

}  // namespace vael::VaultSelfHealer
