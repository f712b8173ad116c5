#pragma once
// A vault under a base path of remote storage (an SFTP server or an S3-style bucket), reached
// through a storage provider that moves whole files. Items travel through short-lived files in a
// private folder of this object; the configuration and manifests replace their old version only
// once complete. The first chunk lookup lists the chunk folders once and later lookups of the
// same object are answered from memory.
//
// The lock is the same record as on a local vault. Remote storage offers no exclusive create, so
// an acquirer reads the record there, writes its own only when none is honoured, and reads it
// back: an acquirer whose record was overwritten before its read-back gives way. Two acquirers
// whose read, write and read-back all fall within the same few round trips can still both pass.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"

#include <filesystem>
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
                                                         const std::optional<std::string>& secret);

    // `basePath` loses every leading and trailing "/"; empty is the provider's root.
    RemoteRepositoryBackend(std::unique_ptr<BeamStorageProvider> provider, std::string basePath);
    ~RemoteRepositoryBackend() override;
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
    void writeConfig(const RepositoryConfig& config) override;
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
    void refreshLock() override;
    // Each transfer waits mostly on the network, so several overlap well.
    std::size_t concurrentWriteHint() const override { return 4; }

private:
    std::filesystem::path temporaryFile(std::string_view prefix);
    Bytes downloadBytes(std::string_view relative);
    void uploadBytes(ByteView data, std::string_view relative);
    void uploadReplacing(ByteView data, std::string_view relative);
    void createFolder(std::string_view relative);
    std::optional<std::vector<BeamFileEntry>> listFolderIfPresent(std::string_view relative);
    bool isAbsent(const std::string& providerPath);
    bool rootHoldsFile(std::string_view name);
    bool holdsAnyObject();
    std::optional<RepositoryLockRecord> readLockRecord(bool listFirst);

    std::unique_ptr<BeamStorageProvider> provider_;
    std::string basePath_;
    // S3-style stores replace an object only when its whole upload arrived.
    bool uploadsReplaceWhole_ = false;

    std::mutex mutex_;
    std::optional<std::unordered_set<std::string>> knownChunksCache_;
    std::unordered_set<std::string> createdFolders_;
    std::optional<std::filesystem::path> privateFolder_;
    std::optional<RepositoryLockRecord> heldLock_;
};

}  // namespace vael
