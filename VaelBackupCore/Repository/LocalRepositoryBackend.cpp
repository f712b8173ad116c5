#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"

#include "VaelBackupCore/Plans/BackupError.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "Platform/FileIO.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // close(2) can report a deferred write error; that result is returned.
    int reset() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::string describe(int err) { return std::generic_category().message(err); }

// A write failure as the vault reports it; `err` is an errno value.
[[noreturn]] void throwWriteError(int err, const fs::path& target, std::size_t length) {
    if (err == ENOSPC) throw BackupError::insufficientDiskSpace(0, std::int64_t(length));
    throw BackupError::ioFailed("Failed writing " + target.filename().string() + ": " + describe(err));
}

int writeAll(int fd, ByteView data) {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= std::size_t(n);
    }
    return 0;
}

// Vault items get the file system's usual mode (0666 less the umask), as any other file the user
// stores there: a vault folder shared between accounts must stay readable to each of them, the
// lock record above all, which an acquirer that cannot read it would count as stale.
constexpr mode_t itemMode = 0666;

fs::path partFileFor(const fs::path& target) {
    return fs::path(target).concat(".part." + Uuid::random().string().substr(0, 8));
}

enum class Durability { synced, writebackStarted };

// Writes `data` to a new part file beside `target` and returns its path. A synced part file is
// on stable storage when this returns; otherwise the kernel has only been asked to start
// writing it back, so a later file-system sync finds little left to do.
fs::path writePartFile(const fs::path& target, ByteView data, Durability durability) {
    const fs::path part = partFileFor(target);
    Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, itemMode));
    if (!fd) throwWriteError(errno, target, data.size());
    int err = writeAll(fd.get(), data);
    if (err == 0) {
        if (durability == Durability::synced) {
            if (::fsync(fd.get()) != 0) err = errno;
        } else {
            ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    }
    if (fd.reset() != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(part.c_str());
        throwWriteError(err, target, data.size());
    }
    return part;
}

void syncFolderOrThrow(const fs::path& folder, const fs::path& target) {
    try {
        platform::syncFolder(folder);
    } catch (const std::system_error& e) {
        throw BackupError::ioFailed("Failed writing " + target.filename().string() + ": " + e.code().message());
    }
}

