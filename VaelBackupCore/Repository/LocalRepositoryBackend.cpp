#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalVaultFiles.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

namespace vael {

namespace fs = std::filesystem;
namespace layout = RepositoryLayout;

namespace {

using namespace LocalVaultFiles;

ByteView bytesOf(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string errorText(const std::exception& e) {
    if (const auto* se = dynamic_cast<const std::system_error*>(&e)) return se->code().message();
    return e.what();
}

// Serialises lock decisions among processes of this machine through flock(2) on the vault
// folder. Where the file system offers no advisory locks the exclusive create still decides
// between two fresh acquirers.
class FolderGuard {
public:
    explicit FolderGuard(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_) return;
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    platform::UniqueFd fd_;
};

bool isHidden(std::string_view name) { return name.starts_with("."); }

// Removing what is not there succeeds; any other failure is ioFailed.
void removeItem(platform::FileSystem& fileSystem, const fs::path& file) {
    try {
        fileSystem.remove(file);
    } catch (const std::system_error& e) {
        throw BackupError::ioFailed("Failed deleting " + file.filename().string() + ": " + describe(e.code().value()));
    }
}

// A folder that cannot be listed is a failure, never an empty folder.
std::vector<platform::FolderEntry> listOrThrow(platform::FileSystem& fileSystem, const fs::path& folder,
                                               platform::ListingDetail detail) {
    try {
        return fileSystem.listFolder(folder, detail);
    } catch (const std::system_error& e) {
        throw BackupError::ioFailed("Failed listing " + folder.string() + ": " + describe(e.code().value()));
    }
}

fs::path normalisedRoot(fs::path root) {
    if (root.empty()) root = ".";
    fs::path p = fs::absolute(root).lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
    return p;
}

}  // namespace

LocalRepositoryBackend::LocalRepositoryBackend(fs::path rootURL, platform::FileSystem& fileSystem, const Clock& clock)
    : root_(normalisedRoot(std::move(rootURL))),
      fileSystem_(fileSystem),
      clock_(clock),
      partNameStart_([] {
          const auto bytes = Uuid::random().bytes();
          return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
                 std::uint32_t(bytes[3]);
      }()) {}

LocalRepositoryBackend::~LocalRepositoryBackend() {
    awaitSweep();
    stopBackgroundFlush();
    try {
        flushPending();
    } catch (...) {
        std::lock_guard lock(mutex_);
        // The run already failed or is being abandoned; unnamed chunks are simply not kept.
        for (const auto& [id, chunk] : pending_) {
            try {
                fileSystem_.remove(chunk.part);
            } catch (...) {
            }
        }
    }
}

fs::path LocalRepositoryBackend::path(std::string_view relative) const { return root_ / fs::path(relative); }

void LocalRepositoryBackend::ensureBaseDirectories() const {
    bool created = false;
    try {
        created = fileSystem_.createFolders(root_, folderMode);
        fileSystem_.createFolders(path(layout::chunksFolder), folderMode);
        fileSystem_.createFolders(path(layout::snapshotsFolder), folderMode);
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), root_, 0);
    }
    // A new vault folder must itself survive a crash, or its synced configuration goes with it.
    if (created && root_.has_parent_path()) {
        try {
            fileSystem_.syncFolder(root_.parent_path());
        } catch (const std::system_error&) {
        }
    }
}

// Replaces `target` whole through a synced part file and syncs its folder.
void LocalRepositoryBackend::writeItem(const fs::path& target, ByteView data) const {
    try {
        fileSystem_.writeDurably(target, data,
                                 {.mode = itemMode, .temporaryName = ownPartNameFor(target), .replaceExisting = true});
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), target, data.size());
    }
}

