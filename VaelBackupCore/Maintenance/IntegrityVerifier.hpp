#pragma once
// The audit of one vault: every manifest the vault lists is opened, the distinct chunks they
// reference are gathered, and each is checked once. A quick audit asks the backend whether each
// chunk exists; a deep one also reads it, opens it with the vault key and requires its plain
// content to hash to its name, as many at a time as parallelChecks gives. A chunk whose read
// fails is reported unreadable, one that reads as other bytes corrupted. Reads only; takes no lock.
//
// A vault whose snapshots cannot be listed is never reported as healthy: the listing's error
// ends the audit, as does an error of a chunk lookup (an unreachable store). A manifest that
// cannot be read, opened or decoded is reported unreadable and its chunks are not checked.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <stop_token>
#include <string>

namespace vael::IntegrityVerifier {

inline constexpr int maximumParallelChecks = 4;
// Reads a deep audit keeps in flight at most, however many transfers the store takes at once.
inline constexpr int maximumParallelReads = 32;

// The checks a deep audit runs at once on a machine of `processors` (at least 2): a check mostly
// waits for its read, so as many as the store takes transfers at once (as many as a backup keeps
// uploads in flight), up to maximumParallelReads; and never fewer than the processors give, up
// to maximumParallelChecks.
constexpr int parallelChecks(int processors, int storeTransfers) {
    const int byProcessors = processors < maximumParallelChecks ? processors : maximumParallelChecks;
    const int byStore = storeTransfers < maximumParallelReads ? storeTransfers : maximumParallelReads;
    return byProcessors > byStore ? byProcessors : byStore;
}

// Progress records come from the calling thread only, one per 0.12 s at most plus the last.
// Throws the listing's or a lookup's error, and OperationCancelled when `stop` fires.
IntegrityVerifyReport verify(const Uuid& planID, const std::string& planName, BackupRepositoryBackend& backend,
                             const BackupVaultSessionKey* sessionKey, bool deepCryptographic,
                             const BackupProgressHandler& onProgress = {}, std::stop_token stop = {},
                             const Clock& clock = Clock::system());

}  // namespace vael::IntegrityVerifier
