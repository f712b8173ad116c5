// backup-bench WORK_FOLDER [--size-mb N] [--keep] [--sftp-only | --s3-only | --local-only] [--rounds N]
//              [--whole-process [--program PATH]]
//
// Whole backups through the engine. Generates a reproducible data set of about N MB (default
// 1024) in WORK_FOLDER/data: many small text and source files, medium files, large compressible
// and incompressible binaries, duplicated files and a SQLite database. Then times, each in a
// child process so its peak memory is its own:
//   1. an initial backup with LZFSE, 2. an initial backup with LZ4 (into a second vault),
//   3. an unchanged re-run of the LZFSE plan, 4. a re-run after 1% of the files changed.
// Prints MB/s, files/s and peak RSS of each. When `restic` is on PATH, it backs the same data up
// the same way (initial, unchanged, changed) and the ratios are printed.
//
// With the test services up (scripts/with-services.sh exports VAEL_TEST_SSHD_* and
// VAEL_TEST_S3_*), the data set is also backed up into the SFTP and S3 test servers, and restic's
// SFTP and S3 backends back it up into the same servers: N rounds (--rounds, default 3) of ours
// then restic's for each, whose medians and their ratio are printed with the machine's load.
// What was stored on the servers is removed after each run. Each S3 round also times the floor of
// ours: the same PUTs of the same objects, replayed from what our run stored by curl's parallel mode
// with as many requests in flight, into the same server (the vault keeps one object per chunk, so
// its requests, not restic's packs, are what the server's time per request is paid on); the
// median of our time over the floor's is printed.
//
// With --sftp-only or --s3-only, only that comparison runs. With --local-only, N rounds of the
// initial backups into local vaults (LZFSE and LZ4) against restic's into a local repository,
// with the peak memory of each.
//
// With --whole-process, N rounds of whole programs as a user runs them: the built `vaelbackup`
// (or --program PATH) with two plans of a private HOME whose passphrase is in the session's secret
// store (run it under scripts/with-services.sh), against `restic` (RESTIC_PASSWORD): the initial
// backup with LZFSE, with LZ4 and restic's, then the unchanged re-runs of the LZFSE plan and of
// restic's, each from a warm page cache (the data set read in whole) and then from a cold one (its
// pages evicted), each followed by a sync of the file system it wrote to. Beside them, the floor
// of each initial backup: the vault it wrote copied from a warm page cache by parallel `cp -a`
// plus one sync, what writing that vault's files costs here whatever writes them. Prints the
// medians, each initial backup's time over its floor's (restic's over the LZFSE vault's floor),
// restic's time over ours for the initial runs, ours over restic's for the re-runs (the ratios
// the medians of each round's), and the highest peak memory of each program.
//
// The S3 test server answers one request at a time in one process unless it is started with
// VAEL_TEST_S3_WORKERS=N (scripts/services/s3rver.sh): the vault stores one object per chunk, many
// more than restic's packs, so one process is the limit of the S3 figure on a busy machine.

#include "BenchScratch.hpp"
#include "WholeProcess.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace vael;

namespace {

constexpr const char* benchOnlyPassphrase = "vael-bench-passphrase";

struct DataSet {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::vector<fs::path> all;
};

// A fast reproducible byte source.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::string bytes(std::size_t size) {
        std::string out(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
        }
        return out;
    }
    // Text that compresses like source code: words from a small vocabulary, lines, indentation.
    std::string text(std::size_t size) {
        static const char* words[] = {"return", "const", "auto", "value", "index", "for", "if", "else", "std::string",
                                      "vector", "size", "data", "struct", "namespace", "while", "true", "false",
                                      "nullptr", "template", "class", "public:", "private:", "void", "int64_t"};
        std::string out;
        out.reserve(size + 64);
        while (out.size() < size) {
            out.append(std::size_t(next() % 4) * 4, ' ');
            const int count = int(next() % 9) + 2;
            for (int w = 0; w < count; ++w) {
                out += words[next() % (sizeof words / sizeof *words)];
                out += w + 1 < count ? ' ' : ';';
            }
            out += '\n';
        }
        out.resize(size);
        return out;
    }

private:
    std::uint64_t state_;
};

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

