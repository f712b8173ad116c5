/*
 * Builds small local vaults with known contents for the command tests, without running a backup. A
 * vault is made first, and its configuration, session key and backend are kept together in a
 * CLIVault. Each snapshot is then added through that same object: its files are stored, the
 * results are collected in a manifest, and the manifest is stored last. Ids come from the given
 * date and suffix, so the caller decides them.
 */
#include "CLITestVaults.hpp"

#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <algorithm>
#include <stdexcept>

namespace vael::test {

CLIVault createLocalVault(const std::filesystem::path& folder, const std::optional<std::string>& passphrase) {
    // The minimum iteration count keeps deriving the key from a passphrase as cheap as the library
    // allows.
    auto secrets = BackupVaultCrypto::initializeRepository(passphrase.has_value(), passphrase,
                                                           BackupVaultCrypto::minimumPBKDF2Iterations);
    // The chunk sizes are set before the configuration is written, so the one on disk and the copy
    // in the TestVault agree.
    secrets.config.chunkerMinBytes = 4096;
    secrets.config.chunkerAverageBytes = 8192;
    secrets.config.chunkerMaxBytes = 16384;
    auto backend = std::make_unique<LocalRepositoryBackend>(folder);
    if (!backend->writeConfig(secrets.config)) throw std::runtime_error("vault already initialised");
    return CLIVault{TestVault{std::move(backend), secrets.config, secrets.sessionKey, passphrase.has_value()},
                    secrets.recoveryKeyDisplay};
}

BackupSnapshotManifest addSnapshot(CLIVault& vault, const std::string& createdAt, const std::string& idSuffix,
                                   std::vector<SnapshotFile> files, bool pinned, const std::string& note,
                                   const std::optional<std::string>& localSnapshot) {
    // The date has to be one that parseSeconds accepts, because the result is used without a
    // check.
    const Date date = *IsoDate::parseSeconds(createdAt);
    BackupSnapshotManifest manifest;
    // Cuts fixed positions out of the text: "2026-03-01T10:00:00Z" becomes "20260301-100000", and
    // the suffix "aaaaaa" completes the id as "20260301-100000-aaaaaa".
    const std::string stamp = createdAt.substr(0, 4) + createdAt.substr(5, 2) + createdAt.substr(8, 2) + "-" +
                              createdAt.substr(11, 2) + createdAt.substr(14, 2) + createdAt.substr(17, 2);
    manifest.id = stamp + "-" + idSuffix;
    manifest.planID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000001");
    manifest.planName = "Docs";
    manifest.createdAt = date;
    manifest.encryptionEnabled = vault.vault.encrypted;
    manifest.compression = BackupCompressionKind::lz4;
    manifest.sourcePaths = {"/data/docs"};
    manifest.sourceRootNames = {"docs"};
    manifest.isPinned = pinned;
    manifest.note = note;
    manifest.apfsSnapshotName = localSnapshot;
    // Sorting by path makes the manifest's order independent of the order in which a test lists
    // its files.
    std::sort(files.begin(), files.end(),
              [](const SnapshotFile& a, const SnapshotFile& b) { return a.relativePath < b.relativePath; });
    for (const SnapshotFile& file : files) {
        manifest.files.push_back(storeFile(vault.vault, file.relativePath, file.content));
        ++manifest.totalFileCount;
        manifest.totalLogicalBytes += std::int64_t(file.content.size());
    }
    // Set to the logical total, not measured, so chunks shared with an earlier snapshot still
    // count as new.
    manifest.newlyStoredBytes = manifest.totalLogicalBytes;
    storeManifest(vault.vault, manifest);
    return manifest;
}

}  // namespace vael::test