// Replaces `target` whole through a synced part file and syncs its folder.
void writeDurably(const fs::path& target, ByteView data) {
    const fs::path part = writePartFile(target, data, Durability::synced);
    if (::rename(part.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(part.c_str());
        throwWriteError(err, target, data.size());
    }
    syncFolderOrThrow(target.parent_path(), target);
}

ByteView bytesOf(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The whole file, or nullopt when it does not exist; other failures throw std::system_error.
std::optional<Bytes> readWhole(const fs::path& file, bool uncached) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        throw platform::systemError(errno, "open " + file.string());
    }
    Bytes out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(std::size_t(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw platform::systemError(errno, "read " + file.string());
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    // Chunks are read once during a restore or verification; keeping them would only push
    // other data out of the page cache.
    if (uncached) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return out;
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
    Fd fd_;
};

std::optional<RepositoryLockRecord> readLockRecord(const fs::path& file) {
    try {
        const auto bytes = readWhole(file, false);
        if (!bytes) return std::nullopt;
        return RepositoryLockRecord::decode(toString(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}


bool isHidden(const fs::path& name) { return name.native().starts_with("."); }

fs::path normalisedRoot(fs::path root) {
    if (root.empty()) root = ".";
    fs::path p = fs::absolute(root).lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
    return p;
}

}  // namespace

LocalRepositoryBackend::LocalRepositoryBackend(fs::path rootURL) : root_(normalisedRoot(std::move(rootURL))) {}

LocalRepositoryBackend::~LocalRepositoryBackend() {
    std::lock_guard lock(mutex_);
    try {
        flushPendingLocked();
    } catch (...) {
        // The run already failed or is being abandoned; unnamed chunks are simply not kept.
        for (const auto& [id, chunk] : pending_) ::unlink(chunk.part.c_str());
    }
}

fs::path LocalRepositoryBackend::path(std::string_view relative) const { return root_ / fs::path(relative); }

void LocalRepositoryBackend::ensureBaseDirectories() const {
    const bool created = fs::create_directories(root_);
    fs::create_directories(path(layout::chunksFolder));
    fs::create_directories(path(layout::snapshotsFolder));
    // A new vault folder must itself survive a crash, or its synced configuration goes with it.
    if (created && root_.has_parent_path()) {
        try {
            platform::syncFolder(root_.parent_path());
        } catch (const std::system_error&) {
        }
    }
}

bool LocalRepositoryBackend::isInitialized() {
    std::error_code ec;
    return fs::exists(path(layout::configName), ec);
}

RepositoryConfig LocalRepositoryBackend::readConfig() {
    const fs::path file = path(layout::configName);
    std::error_code ec;
    if (!fs::exists(file, ec)) throw BackupError::repositoryNotInitialized(root_.string());
    try {
        const auto bytes = readWhole(file, false);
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
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) return true;
    std::error_code ec;
    for (fs::directory_iterator fan(path(layout::chunksFolder), ec), end; !ec && fan != end; fan.increment(ec)) {
        const std::string fanName = fan->path().filename().string();
        if (!layout::isFanOutName(fanName)) continue;
        std::error_code inner;
        for (fs::directory_iterator it(fan->path(), inner); !inner && it != end; it.increment(inner)) {
            if (layout::chunkIDFromListing(fanName, it->path().filename().string())) return true;
        }
    }
    return false;
}

void LocalRepositoryBackend::writeConfig(const RepositoryConfig& config) {
    if (!isInitialized() && holdsAnyObject()) {
        throw BackupError::ioFailed("Refusing to create a new vault in " + root_.string() +
                                    ": it already holds chunks or snapshots but no config.json");
    }
    syncChunks();
    ensureBaseDirectories();
    const std::string text = json::encodePretty(config.toJson());
    writeDurably(path(layout::configName), bytesOf(text));
}

bool LocalRepositoryBackend::hasChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) return false;
    {
        std::lock_guard lock(mutex_);
        if (pending_.contains(*id)) return true;
    }
    std::error_code ec;
    return fs::exists(path(layout::chunkPath(*id)), ec);
}

void LocalRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    if (hasChunk(id)) return;
    const fs::path target = path(layout::chunkPath(id));
    fs::create_directories(target.parent_path());
    const fs::path part = writePartFile(target, data, Durability::writebackStarted);

    std::lock_guard lock(mutex_);
    if (pending_.contains(id)) {
        // Another task wrote the same content meanwhile; one copy is enough.
        ::unlink(part.c_str());
        return;
    }
    pending_.emplace(id, PendingChunk{part, target, std::int64_t(data.size())});
    pendingBytes_ += std::int64_t(data.size());
    if (pendingBytes_ >= batchBytes || pending_.size() >= batchCount) flushPendingLocked();
}

void LocalRepositoryBackend::flushPendingLocked() {
    if (pending_.empty()) return;
    Fd rootFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd || ::syncfs(rootFd.get()) != 0) {
        throw BackupError::ioFailed("Failed writing chunks: " + describe(errno));
    }
    int firstError = 0;
    std::string failedName;
    for (const auto& [id, chunk] : pending_) {
        if (::rename(chunk.part.c_str(), chunk.target.c_str()) != 0 && firstError == 0) {
            firstError = errno;
            failedName = chunk.target.filename().string();
            ::unlink(chunk.part.c_str());
        }
    }
    pending_.clear();
    pendingBytes_ = 0;
    renamesUnsynced_ = true;
    if (firstError != 0) throw BackupError::ioFailed("Failed writing " + failedName + ": " + describe(firstError));
}

void LocalRepositoryBackend::syncChunksLocked() {
    flushPendingLocked();
    if (!renamesUnsynced_) return;
    Fd rootFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd || ::syncfs(rootFd.get()) != 0) {
        throw BackupError::ioFailed("Failed writing chunks: " + describe(errno));
    }
    renamesUnsynced_ = false;
}

void LocalRepositoryBackend::syncChunks() {
    std::lock_guard lock(mutex_);
    syncChunksLocked();
}

Bytes LocalRepositoryBackend::readChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) throw BackupError::chunkMissing(sha256);
    fs::path file = path(layout::chunkPath(*id));
    {
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(*id); it != pending_.end()) file = it->second.part;
    }
    std::optional<Bytes> bytes;
    try {
        bytes = readWhole(file, true);
    } catch (const std::system_error& e) {
        throw BackupError::ioFailed("Failed reading chunk " + sha256.substr(0, 12) + ": " + e.code().message());
    }
    if (!bytes) throw BackupError::chunkMissing(sha256);
    return std::move(*bytes);
}

