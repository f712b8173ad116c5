/*
 * Keeps a vault's items in a map from relative path to bytes, beside a set of folder paths, and
 * builds the configuration, chunk, snapshot and lock operations on those two. Single reads and
 * writes go through the vault's public methods, which take its mutex and hand out copies. Steps
 * that must test and then write run inside `exclusively` and use the `Locked` helpers or the
 * containers directly. The lock is an item in the vault too, while each backend remembers the
 * record it wrote, so that releasing removes that record and no other.
 */
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>
#include <functional>

namespace vael {

namespace layout = RepositoryLayout;

namespace {

// Repeated calls climb to the root and then stop: "chunks/ab/x" gives "chunks/ab", "chunks", ""
// and at last nullopt. The empty string is the root, a real folder, so callers' loops must test
// the optional and not the string.
std::optional<std::string> parentOf(const std::string& relative) {
    if (relative.empty()) return std::nullopt;
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The name directly below `folder` on the way to `path`, or nullopt when `path` is not below it.
std::optional<std::string> childName(const std::string& folder, const std::string& path) {
    // The slash keeps siblings apart: folder "chunks" must not match "chunksold/x". The root gets
    // no prefix, because item paths have no leading slash.
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    // The size test also rules out the folder itself, so the root's own entry "" in the folder set
    // never lists as a child of the root.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string rest = path.substr(prefix.size());
    // For folder "chunks" and path "chunks/ab/x" the rest is "ab/x" and the result "ab". With no
    // further slash `find` gives npos and the whole rest is the name.
    return rest.substr(0, rest.find('/'));
}

}  // namespace

// --- MemoryVault ------------------------------------------------------------------------------

std::optional<Bytes> MemoryVault::itemLocked(const std::string& relative) const {
    const auto it = items_.find(relative);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

// The caller must hold the vault's mutex. An item already at the path is replaced.
void MemoryVault::putLocked(const std::string& relative, Bytes data) {
    for (auto folder = parentOf(relative); folder; folder = parentOf(*folder)) folders_.insert(*folder);
    items_[relative] = std::move(data);
}

// The folders stay behind, so a folder emptied of its items still exists and still lists in its
// parent.
bool MemoryVault::removeLocked(const std::string& relative) { return items_.erase(relative) > 0; }

std::optional<Bytes> MemoryVault::item(const std::string& relative) const {
    std::lock_guard lock(mutex_);
    return itemLocked(relative);
}

void MemoryVault::put(const std::string& relative, Bytes data) {
    std::lock_guard lock(mutex_);
    putLocked(relative, std::move(data));
}

void MemoryVault::createFolder(const std::string& relative) {
    std::lock_guard lock(mutex_);
    // Starts at the folder itself, where `putLocked` starts at the parent of the item.
    for (std::optional<std::string> folder = relative; folder; folder = parentOf(*folder)) folders_.insert(*folder);
}

bool MemoryVault::remove(const std::string& relative) {
    std::lock_guard lock(mutex_);
    return removeLocked(relative);
}

bool MemoryVault::folderExists(const std::string& relative) const {
    std::lock_guard lock(mutex_);
    return folders_.contains(relative);
}

std::vector<std::string> MemoryVault::names(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    // The set sorts the names and merges repeats: with "chunks/ab/x" and "chunks/ab/y" stored,
    // "ab" turns up once for each item and again from the folder set.
    std::set<std::string> out;
    if (!folders_.contains(folder)) return {};
    for (const auto& [path, bytes] : items_) {
        if (auto name = childName(folder, path)) out.insert(*name);
    }
    for (const auto& path : folders_) {
        if (auto name = childName(folder, path)) out.insert(*name);
    }
    return {out.begin(), out.end()};
}

// --- MemoryRepositoryBackend ------------------------------------------------------------------

MemoryRepositoryBackend::MemoryRepositoryBackend(std::shared_ptr<MemoryVault> vault, const Clock& clock)
    : vault_(std::move(vault)), clock_(clock) {}

bool MemoryRepositoryBackend::isInitialized() { return vault_->item(std::string(layout::configName)).has_value(); }

// A missing configuration and an unreadable one give different errors; whatever parsing throws
// becomes an I/O failure that carries its message.
RepositoryConfig MemoryRepositoryBackend::readConfig() {
    const auto bytes = vault_->item(std::string(layout::configName));
    if (!bytes) throw BackupError::repositoryNotInitialized(displayDescription());
    try {
        return RepositoryConfig::fromJson(json::parse(toString(*bytes)));
    } catch (const std::exception& e) {
        throw BackupError::ioFailed(std::string("Cannot read repository config: ") + e.what());
    }
}

// Counts only names the layout recognises as a snapshot or chunk, so the lock, a configuration
// backup or a stray file does not stop a new vault. The caller must hold the vault's mutex.
bool MemoryRepositoryBackend::holdsAnyObjectLocked() const {
    return std::any_of(vault_->items_.begin(), vault_->items_.end(), [](const auto& item) {
        const std::string& path = item.first;
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (folder == layout::snapshotsFolder) return layout::snapshotIDFromListing(name).has_value();
        const std::string chunksPrefix = std::string(layout::chunksFolder) + "/";
        // For "chunks/ab/x" the folder is "chunks/ab" and the fan "ab". A file directly in
        // "chunks" fails here, as its folder lacks the trailing slash.
        if (!folder.starts_with(chunksPrefix)) return false;
        const std::string fan = folder.substr(chunksPrefix.size());
        return layout::isFanOutName(fan) && layout::chunkIDFromListing(fan, name).has_value();
    });
}

void MemoryRepositoryBackend::storeConfigLocked(const RepositoryConfig& config) {
    // The scan runs only when no configuration exists, so replacing one is never refused for the
    // objects already there.
    if (!vault_->items_.contains(std::string(layout::configName)) && holdsAnyObjectLocked()) {
        throw BackupError::ioFailed("Refusing to create a new vault in " + displayDescription() +
                                    ": it already holds chunks or snapshots but no config.json");
    }
    vault_->folders_.insert("");
    vault_->folders_.insert(std::string(layout::chunksFolder));
    vault_->folders_.insert(std::string(layout::snapshotsFolder));
    vault_->putLocked(std::string(layout::configName), toBytes(json::encodePretty(config.toJson())));
}

// The test and the write share one hold of the vault, so the configuration cannot vanish in
// between and be created anew here.
void MemoryRepositoryBackend::replaceConfig(const RepositoryConfig& config) {
    vault_->exclusively([&] {
        if (!vault_->items_.contains(std::string(layout::configName)))
            throw BackupError::repositoryNotInitialized(displayDescription());
        storeConfigLocked(config);
    });
}

void MemoryRepositoryBackend::writeConfigBackup(const RepositoryConfig& config) {
    vault_->put(std::string(layout::configBackupName), toBytes(json::encodePretty(config.toJson())));
}

void MemoryRepositoryBackend::removeConfigBackup() { vault_->remove(std::string(layout::configBackupName)); }

bool MemoryRepositoryBackend::writeConfig(const RepositoryConfig& config) {
    return vault_->exclusively([&] {
        // Of two backends initialising the same vault, the second finds the first one's
        // configuration here, leaves it alone and returns false.
        if (vault_->items_.contains(std::string(layout::configName))) return false;
        storeConfigLocked(config);
        return true;
    });
}

bool MemoryRepositoryBackend::hasChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    // A malformed ID reads as absent here and as missing in `readChunk`, whereas writing or
    // deleting under one throws.
    return id && vault_->item(layout::chunkPath(*id)).has_value();
}

void MemoryRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    vault_->put(layout::chunkPath(id), Bytes(data.begin(), data.end()));
}

Bytes MemoryRepositoryBackend::readChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) throw BackupError::chunkMissing(text::asciiLowercased(sha256));
    auto bytes = vault_->item(layout::chunkPath(*id));
    if (!bytes) throw BackupError::chunkMissing(*id);
    return std::move(*bytes);
}

