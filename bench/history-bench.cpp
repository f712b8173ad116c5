// history-bench [--snapshots N] [--files N] [--scale F] [--threads N] [--vault DIR]
//
// Builds an encrypted local vault of N snapshots (default 100) of about M files each (default
// 100,000), sealed the way a backup run stores them, then times the history operations over it
// through the manifest feed: search (substring, wildcard, deleted-only), the version timeline of
// one file and the storage analytics. Each operation opens every manifest once, on --threads
// threads (default 4). --scale multiplies both counts down for a quick run (for example 0.1).
// Successive snapshots change about 1% of the files and add and remove about 0.2%. Without
// --vault the vault lives in a temporary folder that is removed at the end; with --vault an
// existing vault made by an earlier run is reused as it is.

#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

// Only for throwaway benchmark vaults.
constexpr const char* benchOnlyPassphrase = "vael-bench-passphrase";
constexpr std::array<const char*, 10> extensions{"txt", "jpg", "PNG", "pdf", "log", "swift", "json", "md", "mov", "zip"};

using SteadyClock = std::chrono::steady_clock;

struct Options {
    int snapshots = 100;
    int files = 100000;
    int threads = 4;
    std::optional<fs::path> vault;
};

std::string digestText(std::mt19937_64& random) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 64; i += 16) {
        std::uint64_t v = random();
        for (std::size_t k = 0; k < 16; ++k, v >>= 4) out[i + k] = hexDigits[v & 15];
    }
    return out;
}

