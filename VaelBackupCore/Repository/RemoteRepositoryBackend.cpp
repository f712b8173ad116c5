#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"

#include "VaelKit/Core/AsciiText.hpp"

#include "VaelBackupCore/Plans/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>

namespace vael {

namespace fs = std::filesystem;
namespace layout = RepositoryLayout;

namespace {

std::string_view stripSlashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Removes a temporary file when the transfer that used it ends, however it ends.
struct RemoveOnExit {
    fs::path file;
    ~RemoveOnExit() {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
};

void writeNewPrivateFile(const fs::path& file, ByteView data) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw platform::systemError(errno, "create " + file.string());
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw platform::systemError(err, "write " + file.string());
        }
        p += n;
        left -= std::size_t(n);
    }
    if (::close(fd) != 0) throw platform::systemError(errno, "close " + file.string());
}



}  // namespace

std::unique_ptr<RemoteRepositoryBackend> RemoteRepositoryBackend::make(const BackupPlan& plan,
                                                                       const std::optional<std::string>& secret) {
    const auto profile = plan.destination.toBeamConnectionProfile(plan.id, plan.name);
    if (!profile) throw BackupError::remoteNotConfigured("Destination is not a remote protocol");

    std::unique_ptr<BeamStorageProvider> provider;
    if (profile->kind == ConnectionProtocolKind::sftp) {
        if (profile->host.empty() || profile->username.empty()) {
            throw BackupError::remoteNotConfigured("SFTP host and username are required.");
        }
        provider = std::make_unique<SFTPStorageProvider>(*profile, secret);
    } else {
        if (profile->bucket.empty() || profile->accessKeyID.empty() || !secret || secret->empty()) {
            throw BackupError::remoteNotConfigured("Bucket, Access Key ID, and Secret Access Key are required.");
        }
        provider = std::make_unique<S3R2StorageProvider>(*profile, *secret);
    }
    return std::make_unique<RemoteRepositoryBackend>(std::move(provider), plan.destination.remotePath);
}

RemoteRepositoryBackend::RemoteRepositoryBackend(std::unique_ptr<BeamStorageProvider> provider, std::string basePath)
    : provider_(std::move(provider)),
      basePath_(stripSlashes(basePath)),
      uploadsReplaceWhole_(dynamic_cast<const S3R2StorageProvider*>(provider_.get()) != nullptr) {}

RemoteRepositoryBackend::~RemoteRepositoryBackend() {
    if (privateFolder_) {
        std::error_code ignored;
        fs::remove_all(*privateFolder_, ignored);
    }
}

std::string RemoteRepositoryBackend::remotePath(std::string_view relative) const {
    const std::string_view stripped = stripSlashes(relative);
    if (basePath_.empty()) return std::string(stripped);
    if (stripped.empty()) return basePath_;
    return basePath_ + "/" + std::string(stripped);
}

std::string RemoteRepositoryBackend::displayDescription() const {
    return provider_->displayName() + " (" + basePath_ + ")";
}

void RemoteRepositoryBackend::testConnection() { provider_->testConnection(); }

fs::path RemoteRepositoryBackend::temporaryFile(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    if (!privateFolder_) {
        // mkdtemp creates the folder 0700 under a name nobody could have prepared.
        std::string pattern = (platform::temporaryFolder() / "vaelbackup-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw platform::systemError(errno, "create temporary folder in " + platform::temporaryFolder().string());
        }
        privateFolder_ = fs::path(pattern);
    }
    return *privateFolder_ / (std::string(prefix) + Uuid::random().string() + ".tmp");
}

Bytes RemoteRepositoryBackend::downloadBytes(std::string_view relative) {
    const RemoveOnExit temporary{temporaryFile("vaelbackup-dn-")};
    provider_->downloadFile(remotePath(relative), temporary.file);
    auto bytes = platform::readFileBytes(temporary.file);
    if (!bytes) throw platform::systemError(ENOENT, "read " + temporary.file.string());
    return std::move(*bytes);
}

void RemoteRepositoryBackend::uploadBytes(ByteView data, std::string_view relative) {
    const RemoveOnExit temporary{temporaryFile("vaelbackup-up-")};
    writeNewPrivateFile(temporary.file, data);
    provider_->uploadFile(temporary.file, remotePath(relative));
}

