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
#include "VaelBackupCore/Plans/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
                        sealed[i] = BackupVaultCrypto::sealObject(batch[i].data, RepositoryLayout::chunkObjectID(batch[i].sha256Hex),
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

// A failed chunk write ends the run; it must not read as one unreadable source file.
struct StoreFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SealedBatch {
    std::vector<std::string> ids;
    std::vector<Bytes> objects;
};

// Writes sealed batches through the backend, one call at a time and in the order they were
// sealed, while the caller chunks and seals the next batch.
class OrderedWriter {
public:
    explicit OrderedWriter(BackupRepositoryBackend& vault) : vault_(vault), thread_([this] { run(); }) {}
    ~OrderedWriter() {
        try {
            finish();
        } catch (...) {
            // Only reached while another failure already ends the run.
        }
    }

    void push(SealedBatch batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < maxQueued || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        queue_.push_back(std::move(batch));
        changed_.notify_all();
    }

    // Waits for every pushed batch; rethrows the first write failure.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    // Enough sealed batches (about 40 MiB) to ride out the pause while a chunk batch is synced.
    static constexpr std::size_t maxQueued = 16;

    void run() {
        for (;;) {
            SealedBatch batch;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || done_; });
                if (queue_.empty()) return;
                batch = std::move(queue_.front());
                queue_.pop_front();
                changed_.notify_all();
            }
            try {
                for (std::size_t i = 0; i < batch.ids.size(); ++i) vault_.writeChunk(batch.ids[i], batch.objects[i]);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                failure_ = std::make_exception_ptr(StoreFailed(e.what()));
                queue_.clear();
                changed_.notify_all();
                return;
            }
        }
    }

    BackupRepositoryBackend& vault_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SealedBatch> queue_;
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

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

std::string extensionOf(const fs::path& path) {
    return path.has_extension() ? path.extension().string().substr(1) : "";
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
        std::int64_t sealOnlyChunks = 0, sealOnlyBytes = 0;
        const auto sealStart = Stopwatch::now();
        {
            std::unordered_set<std::string> seen;
            for (const auto& path : sources) {
                std::vector<ChunkSlice> batch;
                const auto flush = [&] {
                    for (const Bytes& object : sealInParallel(batch, extensionOf(path), *key)) {
                        sealOnlyBytes += std::int64_t(object.size());
                    }
                    sealOnlyChunks += std::int64_t(batch.size());
                    batch.clear();
                };
                try {
                    chunker.streamFile(path, [&](ChunkSlice&& slice) {
                        if (!seen.insert(slice.sha256Hex).second || vault.hasChunk(slice.sha256Hex)) return;
                        batch.push_back(std::move(slice));
                        if (batch.size() == sealBatchSize) flush();
                    });
                    flush();
                } catch (const BackupError& e) {
                    if (e.errorCase() != BackupError::Case::ioFailed) throw;
                }
            }
        }
        const auto sealElapsed = Stopwatch::now() - sealStart;

        std::vector<StoredFile> files;
        std::unordered_set<std::string> known;
        std::int64_t plainBytes = 0, storedBytes = 0, newChunks = 0, reusedChunks = 0;

        const auto backupStart = Stopwatch::now();
        {
            OrderedWriter writer(vault);
            for (const auto& path : sources) {
                const std::string extension = extensionOf(path);
                StoredFile stored{fs::relative(path, options->source).string(), {}, {}};
                try {
                    std::vector<ChunkSlice> batch;
                    const auto flush = [&] {
                        SealedBatch sealed{{}, sealInParallel(batch, extension, *key)};
                        for (std::size_t i = 0; i < batch.size(); ++i) {
                            sealed.ids.push_back(batch[i].sha256Hex);
                            storedBytes += std::int64_t(sealed.objects[i].size());
                        }
                        newChunks += std::int64_t(batch.size());
                        batch.clear();
                        writer.push(std::move(sealed));
                    };
                    const auto digest = chunker.streamFile(path, [&](ChunkSlice&& slice) {
                        stored.chunkIDs.push_back(slice.sha256Hex);
                        if (known.contains(slice.sha256Hex) || vault.hasChunk(slice.sha256Hex)) {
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
            writer.finish();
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
                    const Bytes plain = BackupVaultCrypto::openObject(vault.readChunk(id), RepositoryLayout::chunkObjectID(id), key.get());
                    if (Sha256Hasher::hex(plain) != id) throw BackupError::chunkCorrupted(RepositoryLayout::chunkObjectID(id));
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
