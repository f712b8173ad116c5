#pragma once
// A vault under a base path of remote storage (an SFTP server or an S3-style bucket), reached
// through a storage provider. Items travel as byte buffers; the configuration and manifests
// replace their old version only once complete. The first chunk lookup lists the chunk folders
// once and later lookups of the same object are answered from memory.
//
// A failed transfer or listing is "not found" only when a listing shows the item absent; every
// other failure is ioFailed with its cause. The absence probe lists one folder: the item's own
// folder when it is known to exist, otherwise the folder that holds the vault root.
//
// The lock is the same record as on a local vault. Remote storage offers no exclusive create, so
// an acquirer reads the record there, writes its own only when none is honoured, and reads it
// back until it sees its own record (the store may show the old one for a moment) or another
// acquirer's, to which it gives way. Two acquirers whose read, write and read-back all fall
// within the same few round trips can still both pass.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelKit/Time/Clock.hpp"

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
    // The plan's remote destination with its secret (the SFTP password or the secret access key).
    // Throws remoteNotConfigured for a local destination or missing connection details.
    static std::unique_ptr<RemoteRepositoryBackend> make(const BackupPlan& plan,
                                                         const std::optional<std::string>& secret,
                                                         const Clock& clock = Clock::system());

    // `basePath` loses every leading and trailing "/"; empty is the provider's root.
    RemoteRepositoryBackend(std::unique_ptr<BeamStorageProvider> provider, std::string basePath,
                            const Clock& clock = Clock::system());
    RemoteRepositoryBackend(const RemoteRepositoryBackend&) = delete;
    RemoteRepositoryBackend& operator=(const RemoteRepositoryBackend&) = delete;

    const std::string& basePath() const { return basePath_; }
    const BeamStorageProvider& provider() const { return *provider_; }
    // The provider path of a path relative to the vault root.
    std::string remotePath(std::string_view relative) const;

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

    // How long an acquirer waits for the store to show the lock record it wrote.
    static constexpr std::chrono::seconds lockReadBackPatience{30};
    void refreshLock() override;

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
    bool holdsAnyObject();
    std::int64_t chunkBound();
    std::optional<RepositoryLockRecord> readLockRecord();
    void confirmLockHeld();
    void awaitOwnRecord(const RepositoryLockRecord& mine, const std::optional<RepositoryLockRecord>& before);

    std::unique_ptr<BeamStorageProvider> provider_;
    std::string basePath_;
    const Clock& clock_;

    std::mutex mutex_;
    std::optional<std::unordered_set<std::string>> knownChunksCache_;
    // Folders of the vault ("" is the root) seen to exist by a listing, a creation or an upload.
    std::unordered_set<std::string> knownFolders_;
    std::optional<RepositoryConfig> config_;
    std::optional<RepositoryLockRecord> heldLock_;
};

}  // namespace vael
