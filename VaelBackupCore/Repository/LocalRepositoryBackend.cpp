#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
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

constexpr unsigned itemMode = 0600;
constexpr unsigned folderMode = 0700;

std::string describe(int err) { return std::generic_category().message(err); }

// A write failure as the vault reports it; `err` is an errno value.
[[noreturn]] void throwWriteError(int err, const fs::path& target, std::size_t length) {
    if (platform::isOutOfSpace(err)) throw BackupError::insufficientDiskSpace(0, std::int64_t(length));
    throw BackupError::ioFailed("Failed writing " + target.filename().string() + ": " + describe(err));
}

// The part file's suffix: ".part." and eight upper-case hexadecimal digits.
constexpr std::string_view partMarker = ".part.";
constexpr std::size_t partSuffixLength = 8;

std::string partNameFor(const fs::path& target) {
    return target.filename().string() + std::string(partMarker) +
           Uuid::random().string().substr(0, partSuffixLength);
}

bool isPartFileName(std::string_view name) {
    const auto marker = name.rfind(partMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    const std::string_view suffix = name.substr(marker + partMarker.size());
    return suffix.size() == partSuffixLength && std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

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
    : root_(normalisedRoot(std::move(rootURL))), fileSystem_(fileSystem), clock_(clock) {}

LocalRepositoryBackend::~LocalRepositoryBackend() {
    stopBackgroundWriters();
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
                                 {.mode = itemMode, .temporaryName = partNameFor(target), .replaceExisting = true});
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), target, data.size());
    }
}

// Writes `data` to the new part file `part` beside `target`. The kernel is only asked to start
// writing it back, so the file-system sync of its batch finds little left to do.
void LocalRepositoryBackend::writePartFileAs(const fs::path& part, const fs::path& target, ByteView data) const {
    std::unique_ptr<platform::WritableFile> file;
    try {
        file = fileSystem_.createFile(part, itemMode);
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), target, data.size());
    }
    try {
        file->write(data);
        file->startWriteback();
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
        return fileSystem_.writeDurably(
            target, bytesOf(text),
            {.mode = itemMode, .temporaryName = partNameFor(target), .replaceExisting = false});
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

bool LocalRepositoryBackend::hasChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) return false;
    const bool present = holdsChunk(*id);
    if (!present) {
        constexpr std::size_t remembered = 4096;
        std::lock_guard lock(mutex_);
        if (foundMissing_.size() >= remembered) foundMissing_.clear();
        foundMissing_.insert(*id);
    }
    return present;
}

bool LocalRepositoryBackend::holdsChunk(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (pending_.contains(id)) return true;
    }
    try {
        return fileSystem_.exists(path(layout::chunkPath(id)));
    } catch (const std::system_error&) {
        return false;
    }
}

void LocalRepositoryBackend::ensureChunkFolder(const fs::path& folder, std::size_t length) {
    std::string key = folder.string();
    {
        std::lock_guard lock(mutex_);
        if (chunkFolders_.contains(key)) return;
    }
    try {
        fileSystem_.createFolders(folder, folderMode);
    } catch (const std::system_error& e) {
        throwWriteError(e.code().value(), folder, length);
    }
    std::lock_guard lock(mutex_);
    chunkFolders_.insert(std::move(key));
}

// The fan-out folder may be gone since it was first seen (another program tidied the vault):
// then it is made again, once.
void LocalRepositoryBackend::writeChunkPartFile(const fs::path& part, const fs::path& target, ByteView data) {
    try {
        writePartFileAs(part, target, data);
    } catch (const BackupError&) {
        bool folderGone = false;
        try {
            folderGone = !fileSystem_.exists(target.parent_path());
        } catch (const std::system_error&) {
        }
        if (!folderGone) throw;
        {
            std::lock_guard lock(mutex_);
            chunkFolders_.erase(target.parent_path().string());
        }
        ensureChunkFolder(target.parent_path(), data.size());
        writePartFileAs(part, target, data);
    }
}

void LocalRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    bool checked = false;
    {
        std::lock_guard lock(mutex_);
        if (backgroundFailure_) std::rethrow_exception(backgroundFailure_);
        if (pending_.contains(id)) return;
        checked = foundMissing_.erase(id) > 0;
    }
    // A chunk found missing moments ago is written without a second look: should it have
    // appeared meanwhile, the rename replaces it with another sealing of the same content.
    if (!checked && holdsChunk(id)) return;
    const fs::path target = path(layout::chunkPath(id));
    ensureChunkFolder(target.parent_path(), data.size());
    if (writers_) return writeChunkInBackground(id, target, data);
    const fs::path part = target.parent_path() / partNameFor(target);
    writeChunkPartFile(part, target, data);

    bool batchFull = false;
    {
        std::lock_guard lock(mutex_);
        if (pending_.contains(id)) {
            // Another task wrote the same content meanwhile; one copy is enough.
            try {
                fileSystem_.remove(part);
            } catch (...) {
            }
            return;
        }
        pending_.emplace(id, PendingChunk{part, target, std::int64_t(data.size())});
        pendingBytes_ += std::int64_t(data.size());
        batchFull = pendingBytes_ >= batchBytes || pending_.size() >= batchCount;
    }
    if (batchFull) flushPending();
}

