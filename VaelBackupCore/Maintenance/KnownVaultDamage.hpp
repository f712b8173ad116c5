#pragma once
// What an audit, a fire drill or a restore found missing or damaged in a plan's vault, kept beside
// the plans ("vault-damage.json") until an audit of the plan finds the vault sound again or runs
// have stored a fresh copy of every damaged chunk. The programs show it on the plan and count it
// in the protection score, and a run into that vault never reuses a chunk named here: it stores
// the chunk again from the sources, under the same id (BackupEngine). Programs that do not know
// the file leave it alone.

#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vael {

class BackupConfigStore;
class BackupError;

// One file's content that a damaged chunk breaks.
struct DamagedFile {
    std::string relativePath;
    // The damaged chunks that content needs, ascending.
    std::vector<std::string> chunkIDs;
    // The snapshots that hold that content, ascending.
    std::vector<std::string> snapshotIDs;

    bool operator==(const DamagedFile&) const = default;
};

struct KnownVaultDamage {
    Uuid planID;
    std::string planName;
    // The vault it was found in, when known: another vault at the plan's destination (one made
    // anew) does not have it.
    std::optional<Uuid> repositoryID;
    Date foundAt{};
    // Lower-case ids, ascending.
    std::vector<std::string> missingChunkIDs;
    std::vector<std::string> corruptedChunkIDs;
    // By path, ascending.
    std::vector<DamagedFile> damagedFiles;
    // A run into the vault has stored afresh all the sources held of these chunks since they were
    // found: the sources no longer hold what is left.
    bool triedByRun = false;

    std::size_t chunkCount() const { return missingChunkIDs.size() + corruptedChunkIDs.size(); }
    bool isEmpty() const { return chunkCount() == 0; }
    // Whether it lies in the vault `repositoryID` that a run of `planID` writes into: found by that
    // plan in a vault not told apart, or found by any plan in that same vault.
    bool concerns(const Uuid& runPlanID, const Uuid& runRepositoryID) const;

    // Every key is required except "repositoryID", "damagedFiles" and "triedByRun" (missing is
    // false); a wrong type throws JsonDecodeError.
    static KnownVaultDamage fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    bool operator==(const KnownVaultDamage&) const = default;
};

namespace VaultDamageLedger {

// The record of `planID`, if any.
std::optional<KnownVaultDamage> recordOf(const std::vector<KnownVaultDamage>& records, const Uuid& planID);

// The lower-case id of the chunk an error of reading or opening one names as missing or damaged;
// none for any other error (a read that failed, a whole file that did not match its digest).
std::optional<std::string> damagedChunkOf(const BackupError& error);

// The contents of every file of the vault's snapshots that needs one of `chunkIDs`: each
// manifest the vault lists is read once; one that does not open is passed over.
std::vector<DamagedFile> filesNeeding(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                                      const std::set<std::string>& chunkIDs, std::stop_token stop = {});

// Keeps what an audit of the plan's vault found: a deep audit replaces the plan's record, or
// removes it when it found nothing missing or damaged; a quick one, which cannot see damage,
// replaces only the missing chunks; a chunk known damaged that the audit could not read stays.
// Reads the vault's configuration and, when something is left, its manifests for the files
// concerned. Chunks a run has tried stay tried.
void recordAudit(BackupConfigStore& store, const Uuid& planID, const std::string& planName,
                 BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                 const IntegrityVerifyReport& report, std::stop_token stop = {});

// Adds to the plan's record the files of snapshot `snapshotID` that could not be read back
// (a fire drill's, a restore's) and the chunks at fault, where the error names one; a chunk not
// known before is one no run has tried.
void recordUnreadableFiles(BackupConfigStore& store, const Uuid& planID, const std::string& planName,
                           const std::optional<Uuid>& repositoryID, const std::string& snapshotID,
                           const std::vector<std::pair<std::string, BackupError>>& failures, Date now);

// The chunks a run of `planID` into the vault `repositoryID` must not reuse.
std::set<std::string> chunksToMend(const std::vector<KnownVaultDamage>& records, const Uuid& planID,
                                   const Uuid& repositoryID);

// After a run of `planID` stored into the vault `repositoryID`: the chunks it stored afresh are
// mended in every record of that vault and the rest are tried, records left empty go, and a
// record of the plan found in another vault goes too (the plan's vault is not that one any more).
// Returns the files that stay damaged in that vault, by path.
std::vector<DamagedFile> recordMended(BackupConfigStore& store, const Uuid& planID, const Uuid& repositoryID,
                                      const std::set<std::string>& mendedChunkIDs);

}  // namespace VaultDamageLedger
}  // namespace vael
