/*
 * Keeps a list of damage records in the config store, as a rule one per plan, and rebuilds them as
 * findings and repairs come in. recordAudit and recordUnreadableFiles make a new record from what
 * was just found and from the earlier record of the same vault, look up or gather the files
 * concerned, and put the result in place of the old one. chunksToMend reads the records before a
 * run, and recordMended strikes out afterwards what that run stored again. Writes go through
 * updateVaultDamage, and a record left without chunks is dropped. Ids are matched as exact text,
 * so they are kept in lower case.
 */
#include "VaelBackupCore/Maintenance/KnownVaultDamage.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>
#include <map>

namespace vael {
namespace {

using Ids = std::set<std::string>;

std::vector<std::string> sorted(const Ids& ids) { return {ids.begin(), ids.end()}; }

Ids idsOf(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

// The union of both lists, so a chunk named in both appears once; the result is ordered, as
// std::includes in recordAudit requires.
Ids chunksOf(const KnownVaultDamage& record) {
    Ids all = idsOf(record.missingChunkIDs);
    all.insert(record.corruptedChunkIDs.begin(), record.corruptedChunkIDs.end());
    return all;
}

// Files gathered by path, each with the chunks and snapshots found for it.
class FileGathering {
public:
    // Joins the file to what is already held for its path: with chunks a and b known, adding b and
    // c leaves a, b and c.
    void add(const DamagedFile& file) {
        Entry& entry = files_[file.relativePath];
        entry.chunks.insert(file.chunkIDs.begin(), file.chunkIDs.end());
        entry.snapshots.insert(file.snapshotIDs.begin(), file.snapshotIDs.end());
    }
    void add(const std::string& path, const std::string& chunkID, const std::string& snapshotID) {
        Entry& entry = files_[path];
        entry.chunks.insert(chunkID);
        entry.snapshots.insert(snapshotID);
    }
    // The order of the map and sets gives the ascending paths and ids that DamagedFile promises,
    // whatever order they were added in.
    std::vector<DamagedFile> files() const {
        std::vector<DamagedFile> out;
        out.reserve(files_.size());
        for (const auto& [path, entry] : files_) out.push_back({path, sorted(entry.chunks), sorted(entry.snapshots)});
        return out;
    }

private:
    struct Entry {
        Ids chunks;
        Ids snapshots;
    };
    std::map<std::string, Entry> files_;
};

// A list of texts under `key`; a missing one is empty unless `required`.
std::vector<std::string> textsIn(const Json& o, std::string_view key, bool required) {
    const Json* v = json::find(o, key);
    if (!v) {
        if (required) json::fail(key, "missing required key");
        return {};
    }
    return json::arrayOf<std::string>(*v, key);
}

Json filesJson(const std::vector<DamagedFile>& files) {
    Json out = Json::array();
    for (const DamagedFile& file : files)
        out.push_back({{"relativePath", file.relativePath}, {"chunkIDs", file.chunkIDs}, {"snapshotIDs", file.snapshotIDs}});
    return out;
}

// Either id list may be absent from an item and then reads as empty, but the path is required, and
// a value that is not an array fails instead of being passed over.
std::vector<DamagedFile> filesFromJson(const Json& value) {
    if (!value.is_array()) json::fail("damagedFiles", "expected an array");
    std::vector<DamagedFile> files;
    for (const Json& item : value) {
        json::object(item, "damagedFiles");
        files.push_back({json::required<std::string>(item, "relativePath"), textsIn(item, "chunkIDs", false),
                         textsIn(item, "snapshotIDs", false)});
    }
    return files;
}

// A configuration that cannot be read gives no id rather than an error, so an audit's findings are
// still recorded; concerns() then goes by the plan's id.
std::optional<Uuid> vaultIDOf(BackupRepositoryBackend& backend) {
    try {
        return backend.readConfig().repositoryID;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Removes before it adds, so a plan ends with one record at most, and an empty record simply
// deletes the earlier one.
void replaceRecord(std::vector<KnownVaultDamage>& records, KnownVaultDamage record) {
    std::erase_if(records, [&](const KnownVaultDamage& r) { return r.planID == record.planID; });
    if (!record.isEmpty()) records.push_back(std::move(record));
}

}  // namespace

bool KnownVaultDamage::concerns(const Uuid& runPlanID, const Uuid& runRepositoryID) const {
    // A known vault id decides alone: damage plan A found in a vault also matters to plan B
    // writing into it, and does not follow A to another vault.
    if (repositoryID) return *repositoryID == runRepositoryID;
    return planID == runPlanID;
}

KnownVaultDamage KnownVaultDamage::fromJson(const Json& o) {
    json::object(o, "KnownVaultDamage");
    KnownVaultDamage r;
    r.planID = json::required<Uuid>(o, "planID");
    r.planName = json::required<std::string>(o, "planName");
    r.repositoryID = json::optional<Uuid>(o, "repositoryID");
    r.foundAt = json::required<Date>(o, "foundAt");
    r.missingChunkIDs = textsIn(o, "missingChunkIDs", true);
    r.corruptedChunkIDs = textsIn(o, "corruptedChunkIDs", true);
    if (const Json* files = json::find(o, "damagedFiles")) r.damagedFiles = filesFromJson(*files);
    r.triedByRun = json::value<bool>(o, "triedByRun", false);
    return r;
}

Json KnownVaultDamage::toJson() const {
    Json o = Json::object();
    o["planID"] = planID.string();
    o["planName"] = planName;
    json::putOptional(o, "repositoryID", repositoryID, [](const Uuid& id) { return id.string(); });
    o["foundAt"] = json::date(foundAt);
    o["missingChunkIDs"] = missingChunkIDs;
    o["corruptedChunkIDs"] = corruptedChunkIDs;
    o["damagedFiles"] = filesJson(damagedFiles);
    o["triedByRun"] = triedByRun;
    return o;
}

namespace VaultDamageLedger {

std::optional<KnownVaultDamage> recordOf(const std::vector<KnownVaultDamage>& records, const Uuid& planID) {
    const auto found =
        std::find_if(records.begin(), records.end(), [&](const KnownVaultDamage& r) { return r.planID == planID; });
    if (found == records.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> damagedChunkOf(const BackupError& error) {
    if (error.errorCase() != BackupError::Case::chunkMissing && error.errorCase() != BackupError::Case::chunkCorrupted)
        return std::nullopt;
    // The detail may come with or without its prefix: "chunk:ab12" is cut to "ab12" before it is
    // normalised. It is held in a local string because the view points into it.
    const std::string detail = error.detail();
    std::string_view named = detail;
    if (named.starts_with("chunk:")) named.remove_prefix(6);
    return RepositoryLayout::canonicalChunkID(named);
}

std::vector<DamagedFile> filesNeeding(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                                      const Ids& chunkIDs, std::stop_token stop) {
    FileGathering gathering;
    // Returns before the listing, so an empty request costs no access to the vault.
    if (chunkIDs.empty()) return {};
    for (const std::string& snapshotID : backend.listSnapshotIDs()) {
        // In recordAudit a stop here leaves the stored records as they were, since the store is
        // updated only after this function has returned.
        if (stop.stop_requested()) throw OperationCancelled();
        std::optional<BackupSnapshotManifest> manifest;
        try {
            manifest = VaultAccess::openManifest(backend, snapshotID, sessionKey);
        } catch (const std::exception& error) {
            // Only damage to the manifest itself is passed over. Any other error ends the search,
            // because the list would otherwise lack files without saying so.
            if (!VaultAccess::isDamagedManifestError(error)) throw;
            continue;
        }
        // Manifest ids are lowered first, since the wanted ids are lower-case and the lookup is
        // exact. A file that needs two of the chunks is added twice and merged under its path.
        for (const BackupFileRecord& file : manifest->files)
            for (const ChunkReference& chunk : file.chunks)
                if (const std::string id = text::asciiLowercased(chunk.sha256); chunkIDs.contains(id))
                    gathering.add(file.relativePath, id, snapshotID);
    }
    return gathering.files();
}

void recordAudit(BackupConfigStore& store, const Uuid& planID, const std::string& planName,
                 BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                 const IntegrityVerifyReport& report, std::stop_token stop) {
    // Starts with the missing chunks of the report, no damaged ones yet, and not tried; the steps
    // below add what the earlier record still contributes.
    KnownVaultDamage record{planID, planName, vaultIDOf(backend), report.checkedAt, report.missingChunkIDs, {}, {}};
    auto earlier = recordOf(store.loadVaultDamage(), planID);
    // Findings from another vault say nothing about this one. An id known on one side only also
    // counts as different, so the earlier record is then ignored.
    if (earlier && earlier->repositoryID != record.repositoryID) earlier.reset();
    // A quick audit compares no content, so its empty list of damaged chunks proves nothing and
    // the earlier list is carried over.
    if (report.isDeepCryptographic)
        record.corruptedChunkIDs = report.corruptedChunkIDs;
    else if (earlier)
        record.corruptedChunkIDs = earlier->corruptedChunkIDs;
    // A chunk the audit could not read is not shown sound: what was known of it stays.
    if (earlier && !report.unreadableChunkIDs.empty()) {
        const Ids unread = idsOf(report.unreadableChunkIDs);
        // Puts back from an earlier list only the ids this audit failed to read: with a and b
        // known and only b unread, b returns and a stays out unless it was found again.
        const auto keepUnread = [&](const std::vector<std::string>& known, std::vector<std::string>& into) {
            Ids kept = idsOf(into);
            for (const std::string& id : known)
                if (unread.contains(id)) kept.insert(id);
            into = sorted(kept);
        };
        keepUnread(earlier->missingChunkIDs, record.missingChunkIDs);
        keepUnread(earlier->corruptedChunkIDs, record.corruptedChunkIDs);
    }
    // The mark stays only while nothing new turns up: after a run tried a and b, finding b alone
    // keeps it, finding b and c clears it.
    if (earlier && earlier->triedByRun) {
        const Ids tried = chunksOf(*earlier), found = chunksOf(record);
        record.triedByRun = std::includes(tried.begin(), tried.end(), found.begin(), found.end());
    }
    // Read before the store's lock is taken: the manifests may be on a server.
    if (!record.isEmpty()) record.damagedFiles = filesNeeding(backend, sessionKey, chunksOf(record), stop);
    // Stored even when empty, since replacing with an empty record is what clears the plan's old
    // entry.
    store.updateVaultDamage([&](std::vector<KnownVaultDamage>& records) { replaceRecord(records, record); });
}

void recordUnreadableFiles(BackupConfigStore& store, const Uuid& planID, const std::string& planName,
                           const std::optional<Uuid>& repositoryID, const std::string& snapshotID,
                           const std::vector<std::pair<std::string, BackupError>>& failures, Date now) {
    Ids missing, corrupted;
    FileGathering gathering;
    for (const auto& [path, error] : failures) {
        const std::optional<std::string> chunk = damagedChunkOf(error);
        // A failure that names no chunk gives a run nothing to store again, so it is left out of
        // the record.
        if (!chunk) continue;
        (error.errorCase() == BackupError::Case::chunkMissing ? missing : corrupted).insert(*chunk);
        gathering.add(path, *chunk, snapshotID);
    }
    if (missing.empty() && corrupted.empty()) return;
    store.updateVaultDamage([&](std::vector<KnownVaultDamage>& records) {
        // Built inside the update, from the list handed to it, so the merge rests on the very
        // records it replaces.
        KnownVaultDamage record{planID, planName, repositoryID, now, {}, {}, {}};
        // What was known of the same vault stays; what is known of another one is no longer true.
        if (const auto earlier = recordOf(records, planID); earlier && earlier->repositoryID == repositoryID) {
            const Ids known = chunksOf(*earlier);
            const auto isKnown = [&](const std::string& id) { return known.contains(id); };
            // Both sets hold only the new findings here; a single chunk outside the earlier record
            // clears the mark.
            record.triedByRun = earlier->triedByRun && std::all_of(missing.begin(), missing.end(), isKnown) &&
                                std::all_of(corrupted.begin(), corrupted.end(), isKnown);
            for (const DamagedFile& file : earlier->damagedFiles) gathering.add(file);
            missing.merge(idsOf(earlier->missingChunkIDs));
            corrupted.merge(idsOf(earlier->corruptedChunkIDs));
        }
        // A chunk may be in both sets, say missing earlier and damaged now. Damaged wins, so that
        // chunkCount() does not count it twice.
        for (const std::string& id : corrupted) missing.erase(id);
        record.missingChunkIDs = sorted(missing);
        record.corruptedChunkIDs = sorted(corrupted);
        record.damagedFiles = gathering.files();
        replaceRecord(records, std::move(record));
    });
}

Ids chunksToMend(const std::vector<KnownVaultDamage>& records, const Uuid& planID, const Uuid& repositoryID) {
    Ids chunks;
    for (const KnownVaultDamage& record : records)
        if (record.concerns(planID, repositoryID)) chunks.merge(chunksOf(record));
    return chunks;
}

std::vector<DamagedFile> recordMended(BackupConfigStore& store, const Uuid& planID, const Uuid& repositoryID,
                                      const Ids& mendedChunkIDs) {
    FileGathering remaining;
    const auto mend = [&](KnownVaultDamage& record) {
        const auto isMended = [&](const std::string& id) { return mendedChunkIDs.contains(id); };
        std::erase_if(record.missingChunkIDs, isMended);
        std::erase_if(record.corruptedChunkIDs, isMended);
        // A file goes with the last of its damaged chunks: one that needs a and b stays with b
        // alone once a is mended.
        std::erase_if(record.damagedFiles, [&](DamagedFile& file) {
            std::erase_if(file.chunkIDs, isMended);
            return file.chunkIDs.empty();
        });
        // Gathered after the mended ids are struck out, so the files returned name only chunks
        // still damaged; records of several plans on this vault are joined by path.
        for (const DamagedFile& file : record.damagedFiles) remaining.add(file);
        // Set even when nothing was mended; a later finding of a chunk not in the record clears it
        // again.
        record.triedByRun = true;
    };
    store.updateVaultDamage([&](std::vector<KnownVaultDamage>& records) {
        std::erase_if(records, [&](KnownVaultDamage& record) {
            if (record.concerns(planID, repositoryID)) {
                mend(record);
                return record.isEmpty();
            }
            // Reached only when the record does not concern this vault, which for a record of the
            // same plan means it names a different one.
            return record.planID == planID;
        });
    });
    return remaining.files();
}

}  // namespace VaultDamageLedger
}  // namespace vael
