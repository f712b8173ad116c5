/*
 * Cuts files or strings into chunks, seals them, writes them to a vault's backend and describes
 * them in records. createVault comes first: the config and session key it puts in the TestVault
 * decide how later calls cut and seal. backUp walks real files through addRecord and stores a
 * manifest, while storeFile takes its content from memory and leaves the manifest to the caller.
 * Both go through storeChunk, which writes a chunk only when its hash is not in the backend yet.
 */
#include "RestoreVaultSupport.hpp"

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/Json.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vael::test {

namespace fs = std::filesystem;

namespace {

// Built from the vault's own config on each call, so the cuts follow the sizes createVault wrote.
FastCDCChunker chunkerOf(const TestVault& vault) {
    return FastCDCChunker(vault.config.chunkerMinBytes, vault.config.chunkerAverageBytes, vault.config.chunkerMaxBytes);
}

ChunkReference storeChunk(TestVault& vault, const ChunkSlice& slice) {
    // Sealed before the lookup, because the reference needs the sealed size even when the chunk is
    // already stored and this copy is dropped.
    const Bytes sealed = BackupVaultCrypto::sealObject(slice.data, "chunk:" + slice.sha256Hex,
                                                       BackupCompressionKind::lz4, "", vault.sessionKey(),
                                                       vault.encrypted);
    if (!vault.backend->hasChunk(slice.sha256Hex)) vault.backend->writeChunk(slice.sha256Hex, sealed);
    return ChunkReference{slice.sha256Hex, std::int64_t(slice.data.size()), std::int64_t(sealed.size())};
}

// Manifests keep whole seconds.
Date modificationTime(const struct stat& st) { return Date(std::chrono::seconds(st.st_mtim.tv_sec)); }

void addRecord(TestVault& vault, BackupSnapshotManifest& manifest, const fs::path& item, const std::string& relative,
               std::int64_t rootIndex) {
    struct stat st {};
    // lstat describes a link itself, so a link to a folder is recorded as a link and a dangling
    // one does not throw.
    if (::lstat(item.c_str(), &st) != 0) throw std::runtime_error("lstat " + item.string());
    BackupFileRecord record;
    record.relativePath = relative;
    record.sourceRootIndex = rootIndex;
    record.modifiedAt = modificationTime(st);
    record.posixPermissions = st.st_mode & 0777;
    record.inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
        record.kind = BackupEntryKind::directory;
        ++manifest.totalDirectoryCount;
    } else if (S_ISLNK(st.st_mode)) {
        record.kind = BackupEntryKind::symlink;
        record.symlinkTarget = fs::read_symlink(item).string();
    } else {
        record.kind = BackupEntryKind::file;
        record.sizeBytes = std::int64_t(st.st_size);
        // One pass over the file stores the chunks, through the callback, and yields the digest of
        // the whole file.
        const auto digest = chunkerOf(vault).streamFile(
            item, [&](ChunkSlice&& slice) { record.chunks.push_back(storeChunk(vault, slice)); });
        record.sha256 = digest.fileSHA256Hex;
        ++manifest.totalFileCount;
        manifest.totalLogicalBytes += record.sizeBytes;
    }
    if (record.kind != BackupEntryKind::symlink)
        record.extendedAttributes = MacOSMetadataHelper::captureExtendedAttributes(item);
    manifest.files.push_back(std::move(record));
}

}  // namespace

TestVault createVault(std::unique_ptr<BackupRepositoryBackend> backend, bool encrypted) {
    auto secrets = BackupVaultCrypto::initializeRepository(encrypted, std::string("correct horse"),
                                                           BackupVaultCrypto::minimumPBKDF2Iterations);
    // Set before writeConfig, so the stored config and the copy in the TestVault agree. With
    // chunks of at most 16,384 bytes, a 40,000-byte file needs three or more.
    secrets.config.chunkerMinBytes = 4096;
    secrets.config.chunkerAverageBytes = 8192;
    secrets.config.chunkerMaxBytes = 16384;
    if (!backend->writeConfig(secrets.config)) throw std::runtime_error("vault already initialised");
    // The key is kept for an unencrypted vault too; TestVault::sessionKey() then returns null.
    return TestVault{std::move(backend), secrets.config, secrets.sessionKey, encrypted};
}

