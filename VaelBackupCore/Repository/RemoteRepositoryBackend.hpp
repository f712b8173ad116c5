#pragma once
// A vault under a base path of remote storage (an SFTP server or an S3-style bucket), reached
// through a storage provider. Items travel as byte buffers; the configuration and manifests
// replace their old version only once complete. The first chunk lookup lists the chunk folders
// once and later lookups of the same object are answered from memory.
//
// A failed transfer or listing is "not found" only when a listing shows the item absent; a store
// that cannot be used now (unreachable, silent, refusing the login or showing another host key)
// is remoteUnavailable with the provider's sentence, and every other failure is ioFailed with its
// cause. The absence probe lists one folder: the item's own
// folder when it is known to exist, otherwise the folder that holds the vault root.
//
// A base path keeps its leading "/" where the provider tells "/a" from "a" (an SFTP server, whose
// relative paths start at the login's home folder) and loses it where every path is a key below
// one root (a bucket). Earlier versions dropped it everywhere, so the vault of an absolute SFTP
// path may lie at the same path below the login's home: a backend told to accept that place
// looks once, before the first item is reached, and uses it when the path as written holds no
// vault and that place holds one.
//
// The lock is the same record as on a local vault. Remote storage offers no exclusive create, so
// an acquirer reads the record there, writes its own only when none is honoured, and reads it
// back until it sees its own record (the store may show the old one for a moment) or another
// acquirer's, to which it gives way. Two acquirers whose read, write and read-back all fall
// within the same few round trips can still both pass. A record it cannot remove at the end
// (the store went away) is removed later (RepositoryLockReleases.hpp).

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vael {

struct BackupPlan;

class RemoteRepositoryBackend final : public BackupRepositoryBackend {
public:
    // What the connections of the backends `make` builds tell as they go, which the user should
    // hear of the operation that met it: a host key accepted for the first time, a server found
    // to need one channel per connection. Each sentence goes to the log, and to `observer` when
    // one is set, one call at a time, from whichever thread met it. One for the process: a program
    // sets it for as long as it can show the sentences, and clears it with an empty function.
    static void setNoticeObserver(std::function<void(const std::string& sentence)> observer);

    // The plan's remote destination with its secret (the SFTP password or the secret access key).
    // Throws remoteNotConfigured for a local destination or missing connection details.
    static std::unique_ptr<RemoteRepositoryBackend> make(const BackupPlan& plan,
                                                         const std::optional<std::string>& secret,
                                                         const Clock& clock = Clock::system());

    // `basePath` loses every trailing "/" and, unless the provider distinguishes absolute paths,
    // every leading one; empty is the provider's root.
    RemoteRepositoryBackend(std::shared_ptr<BeamStorageProvider> provider, std::string basePath,
                            const Clock& clock = Clock::system());
    RemoteRepositoryBackend(const RemoteRepositoryBackend&) = delete;
    RemoteRepositoryBackend& operator=(const RemoteRepositoryBackend&) = delete;

    // The base path in use: before the first item is reached, the one given.
    const std::string& basePath() const { return basePath_; }
    const BeamStorageProvider& provider() const { return *provider_; }
    // The provider path of a path relative to the vault root. Settles where the vault is first, so
    // it fails as a listing of the vault's folder fails.
    std::string remotePath(std::string_view relative) const;

    // Accepts the vault at the base path read relative to the login's home folder, where it holds
    // no vault itself; only for an absolute base path on a provider that distinguishes them.
    void acceptHomeRelativeVault();
    std::optional<VaultLocationNote> locationNote() override;
    // Lists the vault's root and snapshot folder, and the chunk folders where the provider leaves
    // unfinished uploads there. Under a lock taken alone, whatever is older than the lock record
    // goes, however young.
    std::int64_t removeUnfinishedUploads(std::chrono::seconds minimumAge, ChunkFolders chunkFolders) override;
    std::optional<std::string> acceptedHostKeyNote() override;

    void testConnection();

    std::string displayDescription() const override;
    bool isInitialized() override;
    RepositoryConfig readConfig() override;
    bool writeConfig(const RepositoryConfig& config) override;
    void replaceConfig(const RepositoryConfig& config) override;
    void writeConfigBackup(const RepositoryConfig& config) override;
    void removeConfigBackup() override;
    bool hasChunk(const std::string& sha256) override;
    void writeChunk(const std::string& sha256, ByteView data) override;
    void writeChunks(std::span<const ChunkToWrite> chunks) override;
    // Uploaded under another name first where the provider would not replace the old object whole.
    void replaceChunk(const std::string& sha256, ByteView data) override;
    bool writesChunksAtOnce() const override { return provider_->uploadsEachAtOnce(); }
    Bytes readChunk(const std::string& sha256) override;
    void deleteChunk(const std::string& sha256) override;
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override;
    void writeSnapshot(const std::string& id, ByteView sealedData) override;
    Bytes readSnapshot(const std::string& id) override;
    void deleteSnapshot(const std::string& id) override;
    std::vector<std::string> listSnapshotIDs() override;
    void checkAvailableSpace(std::int64_t minimumRequiredBytes) override;
    void acquireLock(const std::string& owner) override;
    void releaseLock() noexcept override;
    // Each upload waits mostly on the network, so as many overlap as the provider takes at once.
    int concurrentTransfersHint() const override;

    // Chunk folders listed at once, at most, however many transfers the store takes.
    static constexpr std::size_t maximumConcurrentListings = 16;
    // How long an acquirer waits for the store to show the lock record it wrote.
    static constexpr std::chrono::seconds lockReadBackPatience{30};
    void refreshLock() override;
    std::optional<RepositoryLockRecord> lockRecord() override { return readLockRecord(); }

private:
    enum class Fetch { found, absent, tooLarge };
    struct Fetched {
        Fetch outcome = Fetch::absent;
        Bytes bytes;
    };

    Fetched fetch(std::string_view relative, std::int64_t maxBytes, const std::string& failure);
    void upload(ByteView data, std::string_view relative);
    void uploadReplacing(ByteView data, std::string_view relative);
    void remove(std::string_view relative);
    void createFolder(std::string_view relative);
    std::vector<BeamFileEntry> listFolder(std::string_view relative);
    std::optional<std::vector<BeamFileEntry>> listFolderIfPresent(std::string_view relative);
    bool isShownAbsent(std::string_view relative);
    bool isFileShownAbsent(std::string_view relative);
    void noteFolder(std::string_view relative);
    void noteListing(std::string_view folder, const std::vector<BeamFileEntry>& entries);
    bool isKnownFolder(std::string_view relative);
    bool isUnfinishedUpload(const BeamFileEntry& entry) const;
    bool holdsAnyObject();
    std::int64_t chunkBound();
    // `unreadable`, when given, is set when a record is there that cannot be decoded.
    std::optional<RepositoryLockRecord> readLockRecord(bool* unreadable = nullptr);
    void confirmLockHeld();
    // Removes the vault's lock record when it is one of `ours`; false when the store cannot be
    // reached or the record not removed.
    bool removeLockRecord(const std::vector<RepositoryLockRecord>& ours) noexcept;
    void awaitOwnRecord(const RepositoryLockRecord& mine, const std::optional<RepositoryLockRecord>& before);

    void settleLocation() const;

    std::shared_ptr<BeamStorageProvider> provider_;
    // Changes at most once, in settleLocation, before any item is reached through it.
    mutable std::string basePath_;
    const Clock& clock_;
    std::optional<std::string> homeRelativeBase_;
    mutable std::atomic<bool> locationSettled_{false};
    mutable std::mutex locationMutex_;
    mutable std::optional<VaultLocationNote> locationNote_;

    std::mutex mutex_;
    std::optional<std::unordered_set<std::string>> knownChunksCache_;
    // Held by the one lookup that lists the chunks; lookups arriving meanwhile wait for its set.
    std::mutex chunkListingMutex_;
    // While that listing runs, the chunks written and deleted by other calls: the listing may
    // have passed their folder already, so they are applied to its set before it becomes the cache.
    bool chunkListingRuns_ = false;
    std::unordered_set<std::string> writtenDuringListing_;
    std::unordered_set<std::string> deletedDuringListing_;
    void noteChunksWritten(const std::string* first, const std::string* last);
    // Folders of the vault ("" is the root) seen to exist: listed with entries or as an entry,
    // created, or uploaded into.
    std::unordered_set<std::string> knownFolders_;
    std::optional<RepositoryConfig> config_;
    std::optional<RepositoryLockRecord> heldLock_;
    // The held lock was taken from no holder that might still be at work: the vault had none, or
    // its holder had ended. Nothing left from before it belongs to a writer still at work.
    bool lockTakenAlone_ = false;
    // The unfinished uploads the last listing of every chunk folder met, with their folders.
    std::vector<std::pair<std::string, BeamFileEntry>> unfinishedInChunkFolders_;
    // Renewals of the held record whose upload failed, which the store may hold all the same.
    std::vector<RepositoryLockRecord> unconfirmedRenewals_;
};

}  // namespace vael
