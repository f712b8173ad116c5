// restore-bench [SOURCE_FOLDER] [--rounds N]
//
// Backs up SOURCE_FOLDER (or, without one, a generated tree of large random files and many small
// ones) into an encrypted local vault in a temporary folder, the way a run stores it (chunks cut
// by the vault's chunker, sealed and written through the local backend, one sealed manifest),
// then times a full restore of the snapshot into an empty folder and a deep verification of the
// vault, each from a vault evicted from the page cache, N rounds (default 3), and prints the throughput of each and the medians. When `restic` is
// on PATH it backs the same folder up into its own repository and, in the same rounds, times
// `restic restore` and `restic check --read-data` from a repository evicted the same way, and
// prints the ratios of the medians.
// Everything it creates is removed at the end.

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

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
                                                const Bytes sealed = BackupVaultCrypto::sealChunk(
                                                    slice.data, slice.sha256Hex, BackupCompressionKind::lz4, "", &key,
                                                    true);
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
    backend.writeSnapshot(manifest.id, BackupVaultCrypto::sealObject(toBytes(text), BackupVaultCrypto::snapshotObjectID(manifest.id),
                                                                     BackupCompressionKind::lz4, "json", &key, true));
    return manifest;
}

double seconds(Stopwatch::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    const std::string all = path;
    for (std::size_t start = 0; start <= all.size();) {
        const auto end = all.find(':', start);
        const fs::path candidate = fs::path(all.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// Puts a store in the state a restore usually meets, read from the disk rather than from memory:
// chunk reads of the vault leave nothing cached behind them, so without this the first round and
// every restic run would read memory while later rounds of ours read the disk.
void evictFromPageCache(const fs::path& folder) {
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);  // only clean pages can be dropped
        ::close(fd);
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Runs restic on the bench's own repository with its output discarded; the seconds it took.
double runRestic(const std::string& restic, const fs::path& work, std::vector<std::string> arguments) {
    std::vector<std::string> environment{"RESTIC_PASSWORD=" + std::string(benchOnlyPassphrase),
                                         "RESTIC_REPOSITORY=" + (work / "restic").string(),
                                         "RESTIC_CACHE_DIR=" + (work / "restic-cache").string()};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("RESTIC_")) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(restic.c_str())};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto begin = Stopwatch::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, restic.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start restic");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = seconds(Stopwatch::now() - begin);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("restic " + arguments.front() + " failed");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) try {
    TemporaryFolder work("vael-restore-bench-");
    std::optional<fs::path> given;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            given = fs::path(argument);
        }
    }
    const fs::path source = given.value_or(work.path / "source");
    if (!given) generateTree(source);

    LocalRepositoryBackend backend(work.path / "vault");
    auto secrets = BackupVaultCrypto::initializeRepository(true, std::string(benchOnlyPassphrase),
                                                           BackupVaultCrypto::minimumPBKDF2Iterations);
    if (!backend.writeConfig(secrets.config)) throw std::runtime_error("vault already initialised");
    const auto manifest = backUp(backend, secrets.config, *secrets.sessionKey, source);
    const double megabytes = double(manifest.totalLogicalBytes) / 1e6;
    std::cout << fmt::format("data: {} records, {:.1f} MB\n", manifest.files.size(), megabytes);

    const std::optional<std::string> restic = findOnPath("restic");
    if (restic) {
        runRestic(*restic, work.path, {"init", "--quiet"});
        runRestic(*restic, work.path, {"backup", "--quiet", source.string()});
    } else {
        std::cout << "restic is not installed: no comparison\n";
    }

    std::vector<double> restores, verifies, resticRestores, resticChecks;
    bool healthy = true;
    for (int round = 1; round <= rounds; ++round) {
        const fs::path restored = work.path / "restored";
        evictFromPageCache(work.path / "vault");
        auto begin = Stopwatch::now();
        const auto report = RestoreEngine::restore(manifest, std::nullopt, restored, backend,
                                                   secrets.sessionKey.get(), RestoreConflictPolicy::overwrite);
        restores.push_back(seconds(Stopwatch::now() - begin));
        fs::remove_all(restored);

        evictFromPageCache(work.path / "vault");
        begin = Stopwatch::now();
        const auto audit =
            IntegrityVerifier::verify(manifest.planID, "bench", backend, secrets.sessionKey.get(), true);
        verifies.push_back(seconds(Stopwatch::now() - begin));
        healthy = healthy && audit.isHealthy() && report.filesRestored > 0;
        std::cout << fmt::format("round {}: restore {} files {:.2f} s ({:.1f} MB/s); deep verify {} chunks {:.2f} s "
                                 "({:.1f} MB/s), healthy {}",
                                 round, report.filesRestored, restores.back(), megabytes / restores.back(),
                                 audit.uniqueChunksChecked, verifies.back(),
                                 double(audit.totalBytesVerified) / 1e6 / verifies.back(), audit.isHealthy());
        if (restic) {
            evictFromPageCache(work.path / "restic");
            resticRestores.push_back(
                runRestic(*restic, work.path, {"restore", "--quiet", "latest", "--target", restored.string()}));
            fs::remove_all(restored);
            evictFromPageCache(work.path / "restic");
            resticChecks.push_back(runRestic(*restic, work.path, {"check", "--quiet", "--read-data"}));
            std::cout << fmt::format("; restic restore {:.2f} s, check --read-data {:.2f} s", resticRestores.back(),
                                     resticChecks.back());
        }
        std::cout << "\n";
    }

    const double restoreMedian = median(restores);
    const double verifyMedian = median(verifies);
    std::cout << fmt::format("median of {}: restore {:.2f} s ({:.1f} MB/s), deep verify {:.2f} s ({:.1f} MB/s)\n",
                             rounds, restoreMedian, megabytes / restoreMedian, verifyMedian,
                             megabytes / verifyMedian);
    if (restic) {
        const double resticRestore = median(resticRestores);
        const double resticCheck = median(resticChecks);
        std::cout << fmt::format("restic median: restore {:.2f} s, check --read-data {:.2f} s\n", resticRestore,
                                 resticCheck);
        std::cout << fmt::format("throughput vs restic: restore {:.2f}x, deep verify {:.2f}x\n",
                                 resticRestore / restoreMedian, resticCheck / verifyMedian);
    }
    return healthy ? 0 : 1;
} catch (const std::exception& e) {
    std::cerr << "restore-bench: " << e.what() << "\n";
    return 1;
}