// Syncs the waiting part files in one go, then gives each its name. A chunk whose rename fails
// keeps waiting under its part file and the first such failure is thrown, naming its chunk; the
// next flush tries it again. Chunks written while the flush runs wait for the next one: their
// data may have missed the sync.
void LocalRepositoryBackend::flushPending(bool writtenOnly) {
    std::lock_guard flushLock(flushMutex_);
    std::vector<std::pair<std::string, PendingChunk>> batch;
    std::int64_t bytes = 0;
    {
        std::unique_lock lock(mutex_);
        if (!writtenOnly) waitForBackgroundWritesLocked(lock);
        if (syncFailure_) std::rethrow_exception(syncFailure_);
        if (backgroundFailure_) std::rethrow_exception(backgroundFailure_);
        for (const auto& entry : pending_) {
            if (!entry.second.written) continue;
            batch.push_back(entry);
            bytes += entry.second.size;
        }
        if (batch.empty()) return;
    }
    syncFileSystem(bytes);
    std::optional<BackupError> firstFailure;
    std::vector<bool> named(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const PendingChunk& chunk = batch[i].second;
        try {
            fileSystem_.rename(chunk.part, chunk.target);
            named[i] = true;
        } catch (const std::system_error& e) {
            {
                // Deleted while the batch was being named: nothing is left to name.
                std::lock_guard lock(mutex_);
                const auto it = pending_.find(batch[i].first);
                if (it == pending_.end() || it->second.part != chunk.part) continue;
            }
            if (!firstFailure) {
                try {
                    throwWriteError(e.code().value(), chunk.target, std::size_t(chunk.size));
                } catch (const BackupError& failure) {
                    firstFailure = failure;
                }
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!named[i]) continue;
            renamesUnsynced_ = true;
            const auto it = pending_.find(batch[i].first);
            if (it == pending_.end() || it->second.part != batch[i].second.part) continue;
            pendingBytes_ -= it->second.size;
            pending_.erase(it);
        }
    }
    if (firstFailure) throw *firstFailure;
}

// A failed sync may already have dropped the data it could not write, and a later sync that
// succeeds does not bring it back: from then on nothing this object wrote since the last good
// sync can be trusted, so every later flush fails the same way. The next operation starts anew
// with its own object and writes the missing chunks again.
void LocalRepositoryBackend::writeChunksInBackground(std::size_t threads) {
    std::lock_guard lock(mutex_);
    if (threads < 2 || writers_) return;
    writers_.emplace(threads, 4 * threads);
}

// Room for a few writes per thread, and never more than this many bytes held, so a slow disk
// holds the caller back instead of filling memory.
void LocalRepositoryBackend::writeChunkInBackground(const std::string& id, const fs::path& target, ByteView data) {
    constexpr std::size_t maxBytesUnfinished = 32 * 1024 * 1024;
    const fs::path part = target.parent_path() / partNameFor(target);
    const std::size_t size = data.size();
    bool batchFull = false;
    {
        std::unique_lock lock(mutex_);
        backgroundChanged_.wait(lock, [&] {
            return writesUnfinished_ == 0 || (writesUnfinished_ < 4 * writers_->workerCount() &&
                                              bytesUnfinished_ + size <= maxBytesUnfinished);
        });
        if (backgroundFailure_) std::rethrow_exception(backgroundFailure_);
        if (syncFailure_) std::rethrow_exception(syncFailure_);
        if (pending_.contains(id)) return;
        pending_.emplace(id, PendingChunk{part, target, std::int64_t(size), false});
        pendingBytes_ += std::int64_t(size);
        ++writesUnfinished_;
        bytesUnfinished_ += size;
        batchFull = pendingBytes_ >= batchBytes || pending_.size() >= batchCount;
    }
    // Never more queued than the writes admitted above, so this does not wait for room.
    writers_->submit([this, id, part, target, bytes = Bytes(data.begin(), data.end())](std::stop_token) {
        writePartInBackground(id, part, target, bytes);
    });
    if (batchFull) startBackgroundFlush();
}