BackupFileRecord makeFile(std::uint64_t serial, std::mt19937_64& random) {
    BackupFileRecord r;
    r.relativePath = fmt::format("Home/dir{:02}/sub{:02}/file{}.{}", serial % 100, (serial / 100) % 20, serial,
                                 extensions[serial % extensions.size()]);
    r.kind = BackupEntryKind::file;
    r.sizeBytes = static_cast<std::int64_t>(1000 + random() % 3'000'000);
    r.modifiedAt = Date{} + std::chrono::seconds(1'700'000'000 + serial);
    r.inode = serial;
    r.sha256 = digestText(random);
    const int chunkCount = 1 + static_cast<int>(r.sizeBytes / 1'048'576);
    for (int c = 0; c < chunkCount; ++c) {
        const std::int64_t plain = r.sizeBytes / chunkCount;
        r.chunks.push_back({c == 0 && chunkCount == 1 ? r.sha256 : digestText(random), plain, plain * 9 / 10 + 28});
    }
    return r;
}

void generate(LocalRepositoryBackend& backend, const BackupVaultSessionKey* key, const Options& options) {
    std::mt19937_64 random(42);
    std::vector<BackupFileRecord> files;
    std::uint64_t serial = 0;
    for (; serial < static_cast<std::uint64_t>(options.files); ++serial) files.push_back(makeFile(serial, random));
    const Uuid planID = Uuid::random();
    for (int s = 0; s < options.snapshots; ++s) {
        if (s > 0) {
            const std::size_t churn = std::max<std::size_t>(1, files.size() / 100);
            for (std::size_t k = 0; k < churn; ++k) {
                auto& f = files[random() % files.size()];
                f.sha256 = digestText(random);
                f.sizeBytes += 17;
                f.chunks = {{f.sha256, f.sizeBytes, f.sizeBytes * 9 / 10 + 28}};
            }
            const std::size_t turnover = std::max<std::size_t>(1, files.size() / 500);
            for (std::size_t k = 0; k < turnover; ++k) {
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(random() % files.size()));
                files.push_back(makeFile(serial++, random));
            }
        }
        BackupSnapshotManifest m;
        m.createdAt = Date{} + std::chrono::seconds(1'760'000'000 + s * 3600);
        m.id = fmt::format("snap-{:04}", s);
        m.planID = planID;
        m.planName = "Bench";
        m.encryptionEnabled = true;
        m.compression = BackupCompressionKind::lz4;
        for (const auto& f : files) m.totalLogicalBytes += f.sizeBytes;
        m.totalFileCount = static_cast<std::int64_t>(files.size());
        m.files = files;
        const std::string text = json::encodeCompact(m.toJson());
        const ByteView plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        backend.writeSnapshot(m.id, BackupVaultCrypto::sealObject(plain, "snapshot:" + m.id, BackupCompressionKind::lz4,
                                                                  "", key, true));
        if (s == 0) std::cout << fmt::format("manifest size: {:.1f} MB of JSON\n", text.size() / 1e6);
    }
}

template <class F>
double timed(const char* label, F&& body) {
    const auto start = SteadyClock::now();
    const std::string summary = body();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::cout << fmt::format("{:<34} {:8.2f} s   {}\n", label, seconds, summary);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    double scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--snapshots" && hasValue) options.snapshots = std::atoi(argv[++i]);
        else if (a == "--files" && hasValue) options.files = std::atoi(argv[++i]);
        else if (a == "--threads" && hasValue) options.threads = std::atoi(argv[++i]);
        else if (a == "--scale" && hasValue) scale = std::atof(argv[++i]);
        else if (a == "--vault" && hasValue) options.vault = argv[++i];
        else {
            std::cerr << "usage: history-bench [--snapshots N] [--files N] [--scale F] [--threads N] [--vault DIR]\n";
            return 2;
        }
    }
    options.snapshots = std::max(1, static_cast<int>(options.snapshots * scale));
    options.files = std::max(10, static_cast<int>(options.files * scale));

    const bool temporary = !options.vault;
    const fs::path folder = temporary ? fs::temp_directory_path() / fmt::format("vael-history-bench-{}", ::getpid()) : *options.vault;
    int status = 0;
    try {
        LocalRepositoryBackend backend(folder);
        std::shared_ptr<BackupVaultSessionKey> key;
        if (backend.isInitialized()) {
            key = BackupVaultCrypto::unlock(backend.readConfig(), benchOnlyPassphrase);
            std::cout << "reusing vault " << folder << "\n";
        } else {
            auto secrets = BackupVaultCrypto::initializeRepository(true, benchOnlyPassphrase, BackupVaultCrypto::minimumPBKDF2Iterations);
            backend.writeConfig(secrets.config);
            key = secrets.sessionKey;
            timed(fmt::format("generate {} x {}", options.snapshots, options.files).c_str(), [&] {
                generate(backend, key.get(), options);
                return std::string("sealed into ") + folder.string();
            });
        }

        const auto feed = sealedManifestFeed(backend, key, backend.listSnapshotIDs(), options.threads);
        std::cout << fmt::format("{} snapshots, {} threads\n", feed.snapshotIDs.size(), options.threads);
        timed("open every manifest only", [&] {
            std::atomic<std::int64_t> records{0};
            forEachManifest(feed, [&](std::size_t, const BackupSnapshotManifest& m) { records += static_cast<std::int64_t>(m.files.size()); });
            return fmt::format("{} records", records.load());
        });
        timed("search \"file12\" (substring)", [&] {
            const auto hits = GlobalVaultSearchEngine::search("file12", feed, false, 250);
            return fmt::format("{} hits", hits.size());
        });
        timed("search \"*.log\" (wildcard)", [&] {
            const auto hits = GlobalVaultSearchEngine::search("*.log", feed, false, 250);
            return fmt::format("{} hits", hits.size());
        });
        timed("search \"\" deleted only", [&] {
            const auto hits = GlobalVaultSearchEngine::search("", feed, true, 250);
            return fmt::format("{} hits", hits.size());
        });
        timed("versions of Home/dir07/sub00/file7.md", [&] {
            const auto entries = FileVersionTimelineEngine::versions("Home/dir07/sub00/file7.md", feed);
            return fmt::format("{} revisions", entries.size());
        });
        timed("analytics", [&] {
            const auto report = VaultSpaceAnalyzer::analyze(feed);
            return fmt::format("{} unique chunks, {:.1f}% saved, top folder {}", report.totalUniqueChunks,
                               report.overallDedupRatio(), report.topFolders.empty() ? "-" : report.topFolders[0].name);
        });
    } catch (const std::exception& e) {
        std::cerr << "history-bench: " << e.what() << "\n";
        status = 1;
    }
    if (temporary) fs::remove_all(folder);
    return status;
}