void RemoteRepositoryBackend::uploadReplacing(ByteView data, std::string_view relative) {
    if (uploadsReplaceWhole_) {
        uploadBytes(data, relative);
        return;
    }
    // The old item stays whole until the new one is complete under a name listings ignore.
    const std::string part = std::string(relative) + ".part." + Uuid::random().string().substr(0, 8);
    try {
        uploadBytes(data, part);
        provider_->renameItem(remotePath(part), remotePath(relative), false);
    } catch (...) {
        try {
            provider_->deleteItem(remotePath(part), false);
        } catch (...) {
        }
        throw;
    }
}

void RemoteRepositoryBackend::createFolder(std::string_view relative) {
    const std::string key(relative);
    {
        std::lock_guard lock(mutex_);
        if (createdFolders_.contains(key)) return;
    }
    try {
        provider_->createDirectory(remotePath(relative));
    } catch (...) {
        // Most often the folder exists already; the upload that follows decides.
        return;
    }
    std::lock_guard lock(mutex_);
    createdFolders_.insert(key);
}

std::optional<std::vector<BeamFileEntry>> RemoteRepositoryBackend::listFolderIfPresent(std::string_view relative) {
    const std::string path = remotePath(relative);
    try {
        return provider_->listDirectory(path);
    } catch (...) {
        // Only a folder shown to be absent counts as empty; any other failure must not read as
        // "nothing stored".
        if (isAbsent(path)) return std::nullopt;
        throw;
    }
}

bool RemoteRepositoryBackend::isAbsent(const std::string& providerPath) {
    const auto slash = providerPath.rfind('/');
    if (providerPath.empty()) return false;
    const std::string parent = slash == std::string::npos ? std::string() : providerPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? providerPath : providerPath.substr(slash + 1);
    try {
        const auto entries = provider_->listDirectory(parent);
        return std::none_of(entries.begin(), entries.end(), [&](const BeamFileEntry& e) { return e.name == name; });
    } catch (...) {
        return !parent.empty() && isAbsent(parent);
    }
}

bool RemoteRepositoryBackend::rootHoldsFile(std::string_view name) {
    const auto entries = provider_->listDirectory(remotePath(""));
    return std::any_of(entries.begin(), entries.end(),
                       [&](const BeamFileEntry& e) { return !e.isDirectory && e.name == name; });
}

bool RemoteRepositoryBackend::isInitialized() {
    const auto entries = listFolderIfPresent("");
    return entries && std::any_of(entries->begin(), entries->end(), [](const BeamFileEntry& e) {
               return !e.isDirectory && e.name == layout::configName;
           });
}

RepositoryConfig RemoteRepositoryBackend::readConfig() {
    const Bytes bytes = downloadBytes(layout::configName);
    return RepositoryConfig::fromJson(json::parse(toString(bytes)));
}

bool RemoteRepositoryBackend::holdsAnyObject() {
    if (!listSnapshotIDs().empty()) return true;
    const auto fanOuts = listFolderIfPresent(layout::chunksFolder);
    if (!fanOuts) return false;
    for (const auto& fan : *fanOuts) {
        if (!fan.isDirectory || !layout::isFanOutName(fan.name)) continue;
        for (const auto& e : provider_->listDirectory(remotePath(std::string(layout::chunksFolder) + "/" + fan.name))) {
            if (!e.isDirectory && layout::chunkIDFromListing(fan.name, e.name)) return true;
        }
    }
    return false;
}

void RemoteRepositoryBackend::writeConfig(const RepositoryConfig& config) {
    createFolder("");
    createFolder(layout::chunksFolder);
    createFolder(layout::snapshotsFolder);
    const std::string text = json::encodePretty(config.toJson());
    if (!isInitialized() && holdsAnyObject()) {
        throw BackupError::ioFailed("Refusing to create a new vault in " + displayDescription() +
                                    ": it already holds chunks or snapshots but no config.json");
    }
    uploadReplacing(toBytes(text), layout::configName);
}

bool RemoteRepositoryBackend::hasChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) return false;
    {
        std::lock_guard lock(mutex_);
        if (knownChunksCache_) return knownChunksCache_->contains(*id);
    }
    // Listed without the lock held: a concurrent first lookup lists too, and either set is
    // correct for the listing it came from.
    std::unordered_set<std::string> known;
    for (auto& chunk : listAllChunkIDs()) known.insert(std::move(chunk.sha256));
    const bool found = known.contains(*id);
    std::lock_guard lock(mutex_);
    knownChunksCache_ = std::move(known);
    return found;
}

void RemoteRepositoryBackend::writeChunk(const std::string& sha256, ByteView data) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    createFolder(layout::fanOutPath(id));
    uploadBytes(data, layout::chunkPath(id));
    std::lock_guard lock(mutex_);
    if (knownChunksCache_) knownChunksCache_->insert(id);
}

