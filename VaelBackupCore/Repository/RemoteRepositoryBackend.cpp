#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/LocalVaultFiles.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <algorithm>
#include <functional>

namespace vael {

namespace layout = RepositoryLayout;

namespace {

std::string_view stripSlashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The folder holding `relative`, or nullopt for the vault root itself.
std::optional<std::string> parentOf(std::string_view relative) {
    if (relative.empty()) return std::nullopt;
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool holdsName(const std::vector<BeamFileEntry>& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const BeamFileEntry& e) { return e.name == name; });
}

bool isCancellation(const std::exception& e) {
    const auto* beam = dynamic_cast<const BeamError*>(&e);
    return beam && beam->kind() == BeamError::Kind::cancelled;
}

// The store itself cannot be used now, whatever the operation: its sentence says so, naming the
// host and what to do, where "failed reading" would send the user the wrong way.
bool isStoreUnavailable(const std::exception& e) {
    if (const auto* vault = dynamic_cast<const BackupError*>(&e))
        return vault->errorCase() == BackupError::Case::remoteUnavailable;
    const auto* beam = dynamic_cast<const BeamError*>(&e);
    if (!beam) return false;
    switch (beam->kind()) {
    case BeamError::Kind::cannotReach:
    case BeamError::Kind::noAnswer:
    case BeamError::Kind::connectionLost:
    case BeamError::Kind::loginRefused:
    case BeamError::Kind::hostKeyChanged:
    case BeamError::Kind::accessDenied:
        return true;
    default:
        return false;
    }
}

// The vault's error for `failure` caused by `e` (which stays what it is when it is one already). A
// login refused when the plan gave nothing to log in with is the plan's to mend.
BackupError vaultError(const std::string& failure, const std::exception& e) {
    if (const auto* vault = dynamic_cast<const BackupError*>(&e)) {
        if (vault->errorCase() == BackupError::Case::remoteUnavailable) return *vault;
    }
    if (const auto* beam = dynamic_cast<const BeamError*>(&e); beam && isStoreUnavailable(e)) {
        if (beam->kind() == BeamError::Kind::loginRefused && beam->offered() == BeamError::Offered::nothing)
            return BackupError::remoteSecretMissing();
        return BackupError::remoteUnavailable(*beam);
    }
    return BackupError::ioFailed(failure + ": " + e.what());
}

// Runs a provider call and turns its failure into the vault's own errors: cancellation stays
// cancellation, anything else is vaultError's.
template <class F>
decltype(auto) asVaultError(const std::string& failure, F&& call) {
    try {
        return call();
    } catch (const BackupError&) {
        throw;
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw BackupError::cancelled();
        throw vaultError(failure, e);
    }
}

std::mutex noticeMutex;
std::function<void(const std::string&)> noticeObserver;

void tellRemoteNotice(const std::string& sentence) {
    VaelAppLogger::shared("VaelBackup")->log(VaelLogLevel::info, "remote", sentence);
    // One at a time, so that sentences of several connections never interleave.
    std::lock_guard lock(noticeMutex);
    if (noticeObserver) noticeObserver(sentence);
}

std::string_view trailingSlashesStripped(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::unique_ptr<RemoteRepositoryBackend> RemoteRepositoryBackend::make(const BackupPlan& plan,
                                                                       const std::optional<std::string>& secret,
                                                                       const Clock& clock) {
    const auto profile = plan.destination.toBeamConnectionProfile(plan.id, plan.name);
    if (!profile) throw BackupError::remoteNotConfigured("Destination is not a remote protocol");

    std::unique_ptr<BeamStorageProvider> provider;
    if (profile->kind == ConnectionProtocolKind::sftp) {
        if (profile->host.empty() || profile->username.empty()) {
            throw BackupError::remoteNotConfigured("SFTP host and username are required.");
        }
        auto sftp = std::make_unique<SFTPStorageProvider>(*profile, secret);
        // The first connection to a server records its key, and a server may turn out to need one
        // channel per connection: the log and the program say so.
        sftp->setHostKeyHandler([](const BeamHostKeyNote& note) { tellRemoteNotice(note.sentence()); });
        sftp->rememberChannelsIn(SFTPStorageProvider::defaultChannelMemory());
        sftp->setChannelNoteHandler([](const std::string& sentence) { tellRemoteNotice(sentence); });
        provider = std::move(sftp);
    } else {
        if (profile->bucket.empty() || profile->accessKeyID.empty()) {
            throw BackupError::remoteNotConfigured("Bucket, Access Key ID, and Secret Access Key are required.");
        }
        if (!secret || secret->empty()) throw BackupError::remoteSecretMissing();
        provider = std::make_unique<S3R2StorageProvider>(*profile, *secret);
    }
    auto backend = std::make_unique<RemoteRepositoryBackend>(std::move(provider), plan.destination.remotePath, clock);
    backend->acceptHomeRelativeVault();
    return backend;
}

void RemoteRepositoryBackend::setNoticeObserver(std::function<void(const std::string& sentence)> observer) {
    std::lock_guard lock(noticeMutex);
    noticeObserver = std::move(observer);
}

RemoteRepositoryBackend::RemoteRepositoryBackend(std::shared_ptr<BeamStorageProvider> provider, std::string basePath,
                                                 const Clock& clock)
    : provider_(std::move(provider)), clock_(clock) {
    const std::string_view base = trailingSlashesStripped(basePath);
    basePath_ = provider_->distinguishesAbsolutePaths() ? std::string(base) : std::string(stripSlashes(base));
}

void RemoteRepositoryBackend::acceptHomeRelativeVault() {
    if (!provider_->distinguishesAbsolutePaths() || !basePath_.starts_with('/')) return;
    const std::string_view relative = stripSlashes(basePath_);
    if (!relative.empty()) homeRelativeBase_ = std::string(relative);
}

void RemoteRepositoryBackend::settleLocation() const {
    if (locationSettled_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(locationMutex_);
    if (locationSettled_.load(std::memory_order_relaxed)) return;
    if (homeRelativeBase_) {
        // Listed straight through the provider, where a missing folder lists as empty: what
        // remembers folders seen is keyed by paths below the base, which is not decided yet.
        const auto holdsVault = [&](const std::string& base) {
            const auto entries = asVaultError("Failed listing " + base, [&] { return provider_->listDirectory(base); });
            return std::any_of(entries.begin(), entries.end(), [](const BeamFileEntry& e) {
                return !e.isDirectory && e.name == layout::configName;
            });
        };
        // Nothing is decided on a failed look: a new vault written beside an old one that could
        // not be seen would split the plan's backups in two. A path as written that cannot be
        // listed at all (a folder of another user) still leaves the old place to be looked at.
        std::exception_ptr baseFailure;
        bool atBase = false;
        try {
            atBase = holdsVault(basePath_);
        } catch (const BackupError& e) {
            if (e.errorCase() == BackupError::Case::cancelled) throw;
            baseFailure = std::current_exception();
        }
        if (!atBase) {
            if (holdsVault(*homeRelativeBase_)) {
                locationNote_ = VaultLocationNote{basePath_, *homeRelativeBase_};
                basePath_ = *homeRelativeBase_;
            } else if (baseFailure) {
                std::rethrow_exception(baseFailure);
            }
        }
    }
    locationSettled_.store(true, std::memory_order_release);
}

std::optional<std::string> RemoteRepositoryBackend::acceptedHostKeyNote() {
    const auto note = provider_->acceptedHostKey();
    if (!note) return std::nullopt;
    return note->sentence();
}

std::optional<VaultLocationNote> RemoteRepositoryBackend::locationNote() {
    try {
        settleLocation();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::lock_guard lock(locationMutex_);
    return locationNote_;
}

std::string RemoteRepositoryBackend::remotePath(std::string_view relative) const {
    settleLocation();
    const std::string_view stripped = stripSlashes(relative);
    if (basePath_.empty()) return std::string(stripped);
    if (stripped.empty()) return basePath_;
    if (basePath_ == "/") return "/" + std::string(stripped);
    return basePath_ + "/" + std::string(stripped);
}

std::string RemoteRepositoryBackend::displayDescription() const {
    std::lock_guard lock(locationMutex_);
    return provider_->displayName() + " (" + basePath_ + ")";
}

int RemoteRepositoryBackend::concurrentTransfersHint() const { return std::max(1, provider_->concurrentTransfersHint()); }

void RemoteRepositoryBackend::testConnection() {
    asVaultError("Cannot reach " + displayDescription(), [&] { provider_->testConnection(); });
}

// --- what is known to exist -------------------------------------------------------------------

void RemoteRepositoryBackend::noteFolder(std::string_view relative) {
    std::lock_guard lock(mutex_);
    for (std::optional<std::string> folder = std::string(relative); folder; folder = parentOf(*folder)) {
        if (!knownFolders_.insert(*folder).second) break;
    }
}

void RemoteRepositoryBackend::noteListing(std::string_view folder, const std::vector<BeamFileEntry>& entries) {
    // A missing folder lists as empty too: only entries show that the folder is there.
    if (!entries.empty()) noteFolder(folder);
    std::lock_guard lock(mutex_);
    for (const auto& e : entries) {
        if (e.isDirectory) knownFolders_.insert(folder.empty() ? e.name : std::string(folder) + "/" + e.name);
    }
}

bool RemoteRepositoryBackend::isKnownFolder(std::string_view relative) {
    std::lock_guard lock(mutex_);
    return knownFolders_.contains(std::string(relative));
}

bool RemoteRepositoryBackend::isShownAbsent(std::string_view relative) {
    // List the deepest folder above `relative` known to exist, or the folder holding the vault
    // root: when the next step down is missing there, so is everything below it.
    std::optional<std::string> folder = parentOf(relative);
    std::string child(relative);
    while (folder && !isKnownFolder(*folder)) {
        child = *folder;
        folder = parentOf(*folder);
    }
    std::string providerFolder, name;
    if (folder) {
        providerFolder = remotePath(*folder);
        name = lastComponent(child);
    } else {
        if (basePath_.empty() || basePath_ == "/") return false;  // a root is never absent
        providerFolder = provider_->parentPath(basePath_);
        name = lastComponent(basePath_);
    }
    std::vector<BeamFileEntry> entries;
    try {
        entries = provider_->listDirectory(providerFolder);
    } catch (const std::exception&) {
        return false;
    }
    if (folder) noteListing(*folder, entries);
    if (!holdsName(entries, name)) return true;
    if (child != relative) noteFolder(child);
    return false;
}

bool RemoteRepositoryBackend::isFileShownAbsent(std::string_view relative) {
    const std::string folder = parentOf(relative).value_or("");
    std::vector<BeamFileEntry> entries;
    try {
        entries = provider_->listDirectory(remotePath(folder));
    } catch (const std::exception&) {
        return isShownAbsent(folder);
    }
    noteListing(folder, entries);
    const std::string name = lastComponent(relative);
    return std::none_of(entries.begin(), entries.end(),
                        [&](const BeamFileEntry& e) { return !e.isDirectory && e.name == name; });
}

// --- transfers --------------------------------------------------------------------------------

RemoteRepositoryBackend::Fetched RemoteRepositoryBackend::fetch(std::string_view relative, std::int64_t maxBytes,
                                                                const std::string& failure) {
    try {
        auto bytes = provider_->downloadBytes(remotePath(relative), maxBytes);
        if (!bytes) return {Fetch::tooLarge, {}};
        return {Fetch::found, std::move(*bytes)};
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw BackupError::cancelled();
        // A store that cannot be used now cannot show anything absent either.
        if (!isStoreUnavailable(e) && isFileShownAbsent(relative)) return {Fetch::absent, {}};
        throw vaultError(failure, e);
    }
}

void RemoteRepositoryBackend::upload(ByteView data, std::string_view relative) {
    asVaultError("Failed writing " + lastComponent(relative), [&] { provider_->uploadBytes(data, remotePath(relative)); });
    if (auto folder = parentOf(relative)) noteFolder(*folder);
}

void RemoteRepositoryBackend::uploadReplacing(ByteView data, std::string_view relative) {
    if (provider_->replacesWholeOnUpload()) {
        upload(data, relative);
        return;
    }
    // The old item stays whole until the new one is complete under a name listings ignore.
    const std::string part = std::string(relative) + ".part." + Uuid::random().string().substr(0, 8);
    try {
        upload(data, part);
        asVaultError("Failed writing " + lastComponent(relative),
                     [&] { provider_->renameItem(remotePath(part), remotePath(relative), false); });
    } catch (...) {
        try {
            provider_->deleteItem(remotePath(part), false);
        } catch (...) {
        }
        throw;
    }
}

void RemoteRepositoryBackend::remove(std::string_view relative) {
    try {
        provider_->deleteItem(remotePath(relative), false);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw BackupError::cancelled();
        // Removing what is not there succeeds, as it does on a local vault.
        if (!isStoreUnavailable(e) && isFileShownAbsent(relative)) return;
        throw vaultError("Failed deleting " + lastComponent(relative), e);
    }
}

void RemoteRepositoryBackend::createFolder(std::string_view relative) {
    if (isKnownFolder(relative)) return;
    try {
        provider_->createDirectory(remotePath(relative));
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw BackupError::cancelled();
        // Most often the folder exists already; the upload that follows decides. The vault's own
        // folder is the exception when the folder meant to hold it cannot be listed, holds a file
        // of its name or is not the login's to write in: then the reason is the mkdir's, not a
        // record missing from the vault.
        if (!relative.empty()) return;
        if (const auto* beam = dynamic_cast<const BeamError*>(&e);
            beam && beam->kind() == BeamError::Kind::accessDenied)
            throw vaultError("Cannot create the vault folder", e);
        std::string folder = remotePath(relative);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        bool blocked = false;
        try {
            const std::string name = lastComponent(folder);
            for (const BeamFileEntry& entry : provider_->listDirectory(provider_->parentPath(folder)))
                blocked = blocked || (!entry.isDirectory && entry.name == name);
        } catch (const std::exception& listing) {
            if (isCancellation(listing)) throw BackupError::cancelled();
            blocked = true;
        }
        if (blocked) throw vaultError("Cannot create the vault folder " + folder, e);
        return;
    }
    noteFolder(relative);
}

std::vector<BeamFileEntry> RemoteRepositoryBackend::listFolder(std::string_view relative) {
    auto entries = provider_->listDirectory(remotePath(relative));
    noteListing(relative, entries);
    return entries;
}

std::optional<std::vector<BeamFileEntry>> RemoteRepositoryBackend::listFolderIfPresent(std::string_view relative) {
    try {
        return listFolder(relative);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw BackupError::cancelled();
        // Only a folder shown to be absent counts as empty; any other failure must not read as
        // "nothing stored".
        if (!isStoreUnavailable(e) && isShownAbsent(relative)) return std::nullopt;
        throw vaultError("Failed listing " + (relative.empty() ? displayDescription() : std::string(relative)), e);
    }
}

// --- configuration ----------------------------------------------------------------------------

bool RemoteRepositoryBackend::isInitialized() {
    const auto entries = listFolderIfPresent("");
    return entries && std::any_of(entries->begin(), entries->end(), [](const BeamFileEntry& e) {
               return !e.isDirectory && e.name == layout::configName;
           });
}

RepositoryConfig RemoteRepositoryBackend::readConfig() {
    const std::string failure = "Cannot read repository config";
    Fetched item = fetch(layout::configName, layout::maxRecordBytes, failure);
    if (item.outcome == Fetch::absent) throw BackupError::repositoryNotInitialized(displayDescription());
    if (item.outcome == Fetch::tooLarge) throw BackupError::ioFailed(failure + ": the file is too large");
    RepositoryConfig config = asVaultError(failure, [&] { return RepositoryConfig::fromJson(json::parse(toString(item.bytes))); });
    std::lock_guard lock(mutex_);
    config_ = config;
    return config;
}

bool RemoteRepositoryBackend::holdsAnyObject() {
    if (!listSnapshotIDs().empty()) return true;
    const auto fanOuts = listFolderIfPresent(layout::chunksFolder);
    if (!fanOuts) return false;
    for (const auto& fan : *fanOuts) {
        if (!fan.isDirectory || !layout::isFanOutName(fan.name)) continue;
        const auto entries = listFolderIfPresent(std::string(layout::chunksFolder) + "/" + fan.name);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (!e.isDirectory && layout::chunkIDFromListing(fan.name, e.name)) return true;
        }
    }
    return false;
}

void RemoteRepositoryBackend::replaceConfig(const RepositoryConfig& config) {
    if (!isInitialized()) throw BackupError::repositoryNotInitialized(displayDescription());
    uploadReplacing(toBytes(json::encodePretty(config.toJson())), layout::configName);
    std::lock_guard lock(mutex_);
    config_ = config;
}

void RemoteRepositoryBackend::writeConfigBackup(const RepositoryConfig& config) {
    uploadReplacing(toBytes(json::encodePretty(config.toJson())), layout::configBackupName);
}

void RemoteRepositoryBackend::removeConfigBackup() { remove(layout::configBackupName); }

bool RemoteRepositoryBackend::writeConfig(const RepositoryConfig& config) {
    createFolder("");
    createFolder(layout::chunksFolder);
    createFolder(layout::snapshotsFolder);
    // No store here offers a create that fails on an existing object. Two initialisations that
    // both passed the lock's read-write-read still exclude each other: each confirms before its
    // first look, just before its upload and after its read-back that the lock record is still
    // its own. Of two records the later one stays, so the initialisation that wrote the earlier
    // one gives way at one of its confirmations, and the later one, confirming only after its
    // own record was written, finds a configuration written before that. The earlier one's
    // upload may still land after the later one's look, though: a configuration found replaced
    // after the last confirmation came from an initialisation that had lost the lock, and is
    // written again, so the one that holds the lock never reports a vault whose configuration
    // is not its own.
    confirmLockHeld();
    if (isInitialized()) return false;
    if (holdsAnyObject()) {
        throw BackupError::ioFailed("Refusing to create a new vault in " + displayDescription() +
                                    ": it already holds chunks or snapshots but no config.json");
    }
    const Bytes encoded = toBytes(json::encodePretty(config.toJson()));
    confirmLockHeld();
    uploadReplacing(encoded, layout::configName);
    bool mine = readConfig() == config;
    confirmLockHeld();
    if (mine && readConfig() != config) {
        uploadReplacing(encoded, layout::configName);
        mine = readConfig() == config;
        confirmLockHeld();
    }
    if (mine) {
        std::lock_guard lock(mutex_);
        config_ = config;
    }
    return mine;
}

void RemoteRepositoryBackend::confirmLockHeld() {
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        held = heldLock_;
    }
    if (!held) return;  // called without the lock: nothing to confirm
    const auto stored = readLockRecord();
    if (stored != held) throw BackupError::repositoryLocked(stored ? stored->holderText() : std::string(layout::lockName));
}

// --- chunks -----------------------------------------------------------------------------------

std::int64_t RemoteRepositoryBackend::chunkBound() {
    {
        std::lock_guard lock(mutex_);
        if (config_) return layout::maxSealedChunkBytes(*config_);
    }
    try {
        return layout::maxSealedChunkBytes(readConfig());
    } catch (const BackupError& e) {
        if (e.errorCase() == BackupError::Case::cancelled) throw;
        return layout::maxSealedChunkBytes();
    }
}

bool RemoteRepositoryBackend::hasChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) return false;
    {
        std::lock_guard lock(mutex_);
        if (knownChunksCache_) return knownChunksCache_->contains(*id);
    }
    // The workers of an audit or a backup all look up at once: one of them lists, the others
    // take its set rather than each listing every folder again. A failed listing leaves no set,
    // and the next waiter lists itself.
    std::lock_guard listing(chunkListingMutex_);
    {
        std::lock_guard lock(mutex_);
        if (knownChunksCache_) return knownChunksCache_->contains(*id);
    }
    {
        std::lock_guard lock(mutex_);
        chunkListingRuns_ = true;
    }
    std::unordered_set<std::string> known;
    try {
        for (auto& chunk : listAllChunkIDs()) known.insert(std::move(chunk.sha256));
    } catch (...) {
        std::lock_guard lock(mutex_);
        chunkListingRuns_ = false;
        writtenDuringListing_.clear();
        deletedDuringListing_.clear();
        throw;
    }
    std::lock_guard lock(mutex_);
    chunkListingRuns_ = false;
    known.merge(writtenDuringListing_);
    for (const std::string& gone : deletedDuringListing_) known.erase(gone);
    writtenDuringListing_.clear();
    deletedDuringListing_.clear();
    const bool found = known.contains(*id);
    knownChunksCache_ = std::move(known);
    return found;
}

