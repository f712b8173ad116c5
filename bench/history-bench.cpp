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

#include "LargeVaultGenerator.hpp"

#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

// Only for throwaway benchmark vaults.
constexpr const char* benchOnlyPassphrase = "vael-bench-passphrase";

using SteadyClock = std::chrono::steady_clock;

struct Options {
    bench::LargeVaultShape shape;
    int threads = 4;
    std::optional<fs::path> vault;
};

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
        if (a == "--snapshots" && hasValue) options.shape.snapshots = std::atoi(argv[++i]);
        else if (a == "--files" && hasValue) options.shape.files = std::atoi(argv[++i]);
        else if (a == "--threads" && hasValue) options.threads = std::atoi(argv[++i]);
        else if (a == "--scale" && hasValue) scale = std::atof(argv[++i]);
        else if (a == "--vault" && hasValue) options.vault = argv[++i];
        else {
            std::cerr << "usage: history-bench [--snapshots N] [--files N] [--scale F] [--threads N] [--vault DIR]\n";
            return 2;
        }
    }
    options.shape.scale(scale);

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
            timed(fmt::format("generate {} x {}", options.shape.snapshots, options.shape.files).c_str(), [&] {
                bench::generateLargeVault(backend, key.get(), options.shape, [](int snapshot, std::size_t jsonBytes) {
                    if (snapshot == 0) std::cout << fmt::format("manifest size: {:.1f} MB of JSON\n", jsonBytes / 1e6);
                });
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
