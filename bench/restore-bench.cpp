// restore-bench [SOURCE_FOLDER] [--rounds N] [--set tree|mixed|both] [--mixed-mb N] [--writers N]
//               [--whole-process [--program PATH]]
//
// Backs a data set up into an encrypted local vault in a temporary folder, the way a run stores it
// (chunks cut by the vault's chunker, sealed and written through the local backend, one sealed
// manifest), then times a full restore of the snapshot into an empty folder and a deep
// verification of the vault, each from a vault evicted from the page cache, N rounds (default 3),
// and prints the throughput of each and the medians. When `restic` is on PATH it backs the same
// folder up into its own repository and, in the same rounds, times `restic restore` and
// `restic check --read-data` from a repository evicted the same way, and prints the ratios of the
// medians.
//
// The data sets: SOURCE_FOLDER when given; else "tree", 48 random files of 4 MB and 2,000 small
// ones, and "mixed" (about N MB, default 300): small text files, medium files half random and half
// text, two large text files, two large random files and copies of some medium ones. Without
// --set, both generated sets are run, one after the other. --writers sets the restore's writers.
// Everything it creates is removed at the end.
//
// With --whole-process it times whole programs instead, as a user would: the built `vaelbackup`
// (or --program PATH) backs the set up with a plan of a private HOME whose passphrase is in the
// session's secret store (run it under scripts/with-services.sh), then each round times
// `vaelbackup restore` and `restic restore` (RESTIC_PASSWORD), in turn, into an empty folder, each
// from a cold page cache (its vault or repository and restic's cache evicted) and then a warm one
// (read in whole), each followed by a sync of the file system restored to. Each round also times
// the floor: the set copied from a warm page cache by parallel `cp -a` plus one sync, what writing
// those files costs here whatever writes them. Prints the medians of each, restic's time over
// ours, and each program's time over the floor's (the ratios the medians of each round's).