void RemoteRepositoryBackend::noteChunksWritten(const std::string* first, const std::string* last) {
    std::lock_guard lock(mutex_);
    if (knownChunksCache_) knownChunksCache_->insert(first, last);
    if (!chunkListingRuns_) return;
    for (auto it = first; it != last; ++it) {
        writtenDuringListing_.insert(*it);
        deletedDuringListing_.erase(*it);
    }
}

void RemoteRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    createFolder(layout::fanOutPath(id));
    upload(data, layout::chunkPath(id));
    noteChunksWritten(&id, &id + 1);
}

void RemoteRepositoryBackend::replaceChunk(const std::string& sha256, ByteView data) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    createFolder(layout::fanOutPath(id));
    uploadReplacing(data, layout::chunkPath(id));
    noteChunksWritten(&id, &id + 1);
}

void RemoteRepositoryBackend::writeChunks(std::span<const ChunkToWrite> chunks) {
    std::vector<std::string> ids;
    std::vector<BeamStorageProvider::BytesUpload> uploads;
    ids.reserve(chunks.size());
    uploads.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        ids.push_back(layout::validChunkIDOrThrow(chunk.sha256));
        createFolder(layout::fanOutPath(ids.back()));
        uploads.push_back({chunk.data, remotePath(layout::chunkPath(ids.back()))});
    }
    std::size_t failed = 0;
    std::exception_ptr failure;
    try {
        provider_->uploadEachBytes(uploads, failed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string relative = layout::chunkPath(ids.at(std::min(failed, ids.size() - 1)));
        asVaultError("Failed writing " + lastComponent(relative), [&] { std::rethrow_exception(failure); });
    }
    noteChunksWritten(ids.data(), ids.data() + ids.size());
}