DataSet generate(const fs::path& root, std::int64_t totalMB) {
    DataSet set;
    const auto add = [&](const fs::path& file, const std::string& content) {
        writeFile(file, content);
        set.all.push_back(file);
        ++set.files;
        set.bytes += std::int64_t(content.size());
    };
    Noise noise(42);
    const std::int64_t total = totalMB * 1024 * 1024;
    // Shares of the data set: small text 15%, medium 20%, compressible large 25%,
    // incompressible large 30%, duplicates 5%, database the rest.
    for (std::int64_t used = 0, i = 0; used < total * 15 / 100; ++i) {
        const std::size_t size = 512 + std::size_t(noise.next() % 16384);
        add(root / "src" / fmt::format("module{:03}", i / 200) / fmt::format("file{:05}.cpp", i), noise.text(size));
        used += std::int64_t(size);
    }
    std::vector<fs::path> medium;
    for (std::int64_t used = 0, i = 0; used < total * 20 / 100; ++i) {
        const std::size_t size = 256 * 1024 + std::size_t(noise.next() % (4 * 1024 * 1024));
        const fs::path file = root / "media" / fmt::format("clip{:04}.bin", i);
        add(file, i % 2 ? noise.bytes(size) : noise.text(size));
        medium.push_back(file);
        used += std::int64_t(size);
    }
    const std::size_t largeSize = std::size_t(std::max<std::int64_t>(total * 25 / 100 / 2, 1 << 20));
    for (int i = 0; i < 2; ++i) add(root / "large" / fmt::format("logs{}.txt", i), noise.text(largeSize));
    const std::size_t randomSize = std::size_t(std::max<std::int64_t>(total * 30 / 100 / 2, 1 << 20));
    for (int i = 0; i < 2; ++i) add(root / "large" / fmt::format("archive{}.bin", i), noise.bytes(randomSize));
    std::int64_t duplicated = 0;
    for (std::size_t i = 0; i < medium.size() && duplicated < total * 5 / 100; ++i) {
        const fs::path copy = root / "copies" / medium[i].filename();
        fs::create_directories(copy.parent_path());
        fs::copy_file(medium[i], copy, fs::copy_options::overwrite_existing);
        set.all.push_back(copy);
        ++set.files;
        duplicated += std::int64_t(fs::file_size(copy));
        set.bytes += std::int64_t(fs::file_size(copy));
    }
    sqlite3* db = nullptr;
    const fs::path dbFile = root / "app" / "store.sqlite";
    fs::create_directories(dbFile.parent_path());
    sqlite3_open(dbFile.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES (?)", -1, &insert, nullptr);
    const std::int64_t rows = std::max<std::int64_t>(total * 4 / 100 / 1024, 100);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::string value = noise.text(900);
        sqlite3_bind_text(insert, 1, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    set.all.push_back(dbFile);
    ++set.files;
    set.bytes += std::int64_t(fs::file_size(dbFile));
    return set;
}

// Rewrites every hundredth file with new content of the same kind.
std::int64_t changeOnePercent(const DataSet& set) {
    Noise noise(7);
    std::int64_t changed = 0;
    for (std::size_t i = 0; i < set.all.size(); i += 100) {
        const auto size = std::size_t(fs::file_size(set.all[i]));
        std::string content = noise.text(std::max<std::size_t>(size / 2, 64));
        content += noise.bytes(size - std::min(size, content.size()));
        writeFile(set.all[i], content);
        ++changed;
    }
    return changed;
}

// Reads every file of the data set once, so each initial backup, ours and restic's alike, starts
// from a warm page cache: the engine drops the pages it has read, which would otherwise leave a
// later run reading from disk while another reads from memory. Then writes back whatever the
// earlier runs and the removal of their vaults left dirty, so no run waits on the disk for the
// work of another.
void warmPageCache(const fs::path& data) {
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
        }
    }
    ::sync();
}

// Waits until two whole seconds have passed since the newest file of the data set was written.
// A file written in the second a run starts is read again by the next run (a later write within
// that second would leave the same time stamp), so a run started right after the data set was
// generated would make the following "unchanged" re-run read the newest files once more. Users'
// files are rarely written in the second before their backup starts; the bench waits likewise.
void letTimestampsSettle(const fs::path& data) {
    fs::file_time_type newest = fs::file_time_type::min();
    for (const auto& entry : fs::recursive_directory_iterator(data))
        if (!entry.is_symlink()) newest = std::max(newest, entry.last_write_time());
    const auto until = std::chrono::floor<std::chrono::seconds>(newest) + std::chrono::seconds{3};
    for (auto left = until - fs::file_time_type::clock::now(); left > left.zero();
         left = until - fs::file_time_type::clock::now())
        std::this_thread::sleep_for(left);
}

struct Measured {
    double seconds = 0;
    long peakRssKB = 0;
    bool ok = false;
};

// Runs `body` in a child process; its wall time and peak resident memory.
template <class Body>
Measured inChild(Body&& body) {
    std::cout.flush();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 1;
        try {
            code = body() ? 0 : 1;
        } catch (const std::exception& e) {
            std::cerr << "backup-bench: " << e.what() << "\n";
        }
        std::cout.flush();
        ::_exit(code);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakRssKB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

using BackendFactory = std::function<std::unique_ptr<BackupRepositoryBackend>()>;

Measured runEngine(const fs::path& data, const BackendFactory& makeBackend, BackupCompressionKind compression) {
    return inChild([&] {
        BackupPlan plan;
        plan.id = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
        plan.name = "bench";
        plan.sourcePaths = {data.string()};
        plan.compression = compression;
        plan.exclusionPresets.clear();
        plan.ransomwareGuardEnabled = false;
        const auto backend = makeBackend();
        const auto result = BackupEngine().runBackup(plan, *backend, std::string(benchOnlyPassphrase), 0);
        std::cout << fmt::format("    {} new chunks, {} reused, {:.1f} MiB stored, {} warnings\n",
                                 result.manifest.newChunksCount, result.manifest.reusedChunksCount,
                                 double(result.manifest.newlyStoredBytes) / 1048576.0, result.manifest.warnings.size());
        return true;
    });
}

Measured runEngine(const fs::path& data, const fs::path& vault, BackupCompressionKind compression) {
    return runEngine(data, [&] { return std::make_unique<LocalRepositoryBackend>(vault); }, compression);
}

// The test services' variables, or nullopt when one of them is not set.
std::optional<std::map<std::string, std::string>> serviceVariables(std::initializer_list<const char*> names) {
    std::map<std::string, std::string> vars;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        vars[name] = value;
    }
    return vars;
}

