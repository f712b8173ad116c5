// restore-bench [SOURCE_FOLDER]
//
// Backs up SOURCE_FOLDER (or, without one, a generated tree of large random files and many small
// ones) into an encrypted local vault in a temporary folder, the way a run stores it (chunks cut
// by the vault's chunker, sealed and written through the local backend, one sealed manifest),
// then times a full restore of the snapshot into an empty folder and a deep verification of the
// vault, and prints the throughput of each. Everything it creates is removed at the end.

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

namespace fs = std::filesystem;
using namespace vael;

namespace {

using Stopwatch = std::chrono::steady_clock;

// Only for the throwaway vault of this program.
constexpr const char* benchOnlyPassphrase = "vael-bench-passphrase";

struct TemporaryFolder {
    fs::path path;
    explicit TemporaryFolder(const std::string& prefix) {
        std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void generateTree(const fs::path& root) {
    std::mt19937_64 random(42);
    const auto writeRandom = [&](const fs::path& file, std::size_t size) {
        fs::create_directories(file.parent_path());
        std::vector<std::uint64_t> words(size / 8 + 1);
        for (auto& w : words) w = random();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
    };
    for (int i = 0; i < 48; ++i) writeRandom(root / "large" / fmt::format("file-{:02}.bin", i), 4 << 20);
    for (int i = 0; i < 2000; ++i) writeRandom(root / "small" / fmt::format("d{}", i / 100) / fmt::format("f{}.txt", i), 16 << 10);
}

BackupSnapshotManifest backUp(BackupRepositoryBackend& backend, const RepositoryConfig& config,
                              const BackupVaultSessionKey& key, const fs::path& source) {
    const FastCDCChunker chunker(config.chunkerMinBytes, config.chunkerAverageBytes, config.chunkerMaxBytes);
    BackupSnapshotManifest manifest;
    manifest.id = BackupEngine::makeSnapshotID(std::chrono::system_clock::now());
    manifest.planID = Uuid::random();
    manifest.planName = "bench";
    manifest.sourcePaths = {source.string()};
    manifest.sourceRootNames = BackupEngine::uniqueRootNames(manifest.sourcePaths);
    manifest.encryptionEnabled = true;
    const std::string root = manifest.sourceRootNames.front();
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        BackupFileRecord record;
        record.relativePath = root + "/" + it->path().lexically_relative(source).string();
        record.modifiedAt = Date(std::chrono::seconds(st.st_mtim.tv_sec));
        record.posixPermissions = st.st_mode & 0777;
        if (S_ISDIR(st.st_mode)) {
            record.kind = BackupEntryKind::directory;
        } else if (S_ISREG(st.st_mode)) {
            record.sizeBytes = st.st_size;
            record.sha256 = chunker
                                .streamFile(it->path(),
                                            [&](ChunkSlice&& slice) {
                                                const Bytes sealed = BackupVaultCrypto::sealObject(
                                                    slice.data, "chunk:" + slice.sha256Hex,
                                                    BackupCompressionKind::lz4, "", &key, true);
                                                backend.writeChunk(slice.sha256Hex, sealed);
                                                record.chunks.push_back({slice.sha256Hex,
                                                                         std::int64_t(slice.data.size()),
                                                                         std::int64_t(sealed.size())});
                                            })
                                .fileSHA256Hex;
            manifest.totalLogicalBytes += record.sizeBytes;
        } else {
            continue;
        }
        manifest.files.push_back(std::move(record));
    }
    const std::string text = json::encodeCompact(manifest.toJson());
    backend.writeSnapshot(manifest.id, BackupVaultCrypto::sealObject(toBytes(text), "snapshot:" + manifest.id,
                                                                     BackupCompressionKind::lz4, "json", &key, true));
    return manifest;
}

double seconds(Stopwatch::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

}  // namespace

int main(int argc, char** argv) try {
    TemporaryFolder work("vael-restore-bench-");
    fs::path source = argc > 1 ? fs::path(argv[1]) : work.path / "source";
    if (argc <= 1) generateTree(source);

    LocalRepositoryBackend backend(work.path / "vault");
    auto secrets = BackupVaultCrypto::initializeRepository(true, std::string(benchOnlyPassphrase),
                                                           BackupVaultCrypto::minimumPBKDF2Iterations);
    if (!backend.writeConfig(secrets.config)) throw std::runtime_error("vault already initialised");
    const auto manifest = backUp(backend, secrets.config, *secrets.sessionKey, source);
    const double megabytes = double(manifest.totalLogicalBytes) / 1e6;
    std::cout << fmt::format("data: {} records, {:.1f} MB\n", manifest.files.size(), megabytes);

    auto begin = Stopwatch::now();
    const auto report = RestoreEngine::restore(manifest, std::nullopt, work.path / "restored", backend,
                                               secrets.sessionKey.get(), RestoreConflictPolicy::overwrite);
    const double restoreSeconds = seconds(Stopwatch::now() - begin);
    std::cout << fmt::format("restore: {} files, {:.2f} s, {:.1f} MB/s\n", report.filesRestored, restoreSeconds,
                             megabytes / restoreSeconds);

    begin = Stopwatch::now();
    const auto audit = IntegrityVerifier::verify(manifest.planID, "bench", backend, secrets.sessionKey.get(), true);
    const double verifySeconds = seconds(Stopwatch::now() - begin);
    std::cout << fmt::format("deep verify: {} chunks, {:.2f} s, {:.1f} MB/s, healthy {}\n", audit.uniqueChunksChecked,
                             verifySeconds, double(audit.totalBytesVerified) / 1e6 / verifySeconds,
                             audit.isHealthy());
    return audit.isHealthy() ? 0 : 1;
} catch (const std::exception& e) {
    std::cerr << "restore-bench: " << e.what() << "\n";
    return 1;
}