Bytes RemoteRepositoryBackend::readChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) throw BackupError::chunkMissing(text::asciiLowercased(sha256));
    Fetched item = fetch(layout::chunkPath(*id), chunkBound(), "Failed reading chunk " + id->substr(0, 12));
    if (item.outcome == Fetch::absent) throw BackupError::chunkMissing(*id);
    if (item.outcome == Fetch::tooLarge) throw BackupError::chunkCorrupted(BackupVaultCrypto::chunkObjectID(*id));
    return std::move(item.bytes);
}

void RemoteRepositoryBackend::deleteChunk(const std::string& sha256) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    remove(layout::chunkPath(id));
    std::lock_guard lock(mutex_);
    if (knownChunksCache_) knownChunksCache_->erase(id);
    if (chunkListingRuns_) {
        deletedDuringListing_.insert(id);
        writtenDuringListing_.erase(id);
    }
}

std::vector<RepositoryChunkInfo> RemoteRepositoryBackend::listAllChunkIDs() {
    std::vector<RepositoryChunkInfo> out;
    // What a killed run left in the chunk folders is noted on the way, for the removal of
    // unfinished uploads to use without listing every folder again.
    std::vector<std::pair<std::string, BeamFileEntry>> unfinished;
    const auto fanOuts = listFolderIfPresent(layout::chunksFolder);
    if (!fanOuts) return out;
    std::vector<std::string> names;
    for (const auto& fan : *fanOuts)
        if (fan.isDirectory && layout::isFanOutName(fan.name)) names.push_back(fan.name);
    // Up to 256 folders, each one request that waits on the store: as many are listed at once as
    // the store takes transfers at once. The listings keep the folders' order.
    std::vector<std::optional<std::vector<BeamFileEntry>>> listed(names.size());
    const auto listOne = [&](std::size_t i) {
        listed[i] = listFolderIfPresent(std::string(layout::chunksFolder) + "/" + names[i]);
    };
    const std::size_t lanes = std::min<std::size_t>(
        {std::size_t(std::max(1, concurrentTransfersHint())), maximumConcurrentListings, names.size()});
    if (lanes <= 1) {
        for (std::size_t i = 0; i < names.size(); ++i) listOne(i);
    } else {
        TaskGroup group(lanes, names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!group.submit([&listOne, i](std::stop_token) { listOne(i); })) break;
        group.wait();
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!listed[i]) continue;  // removed since the folder above was listed
        const std::string folder = std::string(layout::chunksFolder) + "/" + names[i];
        for (auto& e : *listed[i]) {
            if (e.isDirectory) continue;
            if (auto id = layout::chunkIDFromListing(names[i], e.name))
                out.push_back({std::move(*id), e.sizeBytes, e.modifiedAt});
            else if (isUnfinishedUpload(e))
                unfinished.emplace_back(folder, e);
        }
    }
    std::lock_guard lock(mutex_);
    unfinishedInChunkFolders_ = std::move(unfinished);
    return out;
}