// The test sshd: where its login user's files live, and how to reach it.
struct SftpService {
    std::map<std::string, std::string> vars;
    fs::path home;  // the login's home folder, where relative SFTP paths start

    static std::optional<SftpService> fromEnvironment() {
        auto vars = serviceVariables({"VAEL_TEST_SSHD_PORT", "VAEL_TEST_SSHD_USER", "VAEL_TEST_SSHD_KEY",
                                      "VAEL_TEST_SSHD_KNOWN_HOSTS", "VAEL_TEST_SSHD_ROOT"});
        if (!vars) return std::nullopt;
        const passwd* account = ::getpwnam(vars->at("VAEL_TEST_SSHD_USER").c_str());
        if (!account) return std::nullopt;
        return SftpService{*vars, fs::weakly_canonical(account->pw_dir)};
    }
    fs::path root() const { return vars.at("VAEL_TEST_SSHD_ROOT"); }

    std::unique_ptr<BackupRepositoryBackend> backend(const fs::path& vault) const {
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "bench sshd";
        p.kind = ConnectionProtocolKind::sftp;
        p.host = "127.0.0.1";
        p.port = std::stoll(vars.at("VAEL_TEST_SSHD_PORT"));
        p.username = vars.at("VAEL_TEST_SSHD_USER");
        p.sftpAuthMethod = SFTPAuthMethod::sshKey;
        p.privateKeyPath = vars.at("VAEL_TEST_SSHD_KEY");
        auto provider = std::make_unique<SFTPStorageProvider>(
            p, std::nullopt,
            std::vector<std::string>{"-F", "/dev/null", "-o", "UserKnownHostsFile=" + vars.at("VAEL_TEST_SSHD_KNOWN_HOSTS")});
        return std::make_unique<RemoteRepositoryBackend>(std::move(provider), vault.lexically_relative(home).string());
    }

    // restic's SFTP backend through the same server, login and host key.
    std::string resticCommand() const {
        return "ssh -F /dev/null -p " + vars.at("VAEL_TEST_SSHD_PORT") + " -i " + vars.at("VAEL_TEST_SSHD_KEY") +
               " -o UserKnownHostsFile=" + vars.at("VAEL_TEST_SSHD_KNOWN_HOSTS") + " -o BatchMode=yes " +
               vars.at("VAEL_TEST_SSHD_USER") + "@127.0.0.1 -s sftp";
    }
};

Measured runTool(const std::string& tool, std::vector<std::string> arguments, const std::string& repository,
                 const std::map<std::string, std::string>& environment = {});

// restic's initial backup of `data` into a new repository named `name` on the test sshd; the
// repository is removed again.
Measured runResticIntoSftp(const std::string& restic, const SftpService& sftp, const fs::path& data,
                           const std::string& name) {
    const fs::path remote = sftp.root() / name;
    const std::string repository = "sftp:" + sftp.vars.at("VAEL_TEST_SSHD_USER") + "@127.0.0.1:" + remote.string();
    const std::vector<std::string> command{"-o", "sftp.command=" + sftp.resticCommand()};
    auto with = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    };
    runTool(restic, with({"init", "--quiet"}), repository);
    warmPageCache(data);
    const auto measured = runTool(restic, with({"backup", "--quiet", data.string()}), repository);
    fs::remove_all(remote);
    return measured;
}

// The test S3 server: its address, login and bucket, and the folder it keeps the bucket in.
struct S3Service {
    std::map<std::string, std::string> vars;

    static std::optional<S3Service> fromEnvironment() {
        auto vars = serviceVariables({"VAEL_TEST_S3_ENDPOINT", "VAEL_TEST_S3_ACCESS_KEY", "VAEL_TEST_S3_SECRET_KEY",
                                      "VAEL_TEST_S3_BUCKET", "VAEL_TEST_S3_DATA_DIR"});
        if (!vars) return std::nullopt;
        return S3Service{*vars};
    }

    // A vault under `basePath` in the bucket.
    std::unique_ptr<BackupRepositoryBackend> backend(const std::string& basePath) const {
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "bench bucket";
        p.kind = ConnectionProtocolKind::s3Compatible;
        p.endpointURL = vars.at("VAEL_TEST_S3_ENDPOINT");
        p.bucket = vars.at("VAEL_TEST_S3_BUCKET");
        p.accessKeyID = vars.at("VAEL_TEST_S3_ACCESS_KEY");
        p.region = "us-east-1";
        p.usePathStyleAddressing = true;
        return std::make_unique<RemoteRepositoryBackend>(
            std::make_unique<S3R2StorageProvider>(p, vars.at("VAEL_TEST_S3_SECRET_KEY")), basePath);
    }