// Writes `data` to the new part file `part` beside `target`. Nothing more: the one file-system
// sync of its batch makes it durable before it is named.
void LocalRepositoryBackend::writePartFileAs(const fs::path& part, const fs::path& target, ByteView data) const {
    std::unique_ptr<platform::WritableFile> file;
    try {
        const int umask = umask_.load(std::memory_order_relaxed);
        file = umask < 0 ? fileSystem_.createFile(part, itemMode)
                         : fileSystem_.createFileUnderUmask(part, itemMode, unsigned(umask));
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), target, data.size());
    }
    try {
        file->write(data);
        file->close();
    } catch (const std::system_error& e) {
        file.reset();
        try {
            fileSystem_.remove(part);
        } catch (...) {
        }
        throwWriteError(e.code().value(), target, data.size());
    }
}

bool LocalRepositoryBackend::isInitialized() {
    try {
        return fileSystem_.exists(path(layout::configName));
    } catch (const std::system_error&) {
        return false;
    }
}

RepositoryConfig LocalRepositoryBackend::readConfig() {
    const fs::path file = path(layout::configName);
    try {
        const auto bytes = fileSystem_.readFile(file);
        if (!bytes) throw BackupError::repositoryNotInitialized(root_.string());
        return RepositoryConfig::fromJson(json::parse(toString(*bytes)));
    } catch (const BackupError&) {
        throw;
    } catch (const std::exception& e) {
        throw BackupError::ioFailed("Cannot read repository config: " + errorText(e));
    }
}

bool LocalRepositoryBackend::holdsAnyObject() {
    if (!listSnapshotIDs().empty()) return true;
    {
        std::lock_guard lock(mutex_);
        if (!pending_.empty()) return true;
    }
    std::vector<platform::FolderEntry> fans;
    try {
        fans = fileSystem_.listFolder(path(layout::chunksFolder), platform::ListingDetail::namesAndKinds);
    } catch (const std::system_error&) {
        return false;
    }
    for (const auto& fan : fans) {
        if (!layout::isFanOutName(fan.name)) continue;
        try {
            const fs::path folder = path(layout::chunksFolder) / fan.name;
            for (const auto& e : fileSystem_.listFolder(folder, platform::ListingDetail::namesAndKinds)) {
                if (layout::chunkIDFromListing(fan.name, e.name)) return true;
            }
        } catch (const std::system_error&) {
        }
    }
    return false;
}

bool LocalRepositoryBackend::writeConfig(const RepositoryConfig& config) {
    if (isInitialized()) return false;
    if (holdsAnyObject()) {
        // Another program may have created the vault and begun filling it meanwhile.
        if (isInitialized()) return false;
        throw BackupError::ioFailed("Refusing to create a new vault in " + root_.string() +
                                    ": it already holds chunks or snapshots but no config.json");
    }
    syncChunks();
    ensureBaseDirectories();
    const std::string text = json::encodePretty(config.toJson());
    const fs::path target = path(layout::configName);
    try {
        // Created next to nothing, never over another writer's configuration: two programs that
        // initialise one folder at once end with one vault, the first one's.
        const bool created = fileSystem_.writeDurably(
            target, bytesOf(text), {.mode = itemMode, .temporaryName = ownPartNameFor(target), .replaceExisting = false});
        std::lock_guard lock(mutex_);
        createdUnderLock_ = created && heldLock_.has_value();
        return created;
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), target, text.size());
    }
}

void LocalRepositoryBackend::replaceConfig(const RepositoryConfig& config) {
    if (!isInitialized()) throw BackupError::repositoryNotInitialized(root_.string());
    syncChunks();
    const std::string text = json::encodePretty(config.toJson());
    writeItem(path(layout::configName), bytesOf(text));
}

void LocalRepositoryBackend::writeConfigBackup(const RepositoryConfig& config) {
    writeItem(path(layout::configBackupName), bytesOf(json::encodePretty(config.toJson())));
}

void LocalRepositoryBackend::removeConfigBackup() { removeItem(fileSystem_, path(layout::configBackupName)); }