// --- unfinished uploads -----------------------------------------------------------------------

// The provider's own temporary names, and this backend's for a store that cannot replace an item
// whole (the configuration, manifests and the lock go up under them there).
bool RemoteRepositoryBackend::isUnfinishedUpload(const BeamFileEntry& entry) const {
    return !entry.isDirectory &&
           (provider_->isUnfinishedUploadName(entry.name) || LocalVaultFiles::isPartFileName(entry.name));
}

std::int64_t RemoteRepositoryBackend::removeUnfinishedUploads(std::chrono::seconds minimumAge,
                                                              ChunkFolders chunkFolders) {
    std::int64_t removed = 0;
    try {
        const auto root = listFolderIfPresent("");
        if (!root) return 0;
        std::optional<Date> reference;
        bool holdsLock = false;
        bool alone = false;
        {
            std::lock_guard lock(mutex_);
            holdsLock = heldLock_.has_value();
            alone = holdsLock && lockTakenAlone_;
        }
        if (holdsLock)
            for (const auto& e : *root)
                if (!e.isDirectory && e.name == layout::lockName) reference = e.modifiedAt;
        // The store dates items to the second: what it dates in the lock's own second may be of
        // this holder.
        const Date cutoff = alone && reference ? *reference - std::chrono::seconds(1)
                                               : reference.value_or(clock_.now()) - minimumAge;
        // An entry the store gives no time for counts as old, as an unreferenced chunk does.
        const auto removeIfLeft = [&](std::string_view folder, const BeamFileEntry& e) {
            if (!isUnfinishedUpload(e) || (e.modifiedAt && *e.modifiedAt > cutoff)) return;
            const std::string relative = folder.empty() ? e.name : std::string(folder) + "/" + e.name;
            try {
                provider_->deleteItem(remotePath(relative), false);
                ++removed;
            } catch (const std::exception& error) {
                if (isCancellation(error)) throw;
            }
        };
        for (const auto& e : *root) removeIfLeft("", e);
        if (const auto snapshots = listFolderIfPresent(layout::snapshotsFolder))
            for (const auto& e : *snapshots) removeIfLeft(layout::snapshotsFolder, e);
        if (!provider_->leavesUnfinishedUploads()) return removed;
        if (chunkFolders == ChunkFolders::list) listAllChunkIDs();
        std::vector<std::pair<std::string, BeamFileEntry>> inChunkFolders;
        {
            std::lock_guard lock(mutex_);
            inChunkFolders.swap(unfinishedInChunkFolders_);
        }
        for (const auto& [folder, e] : inChunkFolders) removeIfLeft(folder, e);
    } catch (const BackupError& error) {
        if (error.errorCase() == BackupError::Case::cancelled) throw;
    } catch (const std::exception& error) {
        if (isCancellation(error)) throw BackupError::cancelled();
    }
    return removed;
}

