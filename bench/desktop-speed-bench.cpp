// desktop-speed-bench [SOURCE_FOLDER] [--size-mb N] [--rounds N] [--local-only | --s3-only]
//
// The desktop program's whole restore and deep audit beside `vaelbackup restore` and
// `vaelbackup verify --deep` on the same vault, in one run. A private HOME holds one plan per
// destination (a local folder, and the S3 test server when VAEL_TEST_S3_* are set, as under
// scripts/with-services.sh); `vaelbackup run` backs SOURCE_FOLDER (default: a generated set of
// about N MB, default 1000, of small and large, text and random files) up into each vault, timed,
// since a deep audit should take no longer than the backup that wrote the vault.
//
// The desktop side is the program itself in this process: its application object, view model,
// studio window (drawn offscreen unless QT_QPA_PLATFORM says otherwise), progress banner and
// the GUI thread's event loop, with the restore started as the Time-Travel screen starts it (its
// folder panel answered as a user would) and the audit as the Verify & Prune screen does. Its
// time runs from the panel's answer (the click of the audit's button) to the end of the
// operation, the command line's from spawn to exit. Each of N rounds (default 3) runs every
// operation once per program, the programs' order alternating, each from a vault evicted from the
// page cache. The bench prints every time, the medians, the desktop-to-command-line ratios, how
// many progress records reached the banner and how far they moved it, and the machine's load.
//
// With the secret store of the services running (VAEL_TEST_KEYRING) the vaults are encrypted;
// without it they are not. Everything it creates is removed at the end.

#include "BenchScratch.hpp"

#include "Platform/Desktop.hpp"
#include "VaelBackupApp/Shell/BackupStudioApplication.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace vael;