// A full batch is synced and named on a thread of its own while part files go on being written;
// it takes the part files written so far, and the others wait for the next batch. A failed sync
// is thrown by every later call; a chunk whose rename failed waits, and the next flush that a
// caller waits for reports it.
void LocalRepositoryBackend::startBackgroundFlush() {
    {
        std::lock_guard lock(mutex_);
        if (flushing_) return;
        flushing_ = true;
    }
    if (flusher_.joinable()) flusher_.join();
    flusher_ = std::thread([this] {
        try {
            flushPending(true);
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        flushing_ = false;
    });
}

// A writer's task. Its failure is kept for the callers, never thrown into the group.
void LocalRepositoryBackend::writePartInBackground(const std::string& id, const fs::path& part, const fs::path& target,
                                                   ByteView data) {
    std::exception_ptr failure;
    try {
        writeChunkPartFile(part, target, data);
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id);
    const bool stillPending = it != pending_.end() && it->second.part == part;
    if (failure) {
        if (!backgroundFailure_) backgroundFailure_ = failure;
        if (stillPending) {
            pendingBytes_ -= it->second.size;
            pending_.erase(it);
        }
    } else if (stillPending) {
        it->second.written = true;
    }
    --writesUnfinished_;
    bytesUnfinished_ -= data.size();
    backgroundChanged_.notify_all();
}

void LocalRepositoryBackend::waitForBackgroundWritesLocked(std::unique_lock<std::mutex>& lock) {
    backgroundChanged_.wait(lock, [&] { return writesUnfinished_ == 0; });
}

// Every part file still queued is written before the writers end.
void LocalRepositoryBackend::stopBackgroundWriters() noexcept {
    if (writers_) {
        try {
            writers_->wait();
        } catch (...) {
            // A write's failure is kept in backgroundFailure_, never thrown into the group.
        }
    }
    if (flusher_.joinable()) flusher_.join();
}

void LocalRepositoryBackend::syncFileSystem(std::int64_t bytes) {
    try {
        fileSystem_.syncFileSystem(root_);
    } catch (const std::system_error& e) {
        const int err = e.code().value();
        const auto failure = std::make_exception_ptr(
            platform::isOutOfSpace(err) ? BackupError::insufficientDiskSpace(0, bytes)
                                        : BackupError::ioFailed("Failed writing chunks: " + describe(err)));
        {
            std::lock_guard lock(mutex_);
            syncFailure_ = failure;
        }
        std::rethrow_exception(failure);
    }
}

void LocalRepositoryBackend::syncChunks() {
    flushPending();
    std::lock_guard flushLock(flushMutex_);
    if (!renamesUnsynced_) return;
    syncFileSystem(0);
    renamesUnsynced_ = false;
}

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
        std::unique_lock lock(mutex_);
        if (auto it = pending_.find(*id); it != pending_.end() && !it->second.written) waitForBackgroundWritesLocked(lock);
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
        std::unique_lock lock(mutex_);
        waitForBackgroundWritesLocked(lock);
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

    struct statvfs vfs {};
    const bool haveFigures = ::statvfs(ancestor.c_str(), &vfs) == 0;
    const bool readOnlyMount = haveFigures && (vfs.f_flag & ST_RDONLY) != 0;
    if (readOnlyMount || ::access(ancestor.c_str(), W_OK) != 0) {
        throw BackupError::destinationReadOnly(root_.string());
    }
    if (minimumRequiredBytes < 1 || !haveFigures) return;
    // f_bavail is what an unprivileged writer may still use, the figure a backup can count on.
    const auto available = std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
    if (available > 0 && available < minimumRequiredBytes) {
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

void LocalRepositoryBackend::acquireLock(const std::string& owner) {
    ensureBaseDirectories();
    const fs::path file = path(layout::lockName);
    FolderGuard guard(root_);
    constexpr int attempts = 3;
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
            {
                std::lock_guard lock(mutex_);
                heldLock_ = std::move(record);
            }
            removeStalePartFiles();
            return;
        }

        const auto existing = readLockRecord();
        if (existing && RepositoryLock::isHonoured(*existing, clock_.now(), RepositoryLock::currentHostName())) {
            throw BackupError::repositoryLocked(existing->holderText());
        }
        try {
            fileSystem_.remove(file);
        } catch (const std::system_error&) {
        }
    }
    const auto holder = readLockRecord();
    throw BackupError::repositoryLocked(holder ? holder->holderText() : std::string(layout::lockName));
}

// Part files are written only by a lock holder or by a writer of its chunks; one older than any
// lock can live was left by a process that died, and nothing will ever name it.
void LocalRepositoryBackend::removeStalePartFiles() {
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
            if (e.status.isDirectory || !isPartFileName(e.name)) continue;
            try {
                const auto status = fileSystem_.status(folder / e.name);
                if (status && !status->isDirectory && now - status->modifiedAt >= maxAge)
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
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(heldLock_);
    }
    if (!held) return;
    try {
        FolderGuard guard(root_);
        if (readLockRecord() == held) fileSystem_.remove(path(layout::lockName));
    } catch (...) {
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
    writeItem(file, bytesOf(renewed.encode()));
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(renewed);
}

}  // namespace vael