// --- snapshots --------------------------------------------------------------------------------

void RemoteRepositoryBackend::writeSnapshot(const std::string& id, ByteView sealedData) {
    layout::requireSnapshotID(id);
    createFolder(layout::snapshotsFolder);
    uploadReplacing(sealedData, layout::snapshotPath(id));
}

Bytes RemoteRepositoryBackend::readSnapshot(const std::string& id) {
    if (!layout::isSnapshotID(id)) throw BackupError::snapshotNotFound(id);
    Fetched item = fetch(layout::snapshotPath(id), layout::maxSealedManifestBytes(), "Failed reading snapshot " + id);
    if (item.outcome == Fetch::absent) throw BackupError::snapshotNotFound(id);
    if (item.outcome == Fetch::tooLarge) throw BackupError::chunkCorrupted(BackupVaultCrypto::snapshotObjectID(id));
    return std::move(item.bytes);
}

void RemoteRepositoryBackend::deleteSnapshot(const std::string& id) {
    layout::requireSnapshotID(id);
    remove(layout::snapshotPath(id));
}

std::vector<std::string> RemoteRepositoryBackend::listSnapshotIDs() {
    std::vector<std::string> ids;
    const auto entries = listFolderIfPresent(layout::snapshotsFolder);
    if (!entries) return ids;
    for (const auto& e : *entries) {
        if (e.isDirectory) continue;
        if (auto id = layout::snapshotIDFromListing(e.name)) ids.push_back(std::move(*id));
    }
    std::stable_sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

void RemoteRepositoryBackend::checkAvailableSpace(std::int64_t) { testConnection(); }

// --- lock -------------------------------------------------------------------------------------

std::optional<RepositoryLockRecord> RemoteRepositoryBackend::readLockRecord(bool* unreadable) {
    // Under contention the record can go and come back between a failed download and the
    // listing that looks for it; one more download settles that case.
    Fetched item;
    for (int attempt = 1;; ++attempt) {
        try {
            item = fetch(layout::lockName, layout::maxRecordBytes, "Failed reading lock.json");
            break;
        } catch (const BackupError& e) {
            if (attempt == 2 || e.errorCase() != BackupError::Case::ioFailed) throw;
        }
    }
    if (unreadable) *unreadable = item.outcome == Fetch::tooLarge;
    if (item.outcome != Fetch::found) return std::nullopt;
    try {
        return RepositoryLockRecord::decode(toString(item.bytes));
    } catch (const std::exception&) {
        // An unreadable record excludes nobody, as on a local vault.
        if (unreadable) *unreadable = true;
        return std::nullopt;
    }
}

void RemoteRepositoryBackend::awaitOwnRecord(const RepositoryLockRecord& mine,
                                             const std::optional<RepositoryLockRecord>& before) {
    // A store may answer a read with what it held before a write it has acknowledged. Until the
    // new record shows, a read gives the record seen before the write (or none, or a partial
    // one); any other record is another acquirer's, written after ours.
    // That other acquirer may also have finished and removed its record before any read here saw
    // it: the lock is then free and shows no record, as it may while ours is still on its way. So
    // while no record shows, ours is written again every so often: a store that was only slow to
    // show it gets the same record once more, and a free lock is taken as any acquirer takes it.
    constexpr auto rewriteAfter = std::chrono::seconds(1);
    const auto deadline = clock_.steadyNow() + lockReadBackPatience;
    auto written = clock_.steadyNow();
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        const auto stored = readLockRecord();
        if (stored == mine) return;
        if (stored && stored != before) throw BackupError::repositoryLocked(stored->holderText());
        const auto now = clock_.steadyNow();
        if (now >= deadline) {
            throw BackupError::ioFailed("Failed writing lock.json: the store does not show the written record");
        }
        if (!stored && now - written >= rewriteAfter) {
            upload(toBytes(mine.encode()), layout::lockName);
            written = clock_.steadyNow();
        }
        clock_.sleepFor(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
}

void RemoteRepositoryBackend::acquireLock(const std::string& owner) {
    createFolder("");
    bool unreadable = false;
    const auto existing = readLockRecord(&unreadable);
    if (existing && RepositoryLock::excludes(*existing, displayDescription(), clock_.now())) {
        throw BackupError::repositoryLocked(existing->holderText());
    }
    // A record aged out, of another machine or unreadable is overridden: its holder may still write.
    const bool alone = existing ? RepositoryLock::holderHasEnded(*existing, displayDescription()) : !unreadable;
    RepositoryLockRecord record = RepositoryLockRecord::current(owner, clock_);
    // Held from before the upload: a failed upload may still have stored it.
    RepositoryLock::noteHeld(record);
    try {
        upload(toBytes(record.encode()), layout::lockName);
        awaitOwnRecord(record, existing);
    } catch (const BackupError& e) {
        if (e.errorCase() == BackupError::Case::repositoryLocked) {
            // Another acquirer's record replaced this one: there is nothing of ours to remove, and
            // a removal could take theirs.
            RepositoryLock::noteLetGo(record);
            throw;
        }
        // What a failed or unconfirmed upload may have stored is removed like a held record.
        {
            std::lock_guard lock(mutex_);
            heldLock_ = record;
        }
        releaseLock();
        throw;
    } catch (...) {
        RepositoryLock::noteLetGo(record);
        throw;
    }
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(record);
    lockTakenAlone_ = alone;
}

void RemoteRepositoryBackend::releaseLock() noexcept {
    std::vector<RepositoryLockRecord> ours;
    {
        std::lock_guard lock(mutex_);
        if (!heldLock_) return;
        ours.swap(unconfirmedRenewals_);
        ours.push_back(*heldLock_);
        heldLock_.reset();
        lockTakenAlone_ = false;
    }
    // Held until it is gone, so another object of this process never takes it over in between and
    // loses its own record to the removal.
    const bool removed = removeLockRecord(ours);
    for (const RepositoryLockRecord& record : ours) RepositoryLock::noteLetGo(record);
    if (removed) return;
    // The store cannot be reached now (a server that went away): the record goes once it can be,
    // through a backend of its own on the same provider, as this object will be gone by then.
    try {
        const std::string description = displayDescription();
        std::string base;
        {
            std::lock_guard lock(locationMutex_);
            base = basePath_;
        }
        for (const RepositoryLockRecord& record : ours)
            RepositoryLock::releaseLater(description, record, [provider = provider_, base, record] {
                RemoteRepositoryBackend again(provider, base);
                return again.removeLockRecord({record});
            });
    } catch (...) {
        // Only this process then takes the record over at once.
    }
}

bool RemoteRepositoryBackend::removeLockRecord(const std::vector<RepositoryLockRecord>& ours) noexcept {
    try {
        const auto stored = readLockRecord();
        if (stored && std::find(ours.begin(), ours.end(), *stored) != ours.end()) remove(layout::lockName);
        return true;
    } catch (...) {
        return false;
    }
}

void RemoteRepositoryBackend::refreshLock() {
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        held = heldLock_;
    }
    if (!held || readLockRecord() != held) return;
    RepositoryLockRecord renewed = RepositoryLockRecord::current(held->owner, clock_);
    // Held before it is written, so this process never takes its own renewed record for a stale one.
    RepositoryLock::noteHeld(renewed);
    try {
        uploadReplacing(toBytes(renewed.encode()), layout::lockName);
    } catch (...) {
        // It may be stored all the same: the release removes either.
        std::lock_guard lock(mutex_);
        unconfirmedRenewals_.push_back(std::move(renewed));
        throw;
    }
    RepositoryLock::noteLetGo(*held);
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(renewed);
}

}  // namespace vael
