// vault-bench SOURCE_FOLDER VAULT_FOLDER [--passphrase P]
//
// Chunks and seals every regular file below SOURCE_FOLDER into an encrypted vault folder
// ("config.json", "chunks/<2 hex>/<id>.vbc"), then opens every chunk again, checks its digest and
// each file's whole digest, and prints the throughput of both directions. A vault folder that
// already holds a configuration is reused (its passphrase must match); chunks already stored are
// not written again. It measures the vault layer, not the backup engine: no manifest is written.

#include "Platform/FileIO.hpp"
#include "VaelBackupCore/Plans/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unordered_set>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace vael;

namespace {

// Only for throwaway benchmark vaults; set VAEL_BENCH_PASSPHRASE or --passphrase for anything else.
constexpr const char* benchOnlyPassphrase = "vael-bench-passphrase";

struct Options {
    fs::path source;
    fs::path vault;
    std::string passphrase;
};

struct StoredFile {
    std::string relativePath;
    std::string sha256;
    std::vector<std::string> chunkIDs;
};

using Clock = std::chrono::steady_clock;

double megabytesPerSecond(std::int64_t bytes, Clock::duration elapsed) {
    const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 1e-9);
    return double(bytes) / 1048576.0 / seconds;
}

std::optional<Options> parseArguments(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    const char* fromEnvironment = std::getenv("VAEL_BENCH_PASSPHRASE");
    options.passphrase = fromEnvironment && *fromEnvironment ? fromEnvironment : benchOnlyPassphrase;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--passphrase" && i + 1 < argc) {
            options.passphrase = argv[++i];
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2 || options.passphrase.empty()) return std::nullopt;
    options.source = positional[0];
    options.vault = positional[1];
    return options;
}

fs::path chunkPath(const fs::path& vault, const std::string& id) {
    return vault / "chunks" / id.substr(0, 2) / (id + ".vbc");
}

// Opens the vault's configuration, creating the vault when the folder holds none.
std::pair<RepositoryConfig, std::shared_ptr<BackupVaultSessionKey>> openOrCreateVault(const Options& options) {
    const fs::path configPath = options.vault / "config.json";
    if (auto text = platform::readFileText(configPath)) {
        RepositoryConfig config = RepositoryConfig::fromJson(json::parse(*text));
        return {config, BackupVaultCrypto::unlock(config, options.passphrase)};
    }
    auto secrets = BackupVaultCrypto::initializeRepository(true, options.passphrase,
                                                           BackupVaultCrypto::defaultPBKDF2Iterations);
    platform::createPrivateFolder(options.vault / "chunks");
    platform::createPrivateFolder(options.vault / "snapshots");
    platform::writeFileAtomically(configPath, json::encodePretty(secrets.config.toJson()));
    std::cout << "created encrypted vault " << options.vault.string() << "\n";
    return {secrets.config, secrets.sessionKey};
}

// Chunk objects are immutable and named by content, so a write needs no fsync to stay correct
// for this benchmark; the rename still keeps readers from seeing half a chunk.
void writeChunk(const fs::path& path, const Bytes& sealed) {
    fs::create_directories(path.parent_path());
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(sealed.data()), std::streamsize(sealed.size()));
        if (!out) throw BackupError::ioFailed(part.filename().string() + ": write failed");
    }
    fs::rename(part, path);
}

// Sealing is the expensive step; like the backup run, it fans out over a few threads and the
// results are written in chunk order by the caller.
constexpr std::size_t sealBatchSize = 12;

std::vector<Bytes> sealInParallel(const std::vector<ChunkSlice>& batch, const std::string& extension,
                                  const BackupVaultSessionKey& key) {
    std::vector<Bytes> sealed(batch.size());
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 6);
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    {
        std::vector<std::jthread> threads;
        for (std::size_t w = 0; w < std::min(workers, batch.size()); ++w)
            threads.emplace_back([&] {
                for (std::size_t i = next++; i < batch.size(); i = next++) {
                    try {
                        sealed[i] = BackupVaultCrypto::sealObject(batch[i].data, "chunk:" + batch[i].sha256Hex,
                                                                  BackupCompressionKind::lzfse, extension, &key, true);
                    } catch (...) {
                        std::lock_guard guard(failureLock);
                        if (!failure) failure = std::current_exception();
                    }
                }
            });
    }
    if (failure) std::rethrow_exception(failure);
    return sealed;
}