namespace {

using Stopwatch = std::chrono::steady_clock;

// Only for the throwaway vaults of this program.
constexpr const char* benchOnlyPassphrase = "vael-bench-passphrase";

double seconds(Stopwatch::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// About `megabytes` of a home folder's mix: many small text files, medium files half random and
// half text, two large text files and two large random ones.
void generateSource(const fs::path& root, std::int64_t megabytes) {
    std::mt19937_64 random(11);
    static const std::vector<std::string> words{"restore", "vault", "chunk", "verify", "snapshot", "folder",
                                                "index",   "record", "sealed", "digest", "stream", "manifest"};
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
    const auto write = [](const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    };
    const std::int64_t total = megabytes * 1'000'000;
    for (std::int64_t used = 0, i = 0; used < total * 15 / 100; ++i) {
        const std::size_t size = 512 + std::size_t(random() % 16384);
        write(root / "src" / fmt::format("module{:03}", i / 200) / fmt::format("file{:05}.txt", i), text(size));
        used += std::int64_t(size);
    }
    for (std::int64_t used = 0, i = 0; used < total * 25 / 100; ++i) {
        const std::int64_t size = 256 * 1024 + std::int64_t(random() % (4 * 1024 * 1024));
        const fs::path file = root / "media" / fmt::format("clip{:04}.bin", i);
        fs::create_directories(file.parent_path());
        if (i % 2)
            bench::writeRandomFile(file, size, random);
        else
            write(file, text(std::size_t(size)));
        used += size;
    }
    for (int i = 0; i < 2; ++i) write(root / "large" / fmt::format("log{}.txt", i), text(std::size_t(total * 12 / 100)));
    for (int i = 0; i < 2; ++i) bench::writeRandomFile(root / "large" / fmt::format("disk{}.img", i), total * 18 / 100, random);
}

std::int64_t folderBytes(const fs::path& root) {
    std::int64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) bytes += std::int64_t(entry.file_size());
    return bytes;
}

// Reads of a vault leave its files in the page cache: each measurement starts from the disk.
void evictFromPageCache(const fs::path& folder) {
    if (!fs::exists(folder)) return;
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

// `vaelbackup ARGUMENTS` with this process's environment (the private HOME); seconds from spawn
// to exit. Its output is discarded; a failure ends the bench.
double runCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {VAEL_CLI_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cArgv;
    for (auto& a : argv) cArgv.push_back(a.data());
    cArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Stopwatch::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, cArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("vaelbackup " + arguments.front() + " failed");
    return seconds(Stopwatch::now() - start);
}

// What the banner was given during one desktop operation.
struct BannerTrace {
    int records = 0;
    double firstAt = -1;  // seconds after the start; -1 when none came
    double lastFraction = 0;
    int distinctFractions = 0;
};

struct DesktopTiming {
    double seconds = 0;
    BannerTrace banner;
};

// The desktop program, started in this process over the private HOME.
class Desktop {
public:
    Desktop() {
        // The folder a restore ends in is not opened in a file manager here.
        platform::setDesktopHandoffForTesting([](const platform::DesktopRequest&) { return true; });
        studio_ = std::make_unique<BackupStudioApplication>();
        studio_->start();
        // What the program loads at start (plans, history, snapshots, drives) settles first.
        bool loaded = false;
        studio_->viewModel().initialLoad([&loaded] { loaded = true; });
        spinUntil([&] { return loaded; });
        settle(std::chrono::milliseconds(1500));
    }

    BackupStudioViewModel& viewModel() { return studio_->viewModel(); }

    // A whole restore of `snapshotID` into `folder`, started as the Time-Travel screen starts one.
    DesktopTiming restore(const BackupPlan& plan, const std::string& snapshotID, const fs::path& folder) {
        return measure([&](const std::function<void()>& done) {
            answerFolderPanel(folder);
            viewModel().restoreSnapshot(snapshotID, plan, std::nullopt, RestoreConflictPolicy::keepBoth, done);
        });
    }

    // The plan is selected first, as on the Verify & Prune screen, whose report the audit fills.
    void select(const BackupPlan& plan) {
        viewModel().selectPlan(plan);
        settle(std::chrono::milliseconds(500));
    }

    DesktopTiming deepAudit(const BackupPlan& plan) {
        const DesktopTiming timing = measure([&](const std::function<void()>& done) {
            started_ = Stopwatch::now();
            viewModel().runIntegrityVerification(plan, true, done);
        });
        const auto& report = viewModel().lastVerifyReport();
        if (!report || !report->isHealthy() || report->uniqueChunksChecked == 0)
            throw std::runtime_error("the desktop program's audit did not find the vault healthy");
        return timing;
    }

private:
    template <class Start>
    DesktopTiming measure(Start start) {
        DesktopTiming timing;
        bool finished = false;
        std::optional<Stopwatch::time_point> ended;
        std::vector<double> fractions;
        started_.reset();
        StudioObservation watch = viewModel().liveProgress().observe([&] {
            const LiveBackupProgressState& progress = viewModel().liveProgress();
            if (!progress.isActive() || !started_) return;
            ++timing.banner.records;
            if (timing.banner.firstAt < 0) timing.banner.firstAt = seconds(Stopwatch::now() - *started_);
            const double fraction = progress.fractionCompleted();
            if (fractions.empty() || fractions.back() != fraction) fractions.push_back(fraction);
            timing.banner.lastFraction = fraction;
        });
        start([&] {
            ended = Stopwatch::now();
            finished = true;
        });
        spinUntil([&] { return finished; });
        if (!started_ || !ended) throw std::runtime_error("the desktop operation never began");
        timing.seconds = seconds(*ended - *started_);
        timing.banner.distinctFractions = int(fractions.size());
        return timing;
    }

    // The folder panel the restore opens is answered with `folder` once it shows; the operation's
    // time starts then, as a user's click on the panel's button starts it.
    void answerFolderPanel(const fs::path& folder) {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, folder] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!panel) return;
            poll->stop();
            poll->deleteLater();
            panel->setDirectory(QString::fromStdString(folder.string()));
            started_ = Stopwatch::now();
            static_cast<QDialog*>(panel)->accept();  // the panel's own accept, through its public slot
        });
        poll->start(10);
    }

    static void spinUntil(const std::function<bool()>& done) {
        const auto limit = Stopwatch::now() + std::chrono::minutes(30);
        while (!done()) {
            if (Stopwatch::now() > limit) throw std::runtime_error("the desktop program did not finish");
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
    }

    static void settle(std::chrono::milliseconds span) {
        const auto until = Stopwatch::now() + span;
        while (Stopwatch::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    std::unique_ptr<BackupStudioApplication> studio_;
    std::optional<Stopwatch::time_point> started_;
};

struct Destination {
    std::string name;  // "local", "S3"
    BackupPlan plan;
    // The folder its objects end up in on this machine, evicted before each measurement.
    fs::path storedIn;
};

struct Series {
    std::vector<double> desktop, commandLine;
    std::vector<BannerTrace> banners;
};

std::string describe(const BannerTrace& banner) {
    if (banner.records == 0) return "banner: no progress shown";
    return fmt::format("banner: {} updates, first after {:.2f} s, {} distinct fractions, last {:.0f}%", banner.records,
                       banner.firstAt, banner.distinctFractions, banner.lastFraction * 100);
}

void printSeries(const std::string& what, const Series& series) {
    const double desktop = median(series.desktop), commandLine = median(series.commandLine);
    std::cout << fmt::format("  {:<22} desktop {:7.2f} s   vaelbackup {:7.2f} s   ratio {:.2f}\n", what, desktop,
                             commandLine, commandLine > 0 ? desktop / commandLine : 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> source;
    std::int64_t sizeMB = 1000;
    int rounds = 3;
    bool local = true, s3 = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size-mb" && i + 1 < argc)
            sizeMB = std::stoll(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--local-only")
            s3 = false;
        else if (arg == "--s3-only")
            local = false;
        else if (!arg.starts_with("--"))
            source = fs::absolute(arg);
        else {
            std::cerr << "usage: desktop-speed-bench [SOURCE_FOLDER] [--size-mb N] [--rounds N] [--local-only | --s3-only]\n";
            return 2;
        }
    }
    const auto environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value && *value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto s3Endpoint = environment("VAEL_TEST_S3_ENDPOINT");
    if (s3 && !s3Endpoint) {
        std::cout << "S3: skipped (no VAEL_TEST_S3_ENDPOINT; run under scripts/with-services.sh)\n";
        s3 = false;
    }
    const bool encrypted = environment("VAEL_TEST_KEYRING").has_value();

    bench::TemporaryFolder work("desktop-speed-bench-");
    const fs::path home = work.path / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    if (!environment("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    fs::path data;
    if (source) {
        data = *source;
    } else {
        data = work.path / "data";
        std::cout << fmt::format("generating about {} MB ...\n", sizeMB) << std::flush;
        generateSource(data, sizeMB);
    }
    const std::int64_t dataBytes = folderBytes(data);

    std::vector<Destination> destinations;
    {
        BackupConfigStore store;
        std::vector<BackupPlan> plans;
        const auto makePlan = [&](const std::string& name) {
            BackupPlan plan;
            plan.id = Uuid::random();
            plan.name = "Bench " + name;
            plan.sourcePaths = {data.string()};
            plan.encryptionEnabled = encrypted;
            plan.createdAt = std::chrono::system_clock::now();
            if (encrypted) store.saveVaultPassphrase(benchOnlyPassphrase, plan.id);
            return plan;
        };
        if (local) {
            BackupPlan plan = makePlan("local");
            plan.destination.kind = BackupDestinationKind::localFolder;
            plan.destination.localPath = (work.path / "vault").string();
            destinations.push_back({"local", plan, work.path / "vault"});
        }
        if (s3) {
            BackupPlan plan = makePlan("S3");
            plan.destination.kind = BackupDestinationKind::s3Compatible;
            plan.destination.endpointURL = *s3Endpoint;
            plan.destination.bucket = environment("VAEL_TEST_S3_BUCKET").value_or("vael-test");
            plan.destination.accessKeyID = environment("VAEL_TEST_S3_ACCESS_KEY").value_or("");
            plan.destination.remotePath = "/desktop-speed-bench-" + plan.id.string();
            store.saveRemoteSecret(environment("VAEL_TEST_S3_SECRET_KEY").value_or(""), plan.id);
            const fs::path stored = fs::path(environment("VAEL_TEST_S3_DATA_DIR").value_or("/nonexistent")) /
                                    plan.destination.bucket / plan.destination.remotePath.substr(1);
            destinations.push_back({"S3", plan, stored});
        }
        for (const Destination& d : destinations) plans.push_back(d.plan);
        store.savePlans(plans);
    }

    std::cout << fmt::format("data: {} ({:.0f} MB), {} vaults, {}, {} rounds\n", data.string(), double(dataBytes) / 1e6,
                             destinations.size(), encrypted ? "encrypted" : "unencrypted", rounds);
    std::cout << "load before: " << bench::loadAverage() << "\n" << std::flush;

    std::map<std::string, double> backupSeconds;
    std::map<std::string, std::string> snapshotIDs;
    for (const Destination& d : destinations) {
        backupSeconds[d.name] = runCommandLine({"run", d.plan.name});
        BackupConfigStore store;
        const OpenedPlanVault vault = openPlanVault(d.plan, store, StandardRepositoryOpener());
        if (vault.snapshots.empty()) throw std::runtime_error("the backup left no snapshot");
        snapshotIDs[d.name] = vault.snapshots.front().id;
        std::cout << fmt::format("{}: vaelbackup run {:.2f} s\n", d.name, backupSeconds[d.name]) << std::flush;
    }

    qputenv("QT_LOGGING_RULES", "*.debug=false;qt.qpa.*=false");
    QApplication application(argc, argv);
    QApplication::setApplicationName("VaelBackup");
    QApplication::setQuitOnLastWindowClosed(false);
    vaelApplyApplicationLook(application, VaelProductPalette::deepEmerald);
    Desktop desktop;

    std::map<std::string, Series> restores, audits;
    int counter = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool desktopFirst = round % 2 == 1;
        for (const Destination& d : destinations) {
            const auto restoreOnce = [&](bool fromDesktop) {
                const fs::path into = work.path / fmt::format("restored-{}", ++counter);
                fs::create_directories(into);
                evictFromPageCache(d.storedIn);
                if (fromDesktop) {
                    const DesktopTiming t = desktop.restore(d.plan, snapshotIDs[d.name], into);
                    restores[d.name].desktop.push_back(t.seconds);
                    restores[d.name].banners.push_back(t.banner);
                    std::cout << fmt::format("  round {} {} restore   desktop    {:7.2f} s  ({})\n", round + 1, d.name,
                                             t.seconds, describe(t.banner));
                } else {
                    const double s = runCommandLine({"restore", d.plan.name, "--to", into.string()});
                    restores[d.name].commandLine.push_back(s);
                    std::cout << fmt::format("  round {} {} restore   vaelbackup {:7.2f} s\n", round + 1, d.name, s);
                }
                const std::int64_t restored = folderBytes(into);
                if (restored < dataBytes)
                    throw std::runtime_error(fmt::format("a restore wrote {} of {} bytes", restored, dataBytes));
                fs::remove_all(into);
                std::cout << std::flush;
            };
            const auto auditOnce = [&](bool fromDesktop) {
                if (fromDesktop) desktop.select(d.plan);
                evictFromPageCache(d.storedIn);
                if (fromDesktop) {
                    const DesktopTiming t = desktop.deepAudit(d.plan);
                    audits[d.name].desktop.push_back(t.seconds);
                    audits[d.name].banners.push_back(t.banner);
                    std::cout << fmt::format("  round {} {} deep audit desktop    {:7.2f} s  ({})\n", round + 1,
                                             d.name, t.seconds, describe(t.banner));
                } else {
                    const double s = runCommandLine({"verify", d.plan.name, "--deep"});
                    audits[d.name].commandLine.push_back(s);
                    std::cout << fmt::format("  round {} {} deep audit vaelbackup {:7.2f} s\n", round + 1, d.name, s);
                }
                std::cout << std::flush;
            };
            restoreOnce(desktopFirst);
            restoreOnce(!desktopFirst);
            auditOnce(desktopFirst);
            auditOnce(!desktopFirst);
        }
    }

    std::cout << fmt::format("\nmedians of {} rounds ({:.0f} MB; load after: {}):\n", rounds, double(dataBytes) / 1e6,
                             bench::loadAverage());
    for (const Destination& d : destinations) {
        std::cout << d.name << fmt::format(" (backup {:.2f} s):\n", backupSeconds[d.name]);
        printSeries("whole restore", restores[d.name]);
        printSeries("deep audit", audits[d.name]);
        std::cout << fmt::format("  {:<22} desktop {:.2f}x, vaelbackup {:.2f}x the backup's time\n", "deep audit",
                                 median(audits[d.name].desktop) / backupSeconds[d.name],
                                 median(audits[d.name].commandLine) / backupSeconds[d.name]);
    }
    for (const Destination& d : destinations)
        if (d.name == "S3") fs::remove_all(d.storedIn);
    return 0;
}