BackupSnapshotManifest backUp(TestVault& vault, const std::vector<fs::path>& sources, const std::string& planName) {
    BackupSnapshotManifest manifest;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    manifest.id = BackupEngine::makeSnapshotID(now);
    manifest.planID = Uuid::random();
    manifest.planName = planName;
    manifest.createdAt = now;
    manifest.encryptionEnabled = vault.encrypted;
    manifest.compression = BackupCompressionKind::lz4;
    for (const auto& source : sources) manifest.sourcePaths.push_back(source.string());
    // Root names pair with the sources by position: the loop below uses one index for both and
    // records it as the root index.
    manifest.sourceRootNames = BackupEngine::uniqueRootNames(manifest.sourcePaths);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& root = manifest.sourceRootNames[i];
        addRecord(vault, manifest, sources[i], root, std::int64_t(i));
        // symlink_status keeps a source that is itself a link to a folder from being walked; its
        // own record is already added.
        if (!fs::is_directory(fs::symlink_status(sources[i]))) continue;
        // With the root name "Docs", a file a/b.txt below the source is recorded as
        // "Docs/a/b.txt".
        for (auto it = fs::recursive_directory_iterator(sources[i]); it != fs::recursive_directory_iterator(); ++it)
            addRecord(vault, manifest, it->path(), root + "/" + it->path().lexically_relative(sources[i]).string(),
                      std::int64_t(i));
    }
    // The directory iterator gives no fixed order. Whole paths are compared as strings, so "D-x"
    // comes before "D/a".
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    storeManifest(vault, manifest);
    return manifest;
}

void storeManifest(TestVault& vault, const BackupSnapshotManifest& manifest) {
    const std::string text = json::encodeCompact(manifest.toJson());
    const Bytes sealed = BackupVaultCrypto::sealObject(toBytes(text), "snapshot:" + manifest.id,
                                                       BackupCompressionKind::lz4, "json", vault.sessionKey(),
                                                       vault.encrypted);
    vault.backend->writeSnapshot(manifest.id, sealed);
}

BackupSnapshotManifest loadManifest(TestVault& vault, const std::string& id) {
    const Bytes plain =
        BackupVaultCrypto::openObject(vault.backend->readSnapshot(id), "snapshot:" + id, vault.sessionKey());
    return BackupSnapshotManifest::fromJson(json::parse(std::string(plain.begin(), plain.end())));
}

// Touches neither the file system nor a manifest. Time and permissions are constants, so tests see
// the same values on each run.
BackupFileRecord storeFile(TestVault& vault, const std::string& relativePath, const std::string& content,
                           std::int64_t sourceRootIndex) {
    BackupFileRecord record;
    record.relativePath = relativePath;
    record.sourceRootIndex = sourceRootIndex;
    record.kind = BackupEntryKind::file;
    record.sizeBytes = std::int64_t(content.size());
    record.modifiedAt = Date(std::chrono::seconds(1'700'000'000));
    record.posixPermissions = 0640;
    const Bytes bytes = toBytes(content);
    for (const auto& slice : chunkerOf(vault).chunk(bytes)) record.chunks.push_back(storeChunk(vault, slice));
    record.sha256 = Sha256Hasher::hex(bytes);
    return record;
}

std::string chunkItemPath(const std::string& sha256) { return "chunks/" + sha256.substr(0, 2) + "/" + sha256 + ".vbc"; }

void flipByteInChunk(TestVault& vault, const std::string& sha256) {
    Bytes sealed = vault.backend->readChunk(sha256);
    // XOR with a non-zero value is sure to change the byte, and the length stays the same.
    sealed[sealed.size() / 2] ^= 0x5a;
    // The old object goes first, so the write does not meet an existing one. Storing the same
    // content again does not repair the chunk, since storeChunk skips ids the backend already has.
    vault.backend->deleteChunk(sha256);
    vault.backend->writeChunk(sha256, sealed);
}

}  // namespace vael::test