void MemoryRepositoryBackend::deleteChunk(const std::string& sha256) {
    // The result of `remove` is dropped, so deleting an absent chunk succeeds.
    vault_->remove(layout::chunkPath(layout::validChunkIDOrThrow(sha256)));
}

std::vector<RepositoryChunkInfo> MemoryRepositoryBackend::listAllChunkIDs() {
    const std::string chunks(layout::chunksFolder);
    std::vector<RepositoryChunkInfo> out;
    for (const auto& fan : vault_->names(chunks)) {
        if (!layout::isFanOutName(fan)) continue;
        const std::string folder = chunks + "/" + fan;
        for (const auto& name : vault_->names(folder)) {
            const auto id = layout::chunkIDFromListing(fan, name);
            if (!id) continue;
            // The vault is locked anew for each call, so a chunk may go after its name was listed;
            // it is then left out. A folder with a chunk's name has no item and drops out the same
            // way.
            if (const auto bytes = vault_->item(folder + "/" + name)) out.push_back({*id, std::int64_t(bytes->size())});
        }
    }
    return out;
}

void MemoryRepositoryBackend::writeSnapshot(const std::string& id, ByteView sealedData) {
    layout::requireSnapshotID(id);
    vault_->put(layout::snapshotPath(id), Bytes(sealedData.begin(), sealedData.end()));
}