// The largest sealed chunk this vault's configuration allows; without a readable configuration,
// the largest any vault allows.
std::int64_t LocalRepositoryBackend::chunkCeiling() {
    {
        std::lock_guard lock(mutex_);
        if (chunkCeiling_) return *chunkCeiling_;
    }
    std::int64_t plain = FastCDCChunker::maximumAllowedSize;
    bool known = false;
    try {
        plain = std::clamp<std::int64_t>(readConfig().chunkerMaxBytes, 1, FastCDCChunker::maximumAllowedSize);
        known = true;
    } catch (const std::exception&) {
    }
    const std::int64_t ceiling = BackupVaultCrypto::sealedSizeCeiling(plain);
    if (known) {
        std::lock_guard lock(mutex_);
        chunkCeiling_ = ceiling;
    }
    return ceiling;
}

// The kernel reads the files ahead while the caller works on earlier chunks, so the disk sees
// many reads at once even where few run at a time. A chunk still waiting under its part file is
// passed over: it was written moments ago.
void LocalRepositoryBackend::prefetchChunks(const std::vector<std::string>& sha256s) {
    for (const std::string& sha256 : sha256s) {
        const auto id = layout::canonicalChunkID(sha256);
        if (!id) continue;
        try {
            fileSystem_.openForReading(path(layout::chunkPath(*id)))->advise(platform::ReadAdvice::willNeed);
        } catch (const std::system_error&) {
        }
    }
}

Bytes LocalRepositoryBackend::readChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) throw BackupError::chunkMissing(text::asciiLowercased(sha256));
    const fs::path target = path(layout::chunkPath(*id));
    const platform::ReadOptions options{.maxBytes = std::size_t(chunkCeiling()), .uncached = true};
    const auto readFrom = [&](const fs::path& file) -> std::optional<Bytes> {
        try {
            return fileSystem_.readFile(file, options);
        } catch (const std::system_error& e) {
            // No chunk can be this large: reading it whole would only exhaust memory.
            if (e.code().value() == EFBIG) throw BackupError::chunkCorrupted(*id);
            throw BackupError::ioFailed("Failed reading chunk " + sha256.substr(0, 12) + ": " + e.code().message());
        }
    };
    std::optional<fs::path> part;
    {
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(*id); it != pending_.end()) part = it->second.part;
    }
    std::optional<Bytes> bytes = readFrom(part.value_or(target));
    // A flush on another thread may have renamed the part file into place since it was looked up.
    if (!bytes && part) bytes = readFrom(target);
    if (!bytes) throw BackupError::chunkMissing(*id);
    return std::move(*bytes);
}

void LocalRepositoryBackend::deleteChunk(const std::string& sha256) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    {
        // A flush names its batch in place: the chunk leaves it only between flushes.
        std::lock_guard flushLock(flushMutex_);
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(id); it != pending_.end()) {
            removeItem(fileSystem_, it->second.part);
            pendingBytes_ -= it->second.size;
            pending_.erase(it);
            return;
        }
    }
    removeItem(fileSystem_, path(layout::chunkPath(id)));
}

std::vector<RepositoryChunkInfo> LocalRepositoryBackend::listAllChunkIDs() {
    flushPending();
    std::vector<RepositoryChunkInfo> out;
    const fs::path chunks = path(layout::chunksFolder);
    if (!fileSystem_.exists(chunks)) return out;
    for (const auto& fan : listOrThrow(fileSystem_, chunks, platform::ListingDetail::namesAndKinds)) {
        if (!layout::isFanOutName(fan.name) || !fan.status.isDirectory) continue;
        for (const auto& e : listOrThrow(fileSystem_, chunks / fan.name, platform::ListingDetail::fullStatus)) {
            const auto id = layout::chunkIDFromListing(fan.name, e.name);
            if (!id || e.status.isDirectory) continue;
            out.push_back({*id, e.status.size, e.status.modifiedAt});
        }
    }
    return out;
}

