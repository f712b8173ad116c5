// mirror-bench [WORK_FOLDER] [--scale N]
//
// Mirrors a generated data set into a destination beside it, twice: a first run that writes
// every file (by clone where the file system offers clones, else by copy) and an unchanged run
// that only compares sizes and times. Prints MB/s and files/s of both.
//
// The data set is made from a fixed seed, so every run measures the same tree: per scale unit
// 2,000 small files (1-16 KiB) spread over nested folders, 20 medium files (1-4 MiB) and 2 large
// ones (24 MiB). WORK_FOLDER (default: a new folder under $TMPDIR) keeps the data set between
// runs; the mirror destination inside it is made anew each time. Put WORK_FOLDER on btrfs or XFS
// to measure clones.

#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

struct DataSet {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

void writeRandomFile(const fs::path& path, std::size_t size, std::mt19937_64& random) {
    std::vector<std::uint64_t> words((size + 7) / 8);
    for (auto& w : words) w = random();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Same seed, same tree: names, sizes and contents are fixed by the scale alone.
DataSet generate(const fs::path& root, int scale) {
    std::mt19937_64 random(0x5eed'0f'4d17ULL);
    DataSet set;
    const auto add = [&](const fs::path& rel, std::size_t size) {
        fs::create_directories((root / rel).parent_path());
        writeRandomFile(root / rel, size, random);
        ++set.files;
        set.bytes += std::int64_t(size);
    };
    for (int unit = 0; unit < scale; ++unit) {
        for (int i = 0; i < 2000; ++i) {
            const auto folder = fmt::format("unit{}/project{}/src/module{}", unit, i % 10, i % 37);
            add(fs::path(folder) / fmt::format("file{}.txt", i), 1024 + random() % (15 * 1024));
        }
        for (int i = 0; i < 20; ++i)
            add(fmt::format("unit{}/media/photo{}.jpg", unit, i), (1 + random() % 4) * 1024 * 1024);
        for (int i = 0; i < 2; ++i) add(fmt::format("unit{}/archives/disk{}.img", unit, i), 24 * 1024 * 1024);
    }
    return set;
}

DataSet measure(const fs::path& root) {
    DataSet set;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            ++set.files;
            set.bytes += std::int64_t(e.file_size());
        }
    return set;
}

void printRun(const char* label, const MirrorCloneReport& report, const DataSet& set, double seconds) {
    const double mb = double(set.bytes) / 1e6;
    fmt::print("{:<10} {:8.3f} s  {:9.1f} MB/s  {:10.0f} files/s  (written {}, clones {}, unchanged {})\n", label,
               seconds, mb / seconds, double(set.files) / seconds, report.filesCopiedOrUpdated, report.apfsCloneHits,
               report.filesUnchangedSkipped);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work;
    int scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scale" && i + 1 < argc) scale = std::max(1, std::atoi(argv[++i]));
        else work = arg;
    }
    bool temporary = false;
    if (work.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = (fs::path(tmp && *tmp ? tmp : "/tmp") / "vael-mirror-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return 1;
        work = templ;
        temporary = true;
    }
    const fs::path source = work / "data", destination = work / "mirror";
    try {
        DataSet set;
        if (fs::exists(source / ".complete")) {
            set = measure(source);
            --set.files;  // the marker
        } else {
            fs::remove_all(source);
            set = generate(source, scale);
            std::ofstream(source / ".complete").close();
        }
        fs::remove_all(destination);
        fmt::print("data set: {} files, {:.1f} MB\n", set.files, double(set.bytes) / 1e6);

        BackupPlan plan;
        plan.name = "mirror-bench";
        plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
        plan.sourcePaths = {source.string()};
        plan.ransomwareGuardEnabled = false;
        plan.customExcludePatterns = {".complete"};

        for (const char* label : {"first", "unchanged"}) {
            const auto start = std::chrono::steady_clock::now();
            const auto report = MirrorCloneEngine::runMirrorClone(plan, destination);
            const double seconds =
                std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1e-9);
            printRun(label, report, set, seconds);
        }
    } catch (const std::exception& e) {
        std::cerr << "mirror-bench: " << e.what() << "\n";
        return 1;
    }
    if (temporary) fs::remove_all(work);
    return 0;
}
