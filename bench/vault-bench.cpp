// vault-bench SOURCE_FOLDER VAULT_FOLDER [--passphrase P]
//
// Chunks and seals every regular file below SOURCE_FOLDER into an encrypted local vault
// ("config.json", "chunks/<2 hex>/<id>.vbc") through the local repository backend, then opens
// every chunk again, checks its digest and each file's whole digest, and prints the throughput of
// both directions. Before the backup it seals the same new chunks once without storing them, so
// the cost of the backend's writes (including making every chunk durable) shows against sealing
// alone. A vault folder that already holds a configuration is reused (its passphrase must match);
// chunks already stored are not written again. It measures the vault layer, not the backup
// engine: no manifest is written.

#include "Platform/FileIO.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Engine/SealingPipeline.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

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

using Stopwatch = std::chrono::steady_clock;

double megabytesPerSecond(std::int64_t bytes, Stopwatch::duration elapsed) {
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

// Opens the vault's configuration, creating the vault when the folder holds none.
std::pair<RepositoryConfig, std::shared_ptr<BackupVaultSessionKey>> openOrCreateVault(LocalRepositoryBackend& vault,
                                                                                     const Options& options) {
    if (vault.isInitialized()) {
        RepositoryConfig config = vault.readConfig();
        return {config, BackupVaultCrypto::unlock(config, options.passphrase)};
    }
    auto secrets = BackupVaultCrypto::initializeRepository(true, options.passphrase,
                                                           BackupVaultCrypto::defaultPBKDF2Iterations);
    if (!vault.writeConfig(secrets.config)) {
        // Another program initialised the folder first: use its vault.
        RepositoryConfig config = vault.readConfig();
        return {config, BackupVaultCrypto::unlock(config, options.passphrase)};
    }
    std::cout << "created encrypted vault " << options.vault.string() << "\n";
    return {secrets.config, secrets.sessionKey};
}

// Every regular file below `source`, leaving out the vault folder and unreadable folders.
std::vector<fs::path> listSourceFiles(const fs::path& source, const fs::path& vault, std::int64_t& skipped) {
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path vaultCanonical = fs::weakly_canonical(vault);
    auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (entry.is_directory(ec) && !entry.is_symlink(ec) && fs::weakly_canonical(entry.path(), ec) == vaultCanonical) {
            it.disable_recursion_pending();
            continue;
        }
        if (entry.is_directory(ec) && !entry.is_symlink(ec) && ::access(entry.path().c_str(), R_OK | X_OK) != 0) {
            const std::string reason = std::generic_category().message(errno);
            std::cerr << "skipped folder " << fs::relative(entry.path(), source).string() << ": " << reason << "\n";
            it.disable_recursion_pending();
            ++skipped;
            continue;
        }
        if (!entry.is_symlink(ec) && entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    if (ec) std::cerr << "vault-bench: listing stopped early: " << ec.message() << "\n";
    return files;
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
        LocalRepositoryBackend vault(options->vault);
        // Like every writer of a vault, the bench holds its lock while it creates or fills it.
        vault.acquireLock("vault-bench");
        const struct Release {
            LocalRepositoryBackend& vault;
            ~Release() { vault.releaseLock(); }
        } release{vault};
        // Named members rather than a structured binding: the lambdas below capture the key.
        const auto opened = openOrCreateVault(vault, *options);
        const auto& config = opened.first;
        const auto& key = opened.second;
        const FastCDCChunker chunker(config.chunkerMinBytes, config.chunkerAverageBytes, config.chunkerMaxBytes);

        std::int64_t skipped = 0;
        const std::vector<fs::path> sources = listSourceFiles(options->source, options->vault, skipped);
        // Both passes below then read the sources from the page cache.
        for (const auto& path : sources) {
            std::ifstream in(path, std::ios::binary);
            std::vector<char> buffer(1 << 20);
            while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
            }
        }

        // Sealing alone: the same new chunks as the backup below, sealed and dropped.
        const SealingPipelineOptions pipelineOptions{.encrypt = config.encryptionEnabled};
        const auto isStored = [&](const std::string& id) { return vault.hasChunk(id); };
        std::int64_t sealOnlyChunks = 0, sealOnlyBytes = 0;
        const auto sealStart = Stopwatch::now();
        {
            SealingPipeline pipeline(
                chunker, key.get(),
                [&](const std::string&, Bytes&& sealed) { sealOnlyBytes += std::int64_t(sealed.size()); }, isStored,
                pipelineOptions);
            for (const auto& path : sources) {
                try {
                    sealOnlyChunks += pipeline.addFile(path).newChunks;
                } catch (const BackupError& e) {
                    if (pipeline.stopped() || e.errorCase() != BackupError::Case::ioFailed) throw;
                }
            }
            pipeline.finish();
        }
        const auto sealElapsed = Stopwatch::now() - sealStart;

        std::vector<StoredFile> files;
        std::int64_t plainBytes = 0, storedBytes = 0, newChunks = 0, reusedChunks = 0;

        const auto backupStart = Stopwatch::now();
        {
            // Chunks are written one call at a time, in the order they were cut, while the next
            // ones are read and sealed.
            SealingPipeline pipeline(
                chunker, key.get(),
                [&](const std::string& id, Bytes&& sealed) {
                    vault.writeChunk(id, sealed);
                    storedBytes += std::int64_t(sealed.size());
                },
                isStored, pipelineOptions);
            for (const auto& path : sources) {
                StoredFile stored{fs::relative(path, options->source).string(), {}, {}};
                try {
                    auto result = pipeline.addFile(path);
                    stored.sha256 = result.digest.fileSHA256Hex;
                    stored.chunkIDs = std::move(result.chunkIDs);
                    plainBytes += result.digest.totalBytes;
                    newChunks += result.newChunks;
                    reusedChunks += result.reusedChunks;
                    files.push_back(std::move(stored));
                } catch (const BackupError& e) {
                    // A failed chunk write ends the run; it must not read as one unreadable file.
                    if (pipeline.stopped() || e.errorCase() != BackupError::Case::ioFailed) throw;
                    std::cerr << "skipped " << stored.relativePath << ": " << e.what() << "\n";
                    ++skipped;
                }
            }
            pipeline.finish();
            // What a manifest would wait for: every chunk durable under its name.
            vault.syncChunks();
        }
        const auto backupElapsed = Stopwatch::now() - backupStart;

        std::int64_t failures = 0, readBytes = 0;
        const auto readStart = Stopwatch::now();
        for (const auto& file : files) {
            Sha256Hasher whole;
            for (const auto& id : file.chunkIDs) {
                try {
                    const Bytes plain = VaultAccess::openChunk(vault, id, key.get());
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
        const auto readElapsed = Stopwatch::now() - readStart;

        std::cout << fmt::format("seal only: {} new chunks, {:.1f} MiB sealed in {:.2f} s = {:.1f} MB/s of plain data\n",
                                 sealOnlyChunks, double(sealOnlyBytes) / 1048576.0,
                                 std::chrono::duration<double>(sealElapsed).count(),
                                 megabytesPerSecond(plainBytes, sealElapsed));
        std::cout << fmt::format("backup:    {} files, {:.1f} MiB in {:.2f} s = {:.1f} MB/s ({} new chunks, {} reused, "
                                 "{:.1f} MiB stored)\n",
                                 files.size(), double(plainBytes) / 1048576.0,
                                 std::chrono::duration<double>(backupElapsed).count(),
                                 megabytesPerSecond(plainBytes, backupElapsed), newChunks, reusedChunks,
                                 double(storedBytes) / 1048576.0);
        if (newChunks > 0) {
            const double sealSeconds = std::max(std::chrono::duration<double>(sealElapsed).count(), 1e-9);
            const double extra = std::chrono::duration<double>(backupElapsed).count() / sealSeconds - 1.0;
            std::cout << fmt::format("local backend: {:+.1f}% over sealing alone (writes and final sync included)\n",
                                     extra * 100.0);
        }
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