    // restic's S3 backend into the same bucket.
    std::string resticRepository(const std::string& basePath) const {
        return "s3:" + vars.at("VAEL_TEST_S3_ENDPOINT") + "/" + vars.at("VAEL_TEST_S3_BUCKET") + "/" + basePath;
    }
    std::map<std::string, std::string> resticEnvironment() const {
        return {{"AWS_ACCESS_KEY_ID", vars.at("VAEL_TEST_S3_ACCESS_KEY")},
                {"AWS_SECRET_ACCESS_KEY", vars.at("VAEL_TEST_S3_SECRET_KEY")}};
    }

    // Everything stored under `basePath`, removed from the server's folder.
    void remove(const std::string& basePath) const {
        fs::remove_all(fs::path(vars.at("VAEL_TEST_S3_DATA_DIR")) / vars.at("VAEL_TEST_S3_BUCKET") / basePath);
    }
};

// restic's initial backup of `data` into a new repository under `basePath` in the test bucket;
// the repository is removed again.
Measured runResticIntoS3(const std::string& restic, const S3Service& s3, const fs::path& data,
                         const std::string& basePath) {
    const std::string repository = s3.resticRepository(basePath);
    runTool(restic, {"init", "--quiet"}, repository, s3.resticEnvironment());
    warmPageCache(data);
    const auto measured = runTool(restic, {"backup", "--quiet", data.string()}, repository, s3.resticEnvironment());
    s3.remove(basePath);
    return measured;
}