void LocalRepositoryBackend::writeSnapshot(const std::string& id, ByteView sealedData) {
    layout::requireSnapshotID(id);
    syncChunks();
    ensureBaseDirectories();
    writeItem(path(layout::snapshotPath(id)), sealedData);
}

Bytes LocalRepositoryBackend::readSnapshot(const std::string& id) {
    if (!layout::isSnapshotID(id)) throw BackupError::snapshotNotFound(id);
    std::optional<Bytes> bytes;
    try {
        bytes = fileSystem_.readFile(path(layout::snapshotPath(id)),
                                     {.maxBytes = std::size_t(manifestCeiling), .uncached = false});
    } catch (const std::system_error& e) {
        if (e.code().value() == EFBIG) throw BackupError::chunkCorrupted(id);
        throw BackupError::ioFailed("Failed reading snapshot " + id + ": " + e.code().message());
    }
    if (!bytes) throw BackupError::snapshotNotFound(id);
    return std::move(*bytes);
}

void LocalRepositoryBackend::deleteSnapshot(const std::string& id) {
    layout::requireSnapshotID(id);
    removeItem(fileSystem_, path(layout::snapshotPath(id)));
}

std::vector<std::string> LocalRepositoryBackend::listSnapshotIDs() {
    const fs::path folder = path(layout::snapshotsFolder);
    if (!fileSystem_.exists(folder)) return {};
    std::vector<std::string> ids;
    for (const auto& entry : listOrThrow(fileSystem_, folder, platform::ListingDetail::namesAndKinds)) {
        if (isHidden(entry.name) || entry.status.isDirectory) continue;
        if (auto id = layout::snapshotIDFromListing(entry.name)) ids.push_back(std::move(*id));
    }
    std::stable_sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

void LocalRepositoryBackend::checkAvailableSpace(std::int64_t minimumRequiredBytes) {
    fs::path ancestor = root_;
    std::error_code ec;
    while (!fs::exists(ancestor, ec)) {
        const fs::path parent = ancestor.parent_path();
        if (parent == ancestor) break;
        ancestor = parent;
    }
    if (!fs::exists(ancestor, ec)) throw BackupError::destinationUnavailable(root_.string());
    // A file where a folder of the path should be: no vault can be made below it.
    if (!fs::is_directory(ancestor, ec)) throw BackupError::ioFailed("Not a folder: " + ancestor.string());

    struct statvfs vfs {};
    const bool haveFigures = ::statvfs(ancestor.c_str(), &vfs) == 0;
    // A read-only mount and a folder that refuses this user are told apart: the remedies differ.
    const bool readOnlyMount = haveFigures && (vfs.f_flag & ST_RDONLY) != 0;
    if (readOnlyMount) throw BackupError::destinationReadOnly(root_.string());
    if (::access(ancestor.c_str(), W_OK) != 0) {
        if (errno == EROFS) throw BackupError::destinationReadOnly(root_.string());
        // Not even the folder that would hold the destination is there: more likely a share or a
        // drive that is not mounted than a right to ask for.
        if (ancestor != root_ && ancestor != root_.parent_path())
            throw BackupError::destinationFolderMissing(root_.string(), ancestor.string());
        throw BackupError::destinationPermissionDenied(ancestor.string());
    }
    if (minimumRequiredBytes < 1 || !haveFigures) return;
    // f_bavail is what an unprivileged writer may still use, the figure a backup can count on.
    const auto available = std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
    // A full volume reports 0: it is refused like any other shortfall.
    if (available < minimumRequiredBytes) {
        throw BackupError::insufficientDiskSpace(available, minimumRequiredBytes);
    }
}

std::optional<RepositoryLockRecord> LocalRepositoryBackend::readLockRecord() const {
    try {
        const auto bytes = fileSystem_.readFile(path(layout::lockName));
        if (!bytes) return std::nullopt;
        return RepositoryLockRecord::decode(toString(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<RepositoryLockRecord> LocalRepositoryBackend::lockRecord() {
    const auto bytes = fileSystem_.readFile(path(layout::lockName));
    if (!bytes) return std::nullopt;
    try {
        return RepositoryLockRecord::decode(toString(*bytes));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void LocalRepositoryBackend::acquireLock(const std::string& owner) {
    ensureBaseDirectories();
    const fs::path file = path(layout::lockName);
    FolderGuard guard(root_);
    constexpr int attempts = 3;
    // Whether a record was removed whose holder may still be writing: one aged out, one of
    // another machine, or one that cannot be read.
    bool overrode = false;
    const Date startedAt = clock_.now();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        RepositoryLockRecord record = RepositoryLockRecord::current(owner, clock_);
        const std::string text = record.encode();
        std::unique_ptr<platform::WritableFile> created;
        try {
            created = fileSystem_.createFile(file, itemMode);
        } catch (const std::system_error& e) {
            if (e.code().value() != EEXIST) throwWriteError(e.code().value(), file, text.size());
        }
        if (created) {
            try {
                created->write(bytesOf(text));
                created->sync();
                created->close();
                fileSystem_.syncFolder(root_);
            } catch (const std::system_error& e) {
                created.reset();
                try {
                    fileSystem_.remove(file);
                } catch (...) {
                }
                throwWriteError(e.code().value(), file, text.size());
            }
            RepositoryLock::noteHeld(record);
            {
                std::lock_guard lock(mutex_);
                heldLock_ = std::move(record);
                if (!overrode) lockHeldAloneSince_ = startedAt;
            }
            // Listing every chunk folder takes a while in a large vault, and nothing this object
            // writes meanwhile can be taken for a stale part file: it goes on at once.
            {
                std::lock_guard sweeping(sweeperMutex_);
                if (sweeper_.joinable()) sweeper_.join();
                try {
                    sweeper_ = std::thread([this, abandoned = !overrode] { removeStalePartFiles(abandoned); });
                } catch (const std::system_error&) {
                    removeStalePartFiles(!overrode);
                }
            }
            return;
        }

        const auto existing = readLockRecord();
        if (existing && RepositoryLock::excludes(*existing, displayDescription(), clock_.now())) {
            throw BackupError::repositoryLocked(existing->holderText());
        }
        const bool holderEnded = existing && RepositoryLock::holderHasEnded(*existing, displayDescription());
        if (!holderEnded) overrode = true;
        try {
            fileSystem_.remove(file);
        } catch (const std::system_error&) {
        }
    }
    const auto holder = readLockRecord();
    throw BackupError::repositoryLocked(holder ? holder->holderText() : std::string(layout::lockName));
}

std::optional<Date> LocalRepositoryBackend::lockHeldAloneSince() const {
    std::lock_guard lock(mutex_);
    return heldLock_ ? lockHeldAloneSince_ : std::nullopt;
}

// Part files are written only by a lock holder or by a writer of its chunks. Under a lock that
// was free, or whose holder has ended, every part file not of this object's own writes was left
// by a process that died; otherwise only one older than any lock can live is sure to be.
void LocalRepositoryBackend::removeStalePartFiles(bool abandoned) noexcept {
    try {
        sweepPartFiles(abandoned);
    } catch (...) {
        // What stays is removed under a later lock.
    }
}

void LocalRepositoryBackend::awaitSweep() noexcept {
    std::lock_guard sweeping(sweeperMutex_);
    if (sweeper_.joinable()) sweeper_.join();
}

void LocalRepositoryBackend::sweepPartFiles(bool abandoned) {
    const auto now = clock_.now();
    const auto maxAge = std::chrono::duration<double>(RepositoryLock::staleAfterSeconds);
    const auto sweep = [&](const fs::path& folder) {
        std::vector<platform::FolderEntry> entries;
        try {
            entries = fileSystem_.listFolder(folder, platform::ListingDetail::namesAndKinds);
        } catch (const std::system_error&) {
            return;
        }
        for (const auto& e : entries) {
            if (e.status.isDirectory || !isPartFileName(e.name) || isOwnPartName(e.name)) continue;
            try {
                const auto status = fileSystem_.status(folder / e.name);
                if (status && !status->isDirectory && (abandoned || now - status->modifiedAt >= maxAge))
                    fileSystem_.remove(folder / e.name);
            } catch (const std::system_error&) {
            }
        }
    };
    sweep(root_);
    sweep(path(layout::snapshotsFolder));
    const fs::path chunks = path(layout::chunksFolder);
    std::vector<platform::FolderEntry> fans;
    try {
        fans = fileSystem_.listFolder(chunks, platform::ListingDetail::namesAndKinds);
    } catch (const std::system_error&) {
        return;
    }
    for (const auto& fan : fans) {
        if (fan.status.isDirectory && layout::isFanOutName(fan.name)) sweep(chunks / fan.name);
    }
}

void LocalRepositoryBackend::releaseLock() noexcept {
    // Part files under another holder's lock are never this object's to remove.
    awaitSweep();
    std::vector<RepositoryLockRecord> ours;
    {
        std::lock_guard lock(mutex_);
        lockHeldAloneSince_.reset();
        createdUnderLock_ = false;
        if (!heldLock_) return;
        ours.swap(unconfirmedRenewals_);
        ours.push_back(*heldLock_);
        heldLock_.reset();
    }
    // Held until it is gone, so another object of this process never takes it over in between and
    // loses its own record to the removal.
    const bool removed = removeLockRecord(fileSystem_, root_, ours);
    for (const RepositoryLockRecord& record : ours) RepositoryLock::noteLetGo(record);
    if (removed) return;
    // The folder cannot be reached (a drive pulled out): the record goes once it can be.
    try {
        for (const RepositoryLockRecord& record : ours)
            RepositoryLock::releaseLater(displayDescription(), record, [root = root_, record] {
                return removeLockRecord(platform::FileSystem::real(), root, {record});
            });
    } catch (...) {
        // Only this process then takes the record over at once.
    }
}

bool LocalRepositoryBackend::removeLockRecord(platform::FileSystem& fileSystem, const fs::path& root,
                                              const std::vector<RepositoryLockRecord>& ours) noexcept {
    try {
        FolderGuard guard(root);
        const fs::path file = root / std::string(layout::lockName);
        const auto bytes = fileSystem.readFile(file);
        if (!bytes) return true;
        std::optional<RepositoryLockRecord> stored;
        try {
            stored = RepositoryLockRecord::decode(toString(*bytes));
        } catch (const std::exception&) {
            // Not a record of ours.
        }
        if (stored && std::find(ours.begin(), ours.end(), *stored) != ours.end()) fileSystem.remove(file);
        return true;
    } catch (...) {
        return false;
    }
}

void LocalRepositoryBackend::refreshLock() {
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        held = heldLock_;
    }
    if (!held) return;
    const fs::path file = path(layout::lockName);
    FolderGuard guard(root_);
    // A record that is no longer ours was taken over; it is not ours to renew.
    if (readLockRecord() != held) return;
    RepositoryLockRecord renewed = RepositoryLockRecord::current(held->owner, clock_);
    // Held before it is written, so this process never takes its own renewed record for a stale one.
    RepositoryLock::noteHeld(renewed);
    try {
        writeItem(file, bytesOf(renewed.encode()));
    } catch (...) {
        // It may be in place all the same: the release removes either.
        std::lock_guard lock(mutex_);
        unconfirmedRenewals_.push_back(std::move(renewed));
        throw;
    }
    RepositoryLock::noteLetGo(*held);
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(renewed);
}

}  // namespace vael