void LocalRepositoryBackend::deleteChunk(const std::string& sha256) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    {
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(id); it != pending_.end()) {
            ::unlink(it->second.part.c_str());
            pendingBytes_ -= it->second.size;
            pending_.erase(it);
            return;
        }
    }
    const fs::path file = path(layout::chunkPath(id));
    if (fs::exists(file)) fs::remove(file);
}

std::vector<RepositoryChunkInfo> LocalRepositoryBackend::listAllChunkIDs() {
    {
        std::lock_guard lock(mutex_);
        flushPendingLocked();
    }
    std::vector<RepositoryChunkInfo> out;
    std::error_code ec;
    const fs::path chunks = path(layout::chunksFolder);
    for (fs::directory_iterator fan(chunks, ec), end; !ec && fan != end; fan.increment(ec)) {
        const std::string fanName = fan->path().filename().string();
        if (!layout::isFanOutName(fanName)) continue;
        std::error_code inner;
        for (fs::directory_iterator it(fan->path(), inner); !inner && it != end; it.increment(inner)) {
            const auto id = layout::chunkIDFromListing(fanName, it->path().filename().string());
            std::error_code sizeError;
            if (!id || it->is_directory(sizeError)) continue;
            const auto size = it->file_size(sizeError);
            out.push_back({*id, sizeError ? 0 : std::int64_t(size)});
        }
    }
    return out;
}

void LocalRepositoryBackend::writeSnapshot(const std::string& id, ByteView sealedData) {
    layout::requireSnapshotID(id);
    syncChunks();
    ensureBaseDirectories();
    writeDurably(path(layout::snapshotPath(id)), sealedData);
}

Bytes LocalRepositoryBackend::readSnapshot(const std::string& id) {
    if (!layout::isSnapshotID(id)) throw BackupError::snapshotNotFound(id);
    std::optional<Bytes> bytes;
    try {
        bytes = readWhole(path(layout::snapshotPath(id)), false);
    } catch (const std::system_error& e) {
        throw BackupError::ioFailed("Failed reading snapshot " + id + ": " + e.code().message());
    }
    if (!bytes) throw BackupError::snapshotNotFound(id);
    return std::move(*bytes);
}

void LocalRepositoryBackend::deleteSnapshot(const std::string& id) {
    layout::requireSnapshotID(id);
    const fs::path file = path(layout::snapshotPath(id));
    if (fs::exists(file)) fs::remove(file);
}

std::vector<std::string> LocalRepositoryBackend::listSnapshotIDs() {
    const fs::path folder = path(layout::snapshotsFolder);
    std::error_code ec;
    if (!fs::exists(folder, ec) && !ec) return {};
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path name = entry.path().filename();
        std::error_code kind;
        if (isHidden(name) || entry.is_directory(kind)) continue;
        if (auto id = layout::snapshotIDFromListing(name.string())) ids.push_back(std::move(*id));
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

void LocalRepositoryBackend::acquireLock(const std::string& owner) {
    ensureBaseDirectories();
    const fs::path file = path(layout::lockName);
    FolderGuard guard(root_);
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        RepositoryLockRecord record = RepositoryLockRecord::current(owner);
        const std::string text = record.encode();
        Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, itemMode));
        if (fd) {
            int err = writeAll(fd.get(), bytesOf(text));
            if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
            if (fd.reset() != 0 && err == 0) err = errno;
            if (err != 0) {
                ::unlink(file.c_str());
                throwWriteError(err, file, text.size());
            }
            syncFolderOrThrow(root_, file);
            std::lock_guard lock(mutex_);
            heldLock_ = std::move(record);
            return;
        }
        if (errno != EEXIST) throwWriteError(errno, file, text.size());

        const auto existing = readLockRecord(file);
        if (existing && RepositoryLock::isHonoured(*existing, std::chrono::system_clock::now(),
                                                   RepositoryLock::currentHostName())) {
            throw BackupError::repositoryLocked(existing->holderText());
        }
        ::unlink(file.c_str());
    }
    const auto holder = readLockRecord(file);
    throw BackupError::repositoryLocked(holder ? holder->holderText() : std::string(layout::lockName));
}

void LocalRepositoryBackend::releaseLock() noexcept {
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(heldLock_);
    }
    if (!held) return;
    try {
        const fs::path file = path(layout::lockName);
        FolderGuard guard(root_);
        if (readLockRecord(file) == held) ::unlink(file.c_str());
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
    if (readLockRecord(file) != held) return;
    RepositoryLockRecord renewed = RepositoryLockRecord::current(held->owner);
    writeDurably(file, bytesOf(renewed.encode()));
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(renewed);
}

}  // namespace vael