Bytes readWholeFile(const fs::path& path) {
    auto bytes = platform::readFileBytes(path);
    if (!bytes) throw BackupError::chunkMissing(path.stem().string());
    return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseArguments(argc, argv);
    if (!options) {
        std::cerr << "usage: vault-bench SOURCE_FOLDER VAULT_FOLDER [--passphrase P]\n"
                     "       (default passphrase: $VAEL_BENCH_PASSPHRASE, else a fixed bench-only one)\n";
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(options->source, ec)) {
        std::cerr << "vault-bench: not a folder: " << options->source.string() << "\n";
        return 2;
    }

    try {
        const auto [config, key] = openOrCreateVault(*options);
        const FastCDCChunker chunker(config.chunkerMinBytes, config.chunkerAverageBytes, config.chunkerMaxBytes);
        const fs::path vaultCanonical = fs::weakly_canonical(options->vault);

        std::vector<StoredFile> files;
        std::unordered_set<std::string> known;
        std::int64_t plainBytes = 0, storedBytes = 0, newChunks = 0, reusedChunks = 0, skipped = 0;

        const auto backupStart = Clock::now();
        auto it = fs::recursive_directory_iterator(options->source, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            if (entry.is_directory(ec) && !entry.is_symlink(ec) &&
                fs::weakly_canonical(entry.path(), ec) == vaultCanonical) {
                it.disable_recursion_pending();
                continue;
            }
            if (entry.is_directory(ec) && !entry.is_symlink(ec) && ::access(entry.path().c_str(), R_OK | X_OK) != 0) {
                const std::string reason = std::generic_category().message(errno);
                std::cerr << "skipped folder " << fs::relative(entry.path(), options->source).string() << ": "
                          << reason << "\n";
                it.disable_recursion_pending();
                ++skipped;
                continue;
            }
            if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
            const std::string extension = entry.path().has_extension() ? entry.path().extension().string().substr(1) : "";
            StoredFile stored{fs::relative(entry.path(), options->source).string(), {}, {}};
            try {
                std::vector<ChunkSlice> batch;
                const auto flush = [&] {
                    std::vector<Bytes> sealed = sealInParallel(batch, extension, *key);
                    for (std::size_t i = 0; i < batch.size(); ++i) {
                        writeChunk(chunkPath(options->vault, batch[i].sha256Hex), sealed[i]);
                        storedBytes += std::int64_t(sealed[i].size());
                    }
                    newChunks += std::int64_t(batch.size());
                    batch.clear();
                };
                const auto digest = chunker.streamFile(entry.path(), [&](ChunkSlice&& slice) {
                    stored.chunkIDs.push_back(slice.sha256Hex);
                    if (known.contains(slice.sha256Hex) || fs::exists(chunkPath(options->vault, slice.sha256Hex))) {
                        known.insert(slice.sha256Hex);
                        ++reusedChunks;
                        return;
                    }
                    known.insert(slice.sha256Hex);
                    batch.push_back(std::move(slice));
                    if (batch.size() == sealBatchSize) flush();
                });
                flush();
                stored.sha256 = digest.fileSHA256Hex;
                plainBytes += digest.totalBytes;
                files.push_back(std::move(stored));
            } catch (const BackupError& e) {
                if (e.errorCase() != BackupError::Case::ioFailed) throw;
                std::cerr << "skipped " << stored.relativePath << ": " << e.what() << "\n";
                ++skipped;
            }
        }
        if (ec) std::cerr << "vault-bench: listing stopped early: " << ec.message() << "\n";
        const auto backupElapsed = Clock::now() - backupStart;

        std::int64_t failures = 0, readBytes = 0;
        const auto readStart = Clock::now();
        for (const auto& file : files) {
            Sha256Hasher whole;
            for (const auto& id : file.chunkIDs) {
                try {
                    const Bytes plain = BackupVaultCrypto::openObject(readWholeFile(chunkPath(options->vault, id)),
                                                                      "chunk:" + id, key.get());
                    if (Sha256Hasher::hex(plain) != id) throw BackupError::chunkCorrupted("chunk:" + id);
                    whole.update(plain);
                    readBytes += std::int64_t(plain.size());
                } catch (const BackupError& e) {
                    std::cerr << "read-back failed for " << file.relativePath << ": " << e.what() << "\n";
                    ++failures;
                }
            }
            if (whole.finalHex() != file.sha256) {
                std::cerr << "whole-file digest differs: " << file.relativePath << "\n";
                ++failures;
            }
        }
        const auto readElapsed = Clock::now() - readStart;

        std::cout << fmt::format("backup:    {} files, {:.1f} MiB in {:.2f} s = {:.1f} MB/s ({} new chunks, {} reused, "
                                 "{:.1f} MiB stored)\n",
                                 files.size(), double(plainBytes) / 1048576.0,
                                 std::chrono::duration<double>(backupElapsed).count(),
                                 megabytesPerSecond(plainBytes, backupElapsed), newChunks, reusedChunks,
                                 double(storedBytes) / 1048576.0);
        std::cout << fmt::format("read-back: {:.1f} MiB in {:.2f} s = {:.1f} MB/s\n", double(readBytes) / 1048576.0,
                                 std::chrono::duration<double>(readElapsed).count(),
                                 megabytesPerSecond(readBytes, readElapsed));
        std::cout << fmt::format("vault-bench: {} ({} files stored, {} skipped, {} verification failures)\n",
                                 failures == 0 ? "OK" : "FAILED", files.size(), skipped, failures);
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "vault-bench: " << e.what() << "\n";
        std::cout << "vault-bench: FAILED (" << e.what() << ")\n";
        return 1;
    }
}
