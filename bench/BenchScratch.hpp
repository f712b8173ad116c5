#pragma once
// Scratch space of the benches: a temporary folder removed with everything in it, files of
// random bytes (incompressible, reproducible from the generator's seed), and what a bench says of
// the machine it ran on.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vael::bench {

// "<prefix>XXXXXX" in TMPDIR (default /tmp).
struct TemporaryFolder {
    std::filesystem::path path;
    explicit TemporaryFolder(const std::string& prefix) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / (prefix + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
};

inline void writeRandomFile(const std::filesystem::path& file, std::int64_t bytes, std::mt19937_64& generator) {
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(file, std::ios::binary);
    for (std::int64_t left = bytes; left > 0;) {
        for (auto& word : block) word = generator();
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * sizeof(std::uint64_t)));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        left -= n;
    }
}

// The first executable file NAME in a folder of PATH; nothing when there is none.
inline std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    const std::string folders = path;
    for (std::size_t start = 0; start <= folders.size();) {
        const auto end = folders.find(':', start);
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace vael::bench