// Runs `tool` with `arguments` and waits for it; whether it succeeded. Its standard output goes
// to /dev/null.
bool spawnAndWait(const std::string& tool, std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Measured runTool(const std::string& tool, std::vector<std::string> arguments, const std::string& repository,
                 const std::map<std::string, std::string>& environment) {
    return inChild([&] {
        ::setenv("RESTIC_PASSWORD", benchOnlyPassphrase, 1);
        ::setenv("RESTIC_REPOSITORY", repository.c_str(), 1);
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        return spawnAndWait(tool, std::move(arguments));
    });
}

// A key as it goes into a request's path: unreserved characters and "/" as they are, the rest
// percent-encoded.
std::string encodedKey(const std::string& key) {
    std::string out;
    for (const unsigned char c : key) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += char(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The floor of a backup into the S3 test server: the same PUTs of the same objects, which our
// backup stored under `storedBase`, from curl's parallel mode with as many requests in flight as
// the backup keeps, into the same server, with nothing sealed, compressed or read from the data
// set. The server keeps an object with key K as the file "K._S3rver_object" below the bucket's
// folder. What it stored is removed again.
Measured replayPuts(const S3Service& s3, const std::string& curl, const std::string& storedBase, int concurrency,
                    const fs::path& scratch) {
    const fs::path bucketFolder = fs::path(s3.vars.at("VAEL_TEST_S3_DATA_DIR")) / s3.vars.at("VAEL_TEST_S3_BUCKET");
    const std::string replayBase = storedBase + "-floor";
    const std::string suffix = "._S3rver_object";
    const fs::path config = scratch / "replay.curl";
    std::int64_t objects = 0, bytes = 0;
    {
        std::ofstream out(config);
        for (const auto& entry : fs::recursive_directory_iterator(bucketFolder / storedBase)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || !name.ends_with(suffix)) continue;
            const std::string relative = fs::relative(entry.path(), bucketFolder / storedBase).string();
            const std::string key = replayBase + "/" + relative.substr(0, relative.size() - suffix.size());
            out << "upload-file = \"" << entry.path().string() << "\"\n"
                << "url = \"" << s3.vars.at("VAEL_TEST_S3_ENDPOINT") << "/" << s3.vars.at("VAEL_TEST_S3_BUCKET") << "/"
                << encodedKey(key) << "\"\n"
                << "output = \"/dev/null\"\n";
            ++objects;
            bytes += std::int64_t(entry.file_size());
        }
    }
    std::cout << fmt::format("    floor: {} PUTs, {:.1f} MiB, {} in flight\n", objects, double(bytes) / 1048576.0,
                             concurrency);
    ::sync();
    const auto measured = inChild([&] {
        return spawnAndWait(curl, {"--silent", "--show-error", "--no-progress-meter", "--fail", "--parallel", "--parallel-max",
                                   std::to_string(concurrency), "--aws-sigv4", "aws:amz:us-east-1:s3", "--user",
                                   s3.vars.at("VAEL_TEST_S3_ACCESS_KEY") + ":" + s3.vars.at("VAEL_TEST_S3_SECRET_KEY"),
                                   "--header", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "--config", config.string()});
    });
    s3.remove(replayBase);
    fs::remove(config);
    return measured;
}

void report(const std::string& name, const Measured& m, std::int64_t bytes, std::int64_t files) {
    std::cout << fmt::format("{:<28} {:>8.2f} s {:>9.1f} MB/s {:>10.0f} files/s {:>8.1f} MiB peak RSS{}\n", name,
                             m.seconds, double(bytes) / 1048576.0 / m.seconds, double(files) / m.seconds,
                             double(m.peakRssKB) / 1024.0, m.ok ? "" : "  (FAILED)");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One destination both tools back up into: a run of ours and a run of restic's, each leaving
// nothing behind on the server.
struct RemoteComparison {
    std::string name;  // "SFTP", "S3"
    std::function<Measured()> ours;
    std::function<Measured()> restic;
    // Where there is one: the floor of what ours did, timed right after it from what it left on the
    // server, which it then removes.
    std::function<Measured()> floor;
};

std::optional<RemoteComparison> sftpComparison(const fs::path& data, const std::string& restic) {
    auto sftp = SftpService::fromEnvironment();
    if (!sftp) return std::nullopt;
    return RemoteComparison{
        "SFTP",
        [sftp = *sftp, data] {
            const std::string remoteName = "vael-bench-" + Uuid::random().string();
            warmPageCache(data);
            const auto m = runEngine(data, [&] { return sftp.backend(sftp.root() / remoteName); }, BackupCompressionKind::lzfse);
            fs::remove_all(sftp.root() / remoteName);
            return m;
        },
        [sftp = *sftp, data, restic] {
            return runResticIntoSftp(restic, sftp, data, "vael-bench-" + Uuid::random().string() + "-restic");
        },
        {}};
}

std::optional<RemoteComparison> s3Comparison(const fs::path& data, const std::string& restic) {
    auto s3 = S3Service::fromEnvironment();
    if (!s3) return std::nullopt;
    const auto curl = bench::findOnPath("curl");
    // Our last run's vault, left for the floor to replay when there is one.
    const auto stored = std::make_shared<std::string>();
    RemoteComparison comparison{
        "S3",
        [s3 = *s3, data, stored, keep = curl.has_value()] {
            const std::string basePath = "bench/vael-bench-" + Uuid::random().string();
            warmPageCache(data);
            const auto m = runEngine(data, [&] { return s3.backend(basePath); }, BackupCompressionKind::lzfse);
            if (keep) *stored = basePath;
            else s3.remove(basePath);
            return m;
        },
        [s3 = *s3, data, restic] {
            return runResticIntoS3(restic, s3, data, "bench/vael-bench-" + Uuid::random().string() + "-restic");
        },
        {}};
    if (curl) {
        comparison.floor = [s3 = *s3, stored, curl = *curl, scratch = data.parent_path()] {
            const int inFlight = s3.backend(*stored)->concurrentTransfersHint();
            const auto m = replayPuts(s3, curl, *stored, inFlight, scratch);
            s3.remove(*stored);
            return m;
        };
    } else {
        std::cout << "curl is not installed: no floor for the S3 runs\n";
    }
    return comparison;
}

// Rounds of our initial backup into the test server, each followed by restic's into the same
// server, so both see the same load; the medians and their ratio.
bool compareRemote(const RemoteComparison& remote, const DataSet& set, int rounds) {
    std::cout << fmt::format("into {}: {} rounds, ours{} then restic's; load average before: {}\n", remote.name, rounds,
                             remote.floor ? ", its floor," : "",
                             bench::loadAverage());
    std::vector<double> ours, theirs, floors;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        const auto mine = remote.ours();
        report(fmt::format("round {}: ours into {}", round, remote.name), mine, set.bytes, set.files);
        if (remote.floor) {
            const auto floor = remote.floor();
            report(fmt::format("round {}: floor into {}", round, remote.name), floor, set.bytes, set.files);
            std::cout << fmt::format("round {}: {:.2f}x the floor's time (load {})\n", round,
                                     mine.seconds / floor.seconds, bench::loadAverage());
            ok = ok && floor.ok;
            floors.push_back(floor.seconds);
        }
        const auto other = remote.restic();
        report(fmt::format("round {}: restic into {}", round, remote.name), other, set.bytes, set.files);
        std::cout << fmt::format("round {}: {:.2f}x restic's speed (load {})\n", round, other.seconds / mine.seconds,
                                 bench::loadAverage());
        ok = ok && mine.ok && other.ok;
        ours.push_back(mine.seconds);
        theirs.push_back(other.seconds);
    }
    const double mine = median(ours), other = median(theirs);
    std::cout << fmt::format(
        "into {}, median of {} rounds: ours {:.2f} s ({:.1f} MB/s), restic {:.2f} s ({:.1f} MB/s): {:.2f}x restic's speed\n",
        remote.name, rounds, mine, double(set.bytes) / 1048576.0 / mine, other, double(set.bytes) / 1048576.0 / other,
        other / mine);
    if (!floors.empty())
        std::cout << fmt::format("into {}, median of {} rounds: floor {:.2f} s: ours takes {:.2f}x the floor's time\n",
                                 remote.name, rounds, median(floors), mine / median(floors));
    std::cout << "load average after: " << bench::loadAverage() << "\n";
    return ok;
}

// Rounds of our initial backups into local vaults, LZFSE then LZ4, each round followed by
// restic's initial backup of the same data, so all three see the same load; the medians of the
// ratios of each round and the peak memory.
bool compareLocal(const fs::path& work, const fs::path& data, const DataSet& set, int rounds) {
    const auto restic = bench::findOnPath("restic");
    if (!restic) {
        std::cerr << "backup-bench: --local-only needs restic\n";
        return false;
    }
    std::cout << "load average before: " << bench::loadAverage() << "\n";
    std::vector<double> lzfseRatios, lz4Ratios, lzfseSeconds, lz4Seconds, resticSeconds;
    long lzfseRss = 0, lz4Rss = 0, resticRss = 0;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        fs::remove_all(work / "vault-lzfse");
        fs::remove_all(work / "vault-lz4");
        fs::remove_all(work / "restic");
        warmPageCache(data);
        const auto lzfse = runEngine(data, work / "vault-lzfse", BackupCompressionKind::lzfse);
        report(fmt::format("round {}: ours (LZFSE)", round), lzfse, set.bytes, set.files);
        warmPageCache(data);
        const auto lz4 = runEngine(data, work / "vault-lz4", BackupCompressionKind::lz4);
        report(fmt::format("round {}: ours (LZ4)", round), lz4, set.bytes, set.files);
        const std::string repository = (work / "restic").string();
        runTool(*restic, {"init", "--quiet"}, repository);
        warmPageCache(data);
        const auto other = runTool(*restic, {"backup", "--quiet", data.string()}, repository);
        report(fmt::format("round {}: restic", round), other, set.bytes, set.files);
        std::cout << fmt::format("round {}: LZFSE {:.2f}x, LZ4 {:.2f}x restic's speed (load {})\n", round,
                                 other.seconds / lzfse.seconds, other.seconds / lz4.seconds, bench::loadAverage());
        ok = ok && lzfse.ok && lz4.ok && other.ok;
        lzfseRatios.push_back(other.seconds / lzfse.seconds);
        lz4Ratios.push_back(other.seconds / lz4.seconds);
        lzfseSeconds.push_back(lzfse.seconds);
        lz4Seconds.push_back(lz4.seconds);
        resticSeconds.push_back(other.seconds);
        lzfseRss = std::max(lzfseRss, lzfse.peakRssKB);
        lz4Rss = std::max(lz4Rss, lz4.peakRssKB);
        resticRss = std::max(resticRss, other.peakRssKB);
    }
    std::cout << fmt::format(
        "median of {} rounds: LZFSE {:.2f} s, LZ4 {:.2f} s, restic {:.2f} s; median ratios LZFSE {:.2f}x, LZ4 {:.2f}x; "
        "highest peak RSS LZFSE {:.1f} MiB, LZ4 {:.1f} MiB, restic {:.1f} MiB\n",
        rounds, median(lzfseSeconds), median(lz4Seconds), median(resticSeconds), median(lzfseRatios),
        median(lz4Ratios), double(lzfseRss) / 1024.0, double(lz4Rss) / 1024.0, double(resticRss) / 1024.0);
    std::cout << "load average after: " << bench::loadAverage() << "\n";
    return ok;
}

// Rounds of whole processes, ours and restic's in turn, each round from a warm and then a cold
// page cache with new vaults and a new HOME. Whether every run succeeded.
bool compareWholeProcess(const fs::path& work, const fs::path& data, const DataSet& set, int rounds,
                         const std::string& program, const std::string& restic) {
    std::cout << fmt::format("whole processes, {} rounds; load average before: {}\n", rounds, bench::loadAverage());
    enum Kind { lzfse, lz4, floorLzfse, floorLz4, restic_, lzfseAgain, resticAgain, kinds };
    static constexpr const char* names[kinds] = {
        "vaelbackup run (LZFSE)",      "vaelbackup run (LZ4)", "floor: the LZFSE vault copied",
        "floor: the LZ4 vault copied", "restic backup",        "vaelbackup unchanged re-run",
        "restic unchanged re-run"};
    std::map<bench::Cache, std::vector<std::vector<double>>> seconds;
    std::vector<long> peak(kinds, 0);
    bool ok = true;
    letTimestampsSettle(data);
    for (int round = 1; round <= rounds; ++round) {
        for (const auto cache : {bench::Cache::warm, bench::Cache::cold}) {
            const fs::path base = work / fmt::format("process-{}-{}", round, bench::name(cache));
            fs::remove_all(base);
            {
                bench::WholeProcessHome home(base / "home", benchOnlyPassphrase);
                home.addPlan("lzfse", data, base / "vault-lzfse", BackupCompressionKind::lzfse);
                home.addPlan("lz4", data, base / "vault-lz4", BackupCompressionKind::lz4);
                const auto environment = home.vaelEnvironment();
                const auto resticEnvironment = home.resticEnvironment(base / "restic");
                if (!bench::runProcess(restic, {"init", "--quiet"}, resticEnvironment, base / "restic").ok)
                    throw std::runtime_error("restic init failed");
                const auto copied = [&](const fs::path& vault) {
                    const fs::path copy = base / "floor";
                    const auto run = bench::copyFloor(vault, copy);
                    fs::remove_all(copy);
                    return run;
                };
                const std::vector<std::pair<Kind, std::function<bench::ProcessRun()>>> runs{
                    {lzfse,
                     [&] {
                         return bench::runProcess(program, {"run", "lzfse"}, environment, base);
                     }},
                    {lz4,
                     [&] {
                         return bench::runProcess(program, {"run", "lz4"}, environment, base);
                     }},
                    {floorLzfse, [&] { return copied(base / "vault-lzfse"); }},
                    {floorLz4, [&] { return copied(base / "vault-lz4"); }},
                    {restic_,
                     [&] {
                         return bench::runProcess(restic, {"backup", "--quiet", data.string()}, resticEnvironment, base);
                     }},
                    {lzfseAgain,
                     [&] {
                         return bench::runProcess(program, {"run", "lzfse"}, environment, base);
                     }},
                    {resticAgain, [&] {
                         return bench::runProcess(restic, {"backup", "--quiet", data.string()}, resticEnvironment, base);
                     }}};
                auto& times = seconds[cache];
                times.resize(kinds);
                for (const auto& [kind, run] : runs) {
                    bench::preparePageCache(cache, {data});
                    const auto measured = run();
                    report(fmt::format("round {} {}: {}", round, bench::name(cache), names[kind]),
                           Measured{measured.seconds, measured.peakRssKB, measured.ok}, set.bytes, set.files);
                    ok = ok && measured.ok;
                    times[kind].push_back(measured.seconds);
                    peak[kind] = std::max(peak[kind], measured.peakRssKB);
                }
                std::cout << fmt::format(
                    "round {} {}: initial LZFSE {:.2f}x, LZ4 {:.2f}x its floor's time, restic {:.2f}x the LZFSE "
                    "floor's; "
                    "initial LZFSE {:.2f}x, LZ4 {:.2f}x restic's speed; re-run {:.2f}x restic's time (load {})\n",
                    round, bench::name(cache), times[lzfse].back() / times[floorLzfse].back(),
                    times[lz4].back() / times[floorLz4].back(), times[restic_].back() / times[floorLzfse].back(),
                    times[restic_].back() / times[lzfse].back(), times[restic_].back() / times[lz4].back(),
                    times[lzfseAgain].back() / times[resticAgain].back(), bench::loadAverage());
            }
            fs::remove_all(base);
        }
    }
    for (const auto cache : {bench::Cache::warm, bench::Cache::cold}) {
        auto& times = seconds[cache];
        const auto m = [&](Kind kind) { return bench::median(times[kind]); };
        // The ratios of each round, whose two runs saw the same load, then their median.
        const auto ratio = [&](Kind a, Kind b) {
            std::vector<double> each;
            for (std::size_t i = 0; i < times[a].size(); ++i) each.push_back(times[a][i] / times[b][i]);
            return bench::median(each);
        };
        std::cout << fmt::format(
            "{} median of {}: LZFSE {:.2f} s, LZ4 {:.2f} s, restic {:.2f} s; floor {:.2f} s (LZFSE vault), {:.2f} s "
            "(LZ4 vault): initial LZFSE {:.2f}x, LZ4 {:.2f}x its floor's time, restic {:.2f}x the LZFSE floor's; "
            "initial LZFSE {:.2f}x, LZ4 {:.2f}x restic's speed; unchanged re-run {:.2f} s, restic's {:.2f} s: {:.2f}x "
            "restic's time\n",
            bench::name(cache), rounds, m(lzfse), m(lz4), m(restic_), m(floorLzfse), m(floorLz4),
            ratio(lzfse, floorLzfse), ratio(lz4, floorLz4), ratio(restic_, floorLzfse), ratio(restic_, lzfse),
            ratio(restic_, lz4), m(lzfseAgain), m(resticAgain), ratio(lzfseAgain, resticAgain));
    }
    std::cout << fmt::format("highest peak RSS: LZFSE {:.1f} MiB, LZ4 {:.1f} MiB, restic {:.1f} MiB; re-runs {:.1f} and "
                             "{:.1f} MiB\n",
                             double(peak[lzfse]) / 1024, double(peak[lz4]) / 1024, double(peak[restic_]) / 1024,
                             double(peak[lzfseAgain]) / 1024, double(peak[resticAgain]) / 1024);
    std::cout << "load average after: " << bench::loadAverage() << "\n";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> work;
    std::int64_t sizeMB = 1024;
    bool keep = false;
    bool sftpOnly = false;
    bool localOnly = false;
    bool s3Only = false;
    bool wholeProcess = false;
    std::string program = VAEL_CLI_PROGRAM;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size-mb" && i + 1 < argc) {
            sizeMB = std::max<std::int64_t>(std::atoll(argv[++i]), 16);
        } else if (a == "--sftp-only") {
            sftpOnly = true;
        } else if (a == "--local-only") {
            localOnly = true;
        } else if (a == "--whole-process") {
            wholeProcess = true;
        } else if (a == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (a == "--s3-only") {
            s3Only = true;
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(std::atoi(argv[++i]), 1);
        } else if (a == "--keep") {
            keep = true;
        } else if (!a.starts_with("--") && !work) {
            work = a;
        } else {
            work.reset();
            break;
        }
    }
    if (!work || int(sftpOnly) + int(s3Only) + int(localOnly) + int(wholeProcess) > 1) {
        std::cerr << "usage: backup-bench WORK_FOLDER [--size-mb N] [--keep] [--sftp-only | --s3-only | --local-only | "
                     "--whole-process [--program PATH]] [--rounds N]\n";
        return 2;
    }
    const fs::path data = *work / "data";
    fs::remove_all(*work / "vault-lzfse");
    fs::remove_all(*work / "vault-lz4");
    fs::remove_all(*work / "restic");
    fs::remove_all(data);
    std::cout << "generating " << sizeMB << " MB in " << data << "\n";
    const DataSet set = generate(data, sizeMB);
    std::cout << fmt::format("data set: {} files, {:.1f} MiB\n", set.files, double(set.bytes) / 1048576.0);
    const auto restic = bench::findOnPath("restic");
    if (sftpOnly || s3Only) {
        const auto remote = !restic ? std::nullopt : sftpOnly ? sftpComparison(data, *restic) : s3Comparison(data, *restic);
        if (!remote) {
            std::cerr << "backup-bench: --sftp-only and --s3-only need the test services and restic\n";
            return 1;
        }
        const bool ok = compareRemote(*remote, set, rounds);
        if (!keep) fs::remove_all(*work);
        return ok ? 0 : 1;
    }
    if (wholeProcess) {
        if (!restic || !bench::haveSessionBus()) {
            std::cerr << "backup-bench: --whole-process needs restic and a secret store on the session bus "
                         "(scripts/with-services.sh starts one)\n";
            return 1;
        }
        const bool ok = compareWholeProcess(*work, data, set, rounds, program, *restic);
        if (!keep) fs::remove_all(*work);
        return ok ? 0 : 1;
    }
    if (localOnly) {
        const bool ok = compareLocal(*work, data, set, rounds);
        if (!keep) fs::remove_all(*work);
        return ok ? 0 : 1;
    }

    letTimestampsSettle(data);
    warmPageCache(data);
    const auto initialLzfse = runEngine(data, *work / "vault-lzfse", BackupCompressionKind::lzfse);
    report("initial (LZFSE)", initialLzfse, set.bytes, set.files);
    warmPageCache(data);
    const auto initialLz4 = runEngine(data, *work / "vault-lz4", BackupCompressionKind::lz4);
    report("initial (LZ4)", initialLz4, set.bytes, set.files);

    // Into the test servers, while the data is as restic's initial runs see it.
    bool remoteOk = true;
    bool anyRemote = false;
    for (const auto& remote : {sftpComparison(data, restic.value_or("")), s3Comparison(data, restic.value_or(""))}) {
        if (!remote) continue;
        anyRemote = true;
        if (restic) {
            remoteOk = compareRemote(*remote, set, rounds) && remoteOk;
        } else {
            const auto mine = remote->ours();
            report("initial into " + remote->name + " (LZFSE)", mine, set.bytes, set.files);
            remoteOk = mine.ok && remoteOk;
            if (remote->floor) {
                const auto floor = remote->floor();
                report("floor into " + remote->name, floor, set.bytes, set.files);
                std::cout << fmt::format("{:.2f}x the floor's time\n", mine.seconds / floor.seconds);
            }
        }
    }
    if (!anyRemote) std::cout << "test services are not running: no SFTP or S3 runs\n";

    const auto unchanged = runEngine(data, *work / "vault-lzfse", BackupCompressionKind::lzfse);
    report("unchanged re-run", unchanged, set.bytes, set.files);

    const std::int64_t changedFiles = changeOnePercent(set);
    std::cout << fmt::format("changed {} files\n", changedFiles);
    const auto changed = runEngine(data, *work / "vault-lzfse", BackupCompressionKind::lzfse);
    report("1% changed re-run", changed, set.bytes, set.files);

    if (restic) {
        // The same data again from the start, for restic's three runs.
        fs::remove_all(data);
        generate(data, sizeMB);
        const std::string repository = (*work / "restic").string();
        runTool(*restic, {"init", "--quiet"}, repository);
        letTimestampsSettle(data);
        warmPageCache(data);
        const auto rInitial = runTool(*restic, {"backup", "--quiet", data.string()}, repository);
        report("restic initial", rInitial, set.bytes, set.files);
        const auto rUnchanged = runTool(*restic, {"backup", "--quiet", data.string()}, repository);
        report("restic unchanged", rUnchanged, set.bytes, set.files);
        changeOnePercent(set);
        const auto rChanged = runTool(*restic, {"backup", "--quiet", data.string()}, repository);
        report("restic 1% changed", rChanged, set.bytes, set.files);
        std::cout << fmt::format(
            "throughput vs restic: initial LZFSE {:.2f}x, LZ4 {:.2f}x; unchanged time {:.2f}x, changed time {:.2f}x; "
            "peak RSS {:.2f}x\n",
            rInitial.seconds / initialLzfse.seconds, rInitial.seconds / initialLz4.seconds,
            unchanged.seconds / rUnchanged.seconds, changed.seconds / rChanged.seconds,
            double(initialLzfse.peakRssKB) / double(std::max(rInitial.peakRssKB, 1L)));
    } else {
        std::cout << "restic is not installed: no comparison\n";
    }
    if (!keep) fs::remove_all(*work);
    return initialLzfse.ok && initialLz4.ok && unchanged.ok && changed.ok && remoteOk ? 0 : 1;
}