Bytes RemoteRepositoryBackend::readChunk(const std::string& sha256) {
    const auto id = layout::canonicalChunkID(sha256);
    if (!id) throw BackupError::chunkMissing(text::asciiLowercased(sha256));
    try {
        return downloadBytes(layout::chunkPath(*id));
    } catch (...) {
        throw BackupError::chunkMissing(*id);
    }
}

void RemoteRepositoryBackend::deleteChunk(const std::string& sha256) {
    const std::string id = layout::validChunkIDOrThrow(sha256);
    provider_->deleteItem(remotePath(layout::chunkPath(id)), false);
    std::lock_guard lock(mutex_);
    if (knownChunksCache_) knownChunksCache_->erase(id);
}

std::vector<RepositoryChunkInfo> RemoteRepositoryBackend::listAllChunkIDs() {
    std::vector<RepositoryChunkInfo> out;
    const auto fanOuts = listFolderIfPresent(layout::chunksFolder);
    if (!fanOuts) return out;
    for (const auto& fan : *fanOuts) {
        if (!fan.isDirectory || !layout::isFanOutName(fan.name)) continue;
        const std::string folder = std::string(layout::chunksFolder) + "/" + fan.name;
        for (const auto& e : provider_->listDirectory(remotePath(folder))) {
            if (e.isDirectory) continue;
            if (auto id = layout::chunkIDFromListing(fan.name, e.name)) out.push_back({std::move(*id), e.sizeBytes});
        }
        std::lock_guard lock(mutex_);
        createdFolders_.insert(folder);
    }
    return out;
}

void RemoteRepositoryBackend::writeSnapshot(const std::string& id, ByteView sealedData) {
    layout::requireSnapshotID(id);
    createFolder(layout::snapshotsFolder);
    uploadReplacing(sealedData, layout::snapshotPath(id));
}

Bytes RemoteRepositoryBackend::readSnapshot(const std::string& id) {
    if (!layout::isSnapshotID(id)) throw BackupError::snapshotNotFound(id);
    try {
        return downloadBytes(layout::snapshotPath(id));
    } catch (...) {
        throw BackupError::snapshotNotFound(id);
    }
}

void RemoteRepositoryBackend::deleteSnapshot(const std::string& id) {
    layout::requireSnapshotID(id);
    provider_->deleteItem(remotePath(layout::snapshotPath(id)), false);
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

void RemoteRepositoryBackend::checkAvailableSpace(std::int64_t) { provider_->testConnection(); }

std::optional<RepositoryLockRecord> RemoteRepositoryBackend::readLockRecord(bool listFirst) {
    // A failed download cannot tell a missing record from a lost connection; a listing can.
    if (listFirst && !rootHoldsFile(layout::lockName)) return std::nullopt;
    const Bytes bytes = downloadBytes(layout::lockName);
    try {
        return RepositoryLockRecord::decode(toString(bytes));
    } catch (const std::exception&) {
        // An unreadable record excludes nobody, as on a local vault.
        return std::nullopt;
    }
}

void RemoteRepositoryBackend::acquireLock(const std::string& owner) {
    createFolder("");
    const std::string host = RepositoryLock::currentHostName();
    if (const auto existing = readLockRecord(true);
        existing && RepositoryLock::isHonoured(*existing, std::chrono::system_clock::now(), host)) {
        throw BackupError::repositoryLocked(existing->holderText());
    }

    RepositoryLockRecord record = RepositoryLockRecord::current(owner);
    uploadBytes(toBytes(record.encode()), layout::lockName);

    const auto stored = readLockRecord(false);
    if (stored != record) {
        throw BackupError::repositoryLocked(stored ? stored->holderText() : std::string(layout::lockName));
    }
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(record);
}

void RemoteRepositoryBackend::releaseLock() noexcept {
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(heldLock_);
    }
    if (!held) return;
    try {
        if (readLockRecord(false) == held) provider_->deleteItem(remotePath(layout::lockName), false);
    } catch (...) {
    }
}

void RemoteRepositoryBackend::refreshLock() {
    std::optional<RepositoryLockRecord> held;
    {
        std::lock_guard lock(mutex_);
        held = heldLock_;
    }
    if (!held || readLockRecord(false) != held) return;
    RepositoryLockRecord renewed = RepositoryLockRecord::current(held->owner);
    uploadBytes(toBytes(renewed.encode()), layout::lockName);
    std::lock_guard lock(mutex_);
    heldLock_ = std::move(renewed);
}

}  // namespace vael
