/*
 * Builds small vaults whose content ids are predictable, and checks that a vault can be read back
 * in full. The constructor writes the configuration and fixes the key that later sealing uses. A
 * snapshot is then stored chunk by chunk, with its manifest last. The read check goes the other
 * way, from listed manifest to chunk to hash.
 */
#include "MaintenanceTestVault.hpp"

#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

#include <chrono>
#include <stdexcept>

namespace vael::test {

Date utc(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    // A day past the month's end rolls over instead of failing: 30 February 2026 becomes 2 March.
    const sys_days days = year_month_day{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
    return Date(days) + hours(hour) + minutes(minute) + seconds(second);
}

BackupSnapshotManifest manifestAt(std::string id, Date createdAt, bool pinned) {
    BackupSnapshotManifest m;
    m.id = std::move(id);
    m.planName = "Plan";
    m.createdAt = createdAt;
    m.isPinned = pinned;
    return m;
}

std::string chunkIDOf(std::string_view content) {
    return Sha256Hasher::hex(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

// The backend is held by reference, so it must outlive this object.
MaintenanceTestVault::MaintenanceTestVault(BackupRepositoryBackend& backend, bool encrypted)
    : backend_(backend), encrypted_(encrypted) {
    auto secrets = BackupVaultCrypto::initializeRepository(encrypted, encrypted ? std::optional<std::string_view>("pass") : std::nullopt,
                                                           BackupVaultCrypto::minimumPBKDF2Iterations);
    config_ = secrets.config;
    // Without encryption the key stays null, and key() hands that null to the sealing and opening
    // calls.
    key_ = encrypted ? secrets.sessionKey : nullptr;
    (void)backend_.writeConfig(config_);
}

Bytes MaintenanceTestVault::sealChunk(std::string_view content) const {
    // The label carries the hash of this content, so a reader must open the object with "chunk:"
    // plus the same id.
    return BackupVaultCrypto::sealObject(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                                         "chunk:" + chunkIDOf(content), BackupCompressionKind::none, "", key_.get(),
                                         encrypted_);
}

std::string MaintenanceTestVault::putChunk(std::string_view content) {
    const std::string id = chunkIDOf(content);
    backend_.writeChunk(id, sealChunk(content));
    return id;
}

BackupSnapshotManifest MaintenanceTestVault::putSnapshot(const std::string& id, Date createdAt,
                                                         const std::vector<std::string>& contents, bool pinned,
                                                         const std::string& note) {
    BackupSnapshotManifest m = manifestAt(id, createdAt, pinned);
    m.encryptionEnabled = encrypted_;
    m.note = note;
    // Each content becomes one file with one chunk, so the file hash is also the chunk id.
    // Snapshots that both hold "shared" therefore name the same chunk, which is written again
    // under the same id.
    for (std::size_t i = 0; i < contents.size(); ++i) {
        BackupFileRecord file;
        file.relativePath = "root/file" + std::to_string(i);
        file.sizeBytes = std::int64_t(contents[i].size());
        file.sha256 = chunkIDOf(contents[i]);
        const Bytes sealed = sealChunk(contents[i]);
        backend_.writeChunk(file.sha256, sealed);
        file.chunks.push_back({file.sha256, std::int64_t(contents[i].size()), std::int64_t(sealed.size())});
        m.files.push_back(std::move(file));
    }
    // Written after its chunks, so a listed manifest never names a chunk that is still to be
    // stored.
    backend_.writeSnapshot(id, SnapshotManifestCodec::seal(m, id, key_.get()));
    return m;
}

std::vector<std::string> restorableSnapshots(BackupRepositoryBackend& backend, const BackupVaultSessionKey* key) {
    std::vector<std::string> ids;
    for (const auto& id : backend.listSnapshotIDs()) {
        for (const auto& file : VaultAccess::openManifest(backend, id, key).files) {
            for (const auto& chunk : file.chunks) {
                const Bytes plain =
                    BackupVaultCrypto::openObject(backend.readChunk(chunk.sha256), "chunk:" + chunk.sha256, key);
                // Catches an object that opens but holds other content than its id promises.
                if (Sha256Hasher::hex(plain) != chunk.sha256) throw std::runtime_error("chunk " + chunk.sha256 + " is damaged");
            }
        }
        // Reached only once every chunk of the snapshot has passed; the order is the backend's
        // listing order.
        ids.push_back(id);
    }
    return ids;
}

}  // namespace vael::test
