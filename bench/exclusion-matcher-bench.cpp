// Cost of the exclusion test a scan runs once per entry: 1,000,000 relative paths against a plan
// of 50 patterns (exact names, path fragments and globs), reported as paths per second.

#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using vael::BackupExclusionMatcher;

// Sets both the reservation and the loop count in paths(), so it is also the number of items one
// timed pass covers.
constexpr std::size_t pathCount = 1'000'000;

// 17 exact names, 17 fragments and 16 globs (10 on names, 6 on whole paths), as a plan's presets
// and custom lines look.
std::vector<std::string> patterns() {
    return {
        "node_modules", ".git", ".svn", ".hg", "__pycache__", ".DS_Store", "Thumbs.db", ".cache", "Caches", "tmp",
        "DerivedData", ".gradle", "target", ".venv", "venv", ".idea", ".Trash",
        "Library/Caches", "Library/Logs", "build/intermediates", "app/build", ".npm/_cacache", "go/pkg/mod",
        "Library/Containers/com.example.cache", "var/log", "Pictures/Photos Library/resources", "dist/assets",
        "vendor/bundle", ".cargo/registry", ".m2/repository", "Android/sdk", "Steam/steamapps", "Music/Cache",
        "Downloads/partial",
        "*.tmp", "*.swp", "*.log", "*.o", "*.class", "~*", "*.partial", "*.crdownload", "._*", "core.*",
        "Projects/*/build/*", "Library/Application Support/*/Cache/*", "*/node_modules/*", "src/*.bak",
        "Documents/*.tmp", "*/.terraform/*",
    };
}

// Builds pairs of relative path and last component, for example "src/notes/main42.cpp" with
// "main42.cpp", so the timed loop spends nothing on splitting names off.
std::vector<std::pair<std::string, std::string>> paths(bool withUnicode) {
    static const char* folders[] = {"Documents", "Projects", "src", "Library", "Pictures", "2024", "notes", "app",
                                    "Music", "Downloads", "assets", "lib", "include", "docs", "tests", "Reports"};
    static const char* unicodeFolders[] = {"Müzik", "Résumé", "Fotoğraflar", "日本語"};
    static const char* stems[] = {"main", "index", "README", "photo", "report", "data", "notes", "util", "IMG_4211",
                                  "invoice", "draft", "config"};
    // The array lengths are repeated as the moduli below (16, 4, 12 and 13), so adding or removing
    // an entry means changing its modulus too. The empty extension yields names such as "README7".
    static const char* extensions[] = {".cpp", ".hpp", ".jpg", ".pdf", ".md", ".txt", ".json", ".swift", ".png",
                                       ".docx", "", ".tmp", ".log"};
    // The fixed seed repeats the same paths on each call, which keeps timings comparable between
    // runs of one build.
    std::mt19937 gen(2026);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(pathCount);
    for (std::size_t i = 0; i < pathCount; ++i) {
        std::string path;
        // One to six folders: a remainder of 0 gives 1, a remainder of 5 gives 6.
        const int depth = 1 + int(gen() % 6);
        for (int d = 0; d < depth; ++d) {
            // The condition is the whole && expression. With withUnicode false it short-circuits
            // and draws no number, so the two benchmarks' sequences diverge and their paths differ
            // in more than the replaced folders. The one in ten applies to each folder, not to
            // each path.
            path += withUnicode && gen() % 10 == 0 ? unicodeFolders[gen() % 4] : folders[gen() % 16];
            path += '/';
        }
        std::string name = std::string(stems[gen() % 12]) + std::to_string(gen() % 100) + extensions[gen() % 13];
        // Must come before the move below, which gives up the contents of name.
        path += name;
        out.emplace_back(std::move(path), std::move(name));
    }
    return out;
}

// The matcher and the paths are built before the state loop, so their cost stays out of the
// reported time.
void run(benchmark::State& state, bool withUnicode) {
    const BackupExclusionMatcher matcher(patterns());
    const auto entries = paths(withUnicode);
    std::size_t excluded = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the exclusions of one pass however many
        // iterations run.
        excluded = 0;
        for (const auto& [path, name] : entries) excluded += matcher.isExcluded(path, name);
        benchmark::DoNotOptimize(excluded);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * entries.size()));
    state.counters["excluded"] = double(excluded);
}

void BM_ExclusionMatcherAsciiPaths(benchmark::State& state) { run(state, false); }
void BM_ExclusionMatcherTenthUnicodeFolders(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ExclusionMatcherAsciiPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExclusionMatcherTenthUnicodeFolders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