#include "BenchScratch.hpp"
#include "WholeProcess.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// Shares of about `megabytes`: small text 15%, medium 20% (half random, half text), large text 25%,
// large random 30%, copies of medium files 5%, one text file the rest.
void generateMixedTree(const fs::path& root, std::int64_t megabytes) {
    std::mt19937_64 random(7);
    static const std::vector<std::string> words{"restore", "vault", "chunk", "verify", "snapshot", "folder",
                                                "index", "record", "sealed", "digest", "stream", "manifest",
                                                "local", "backup", "random", "text", "=", "{", "}", ";"};
    const auto text = [&](std::size_t size) {
        std::string out;
        out.reserve(size + 16);
        while (out.size() < size) {
            out += words[random() % words.size()];
            out += random() % 12 == 0 ? '\n' : ' ';
        }
        out.resize(size);
        return out;
    };
    const auto noise = [&](std::size_t size) {
        std::string out(size / 8 * 8 + 8, '\0');
        for (std::size_t i = 0; i < out.size(); i += 8) {
            const std::uint64_t w = random();
            std::memcpy(out.data() + i, &w, 8);
        }
        out.resize(size);
        return out;
    };
    const auto write = [](const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    };
    const std::int64_t total = megabytes * 1024 * 1024;
    for (std::int64_t used = 0, i = 0; used < total * 15 / 100; ++i) {
        const std::size_t size = 512 + std::size_t(random() % 16384);
        write(root / "src" / fmt::format("module{:03}", i / 200) / fmt::format("file{:05}.cpp", i), text(size));
        used += std::int64_t(size);
    }
    std::vector<fs::path> medium;
    for (std::int64_t used = 0, i = 0; used < total * 20 / 100; ++i) {
        const std::size_t size = 256 * 1024 + std::size_t(random() % (4 * 1024 * 1024));
        medium.push_back(root / "media" / fmt::format("clip{:04}.bin", i));
        write(medium.back(), i % 2 ? noise(size) : text(size));
        used += std::int64_t(size);
    }
    const std::size_t largeText = std::size_t(std::max<std::int64_t>(total * 25 / 100 / 2, 1 << 20));
    for (int i = 0; i < 2; ++i) write(root / "large" / fmt::format("logs{}.txt", i), text(largeText));
    const std::size_t largeRandom = std::size_t(std::max<std::int64_t>(total * 30 / 100 / 2, 1 << 20));
    for (int i = 0; i < 2; ++i) write(root / "large" / fmt::format("archive{}.bin", i), noise(largeRandom));
    std::int64_t copied = 0;
    for (std::size_t i = 0; i < medium.size() && copied < total * 5 / 100; ++i) {
        const fs::path copy = root / "copies" / medium[i].filename();
        fs::create_directories(copy.parent_path());
        fs::copy_file(medium[i], copy, fs::copy_options::overwrite_existing);
        copied += std::int64_t(fs::file_size(copy));
    }
    write(root / "app" / "store.txt", text(std::size_t(total * 5 / 100)));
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

// Processor seconds (user and system) this process has used so far, all its threads.
double processorSeconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

double seconds(Stopwatch::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

struct Ratios {
    double restore = 0;
    double verify = 0;
};

// Backs `source` up into a fresh vault (and restic's repository) below `work`, then runs the rounds.
std::optional<Ratios> runSet(const std::string& name, const fs::path& source, const fs::path& work, int rounds,
                             int writers, const std::optional<std::string>& restic, bool& healthy) {
    LocalRepositoryBackend backend(work / "vault");
    auto secrets = BackupVaultCrypto::initializeRepository(true, std::string(benchOnlyPassphrase),
                                                           BackupVaultCrypto::minimumPBKDF2Iterations);
    if (!backend.writeConfig(secrets.config)) throw std::runtime_error("vault already initialised");
    const auto manifest = backUp(backend, secrets.config, *secrets.sessionKey, source);
    backend.syncChunks();
    const double megabytes = double(manifest.totalLogicalBytes) / 1e6;
    std::cout << fmt::format("set {}: {} records, {:.1f} MB\n", name, manifest.files.size(), megabytes);

    if (restic) {
        runRestic(*restic, work, {"init", "--quiet"});
        runRestic(*restic, work, {"backup", "--quiet", source.string()});
    }

    std::vector<double> restores, verifies, resticRestores, resticChecks;
    RestoreEnvironment environment;
    environment.writers = writers;
    for (int round = 1; round <= rounds; ++round) {
        const fs::path restored = work / "restored";
        evictFromPageCache(work / "vault");
        auto begin = Stopwatch::now();
        double processorStart = processorSeconds();
        const auto report = RestoreEngine::restore(manifest, std::nullopt, restored, backend, secrets.sessionKey.get(),
                                                   RestoreConflictPolicy::overwrite, {}, {}, environment);
        restores.push_back(seconds(Stopwatch::now() - begin));
        const double restoreProcessor = processorSeconds() - processorStart;
        fs::remove_all(restored);

        evictFromPageCache(work / "vault");
        begin = Stopwatch::now();
        processorStart = processorSeconds();
        const auto audit =
            IntegrityVerifier::verify(manifest.planID, "bench", backend, secrets.sessionKey.get(), true);
        verifies.push_back(seconds(Stopwatch::now() - begin));
        const double verifyProcessor = processorSeconds() - processorStart;
        healthy = healthy && audit.isHealthy() && report.filesRestored > 0;
        std::cout << fmt::format("{} round {}: restore {} files {:.2f} s ({:.1f} MB/s, {:.2f} s of processor); deep "
                                 "verify {} chunks {:.2f} s ({:.1f} MB/s, {:.2f} s of processor), healthy {}",
                                 name, round, report.filesRestored, restores.back(), megabytes / restores.back(),
                                 restoreProcessor, audit.uniqueChunksChecked, verifies.back(),
                                 double(audit.totalBytesVerified) / 1e6 / verifies.back(), verifyProcessor,
                                 audit.isHealthy());
        if (restic) {
            evictFromPageCache(work / "restic");
            resticRestores.push_back(
                runRestic(*restic, work, {"restore", "--quiet", "latest", "--target", restored.string()}));
            fs::remove_all(restored);
            evictFromPageCache(work / "restic");
            resticChecks.push_back(runRestic(*restic, work, {"check", "--quiet", "--read-data"}));
            std::cout << fmt::format("; restic restore {:.2f} s, check --read-data {:.2f} s", resticRestores.back(),
                                     resticChecks.back());
        }
        std::cout << std::endl;
    }

    const double restoreMedian = median(restores);
    const double verifyMedian = median(verifies);
    std::cout << fmt::format("{} median of {}: restore {:.2f} s ({:.1f} MB/s), deep verify {:.2f} s ({:.1f} MB/s)\n",
                             name, rounds, restoreMedian, megabytes / restoreMedian, verifyMedian,
                             megabytes / verifyMedian);
    if (!restic) return std::nullopt;
    const double resticRestore = median(resticRestores);
    const double resticCheck = median(resticChecks);
    std::cout << fmt::format("{} restic median: restore {:.2f} s, check --read-data {:.2f} s\n", name, resticRestore,
                             resticCheck);
    return Ratios{resticRestore / restoreMedian, resticCheck / verifyMedian};
}

// The whole-process rounds on one set: ours and restic's restores in turn, cold then warm.
// Whether every run succeeded.
bool runWholeProcessSet(const std::string& name, const fs::path& source, const fs::path& work, int rounds,
                        const std::string& program, const std::string& restic) {
    bench::WholeProcessHome home(work / "home", benchOnlyPassphrase);
    const fs::path vault = work / "vault";
    const fs::path repository = work / "restic";
    const fs::path restored = work / "restored";
    home.addPlan("bench", source, vault, BackupPlan{}.compression);
    const auto vaelEnvironment = home.vaelEnvironment();
    const auto resticEnvironment = home.resticEnvironment(repository);
    const auto made = bench::runProcess(program, {"run", "bench"}, vaelEnvironment, vault);
    const auto init = bench::runProcess(restic, {"init", "--quiet"}, resticEnvironment, repository);
    const auto resticMade =
        bench::runProcess(restic, {"backup", "--quiet", source.string()}, resticEnvironment, repository);
    if (!made.ok || !init.ok || !resticMade.ok) throw std::runtime_error("the backups to restore from failed");
    std::int64_t files = 0, bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_symlink() && entry.is_regular_file()) bytes += std::int64_t(entry.file_size());
        files += !entry.is_directory() || entry.is_symlink();
    }
    std::cout << fmt::format("set {}: {} files and links, {:.1f} MB; whole processes, {} rounds\n", name, files,
                             double(bytes) / 1e6, rounds);
    bool ok = true;
    std::map<bench::Cache, std::vector<double>> ours, theirs;
    std::vector<double> floors;
    for (int round = 1; round <= rounds; ++round) {
        const auto floor = bench::copyFloor(source, restored);
        fs::remove_all(restored);
        ok = ok && floor.ok;
        floors.push_back(floor.seconds);
        std::cout << fmt::format("{} round {}: floor (the set copied) {:.2f} s{} (load {})\n", name, round,
                                 floor.seconds, floor.ok ? "" : " FAILED", bench::loadAverage());
        for (const auto cache : {bench::Cache::cold, bench::Cache::warm}) {
            bench::preparePageCache(cache, {vault});
            const auto mine = bench::runProcess(program, {"restore", "bench", "--to", restored.string()},
                                                vaelEnvironment, restored);
            fs::remove_all(restored);
            bench::preparePageCache(cache, {repository, home.resticCache()});
            const auto other = bench::runProcess(restic, {"restore", "--quiet", "latest", "--target", restored.string()},
                                                 resticEnvironment, restored);
            fs::remove_all(restored);
            ok = ok && mine.ok && other.ok;
            ours[cache].push_back(mine.seconds);
            theirs[cache].push_back(other.seconds);
            std::cout << fmt::format(
                "{} round {} {}: vaelbackup restore {:.2f} s ({:.0f} MiB peak){}, restic restore "
                "{:.2f} s ({:.0f} MiB peak){}: {:.2f}x; {:.2f}x and {:.2f}x the floor's time "
                "(load {})\n",
                name, round, bench::name(cache), mine.seconds, double(mine.peakRssKB) / 1024, mine.ok ? "" : " FAILED",
                other.seconds, double(other.peakRssKB) / 1024, other.ok ? "" : " FAILED", other.seconds / mine.seconds,
                mine.seconds / floor.seconds, other.seconds / floor.seconds, bench::loadAverage());
        }
    }
    // The ratios of each round, whose runs saw the same load, then their median.
    const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> each;
        for (std::size_t i = 0; i < a.size(); ++i) each.push_back(a[i] / b[i]);
        return bench::median(each);
    };
    for (const auto cache : {bench::Cache::cold, bench::Cache::warm}) {
        const double mine = bench::median(ours[cache]), other = bench::median(theirs[cache]);
        std::cout << fmt::format(
            "{} {} median of {}: vaelbackup restore {:.2f} s ({:.1f} MB/s), restic restore {:.2f} s, "
            "floor {:.2f} s: {:.2f}x restic's speed; vaelbackup {:.2f}x, restic {:.2f}x the floor's "
            "time\n",
            name, bench::name(cache), rounds, mine, double(bytes) / 1e6 / mine, other, bench::median(floors),
            ratio(theirs[cache], ours[cache]), ratio(ours[cache], floors), ratio(theirs[cache], floors));
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) try {
    std::optional<fs::path> given;
    int rounds = 3;
    int writers = 0;
    std::int64_t mixedMegabytes = 300;
    std::string sets = "both";
    bool wholeProcess = false;
    std::string program = VAEL_CLI_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--set" && i + 1 < argc) {
            sets = argv[++i];
        } else if (argument == "--mixed-mb" && i + 1 < argc) {
            mixedMegabytes = std::max<std::int64_t>(16, std::atoll(argv[++i]));
        } else if (argument == "--whole-process") {
            wholeProcess = true;
        } else if (argument == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (argument == "--writers" && i + 1 < argc) {
            writers = std::max(0, std::atoi(argv[++i]));
        } else {
            given = fs::path(argument);
        }
    }
    const std::optional<std::string> restic = bench::findOnPath("restic");
    if (!restic) std::cout << "restic is not installed: no comparison\n";
    if (wholeProcess && (!restic || !bench::haveSessionBus())) {
        std::cerr << "restore-bench: --whole-process needs restic and a secret store on the session bus "
                     "(scripts/with-services.sh starts one)\n";
        return 2;
    }
    std::cout << "load average before: " << bench::loadAverage() << std::endl;

    std::vector<std::pair<std::string, std::optional<Ratios>>> results;
    bool healthy = true;
    const auto run = [&](const std::string& name, const std::function<void(const fs::path&)>& generate) {
        TemporaryFolder work("vael-restore-bench-");
        fs::path source = work.path / "source";
        if (given) {
            source = *given;
        } else {
            generate(source);
        }
        if (wholeProcess) {
            healthy = runWholeProcessSet(name, source, work.path, rounds, program, *restic) && healthy;
        } else {
            results.emplace_back(name, runSet(name, source, work.path, rounds, writers, restic, healthy));
        }
    };
    if (given) {
        run("given", {});
    } else {
        if (sets == "tree" || sets == "both") run("tree", generateTree);
        if (sets == "mixed" || sets == "both")
            run("mixed", [&](const fs::path& root) { generateMixedTree(root, mixedMegabytes); });
    }
    std::cout << "load average after: " << bench::loadAverage() << "\n";
    for (const auto& [name, ratios] : results)
        if (ratios)
            std::cout << fmt::format("{}: throughput vs restic: restore {:.2f}x, deep verify {:.2f}x\n", name,
                                     ratios->restore, ratios->verify);
    return healthy ? 0 : 1;
} catch (const std::exception& e) {
    std::cerr << "restore-bench: " << e.what() << "\n";
    return 1;
}