Bytes MemoryRepositoryBackend::readSnapshot(const std::string& id) {
    if (!layout::isSnapshotID(id)) throw BackupError::snapshotNotFound(id);
    auto bytes = vault_->item(layout::snapshotPath(id));
    if (!bytes) throw BackupError::snapshotNotFound(id);
    return std::move(*bytes);
}

void MemoryRepositoryBackend::deleteSnapshot(const std::string& id) {
    layout::requireSnapshotID(id);
    vault_->remove(layout::snapshotPath(id));
}

std::vector<std::string> MemoryRepositoryBackend::listSnapshotIDs() {
    const std::string folder(layout::snapshotsFolder);
    std::vector<std::string> ids;
    for (const auto& name : vault_->names(folder)) {
        // `names` mixes files and folders, so a folder named like a snapshot must be skipped.
        if (vault_->folderExists(folder + "/" + name)) continue;
        if (auto id = layout::snapshotIDFromListing(name)) ids.push_back(std::move(*id));
    }
    // Descending order of the ID text.
    std::stable_sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

void MemoryRepositoryBackend::acquireLock(const std::string& owner) {
    const std::string lockName(layout::lockName);
    RepositoryLockRecord record = RepositoryLockRecord::current(owner, clock_);
    // Reading the old record, judging it and writing the new one happen in one hold, so two
    // acquirers cannot both find the lock free.
    vault_->exclusively([&] {
        if (const auto bytes = vault_->itemLocked(lockName)) {
            std::optional<RepositoryLockRecord> existing;
            try {
                existing = RepositoryLockRecord::decode(toString(*bytes));
            } catch (const std::exception&) {
                // An unreadable record excludes nobody.
            }
            if (existing && RepositoryLock::excludes(*existing, displayDescription(), clock_.now())) {
                throw BackupError::repositoryLocked(existing->holderText());
            }
        }
        vault_->folders_.insert("");
        vault_->folders_.insert(std::string(layout::chunksFolder));
        vault_->folders_.insert(std::string(layout::snapshotsFolder));
        vault_->putLocked(lockName, toBytes(record.encode()));
        // Noted before the vault is let go, so no other backend can read the stored record before
        // it is noted as held.
        RepositoryLock::noteHeld(record);
    });
    // This mutex guards only `heldLock_` and is taken after the vault's is released; `releaseLock`
    // keeps the two apart as well.
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(record);
}

// No record and an unreadable one both give nullopt.
std::optional<RepositoryLockRecord> MemoryRepositoryBackend::lockRecord() {
    const auto bytes = vault_->item(std::string(layout::lockName));
    if (!bytes) return std::nullopt;
    try {
        return RepositoryLockRecord::decode(toString(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MemoryRepositoryBackend::releaseLock() noexcept {
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        // Taking the record out first makes a second release return without touching the vault.
        held.swap(heldLock_);
    }
    if (!held) return;
    try {
        const std::string lockName(layout::lockName);
        vault_->exclusively([&] {
            const auto bytes = vault_->itemLocked(lockName);
            // Compares the stored bytes with our own encoding, so a record that another acquirer
            // has since put in place of ours stays.
            if (bytes && toString(*bytes) == held->encode()) vault_->removeLocked(lockName);
        });
    } catch (...) {
    }
    // Reached even when the removal threw, and only after the attempt, so the record counts as
    // held while it may still be in the vault.
    RepositoryLock::noteLetGo(*held);
}

}  // namespace vael
