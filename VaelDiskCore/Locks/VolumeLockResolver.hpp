#pragma once
// Which processes hold files open on a volume or path (through lsof), and asking them to let go.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VaelDiskCore/Models/VolumeLockProcess.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

namespace vael {

class VolumeLockResolver {
public:
    // `lsofPath` nullopt: found through the binary locator at each scan. `procFolder` is where
    // process executables are read (<procFolder>/<pid>/exe). `launcher` nullptr: the system runner.
    explicit VolumeLockResolver(std::optional<std::filesystem::path> lsofPath = std::nullopt,
                                std::filesystem::path procFolder = "/proc",
                                std::shared_ptr<VaelProcessLauncher> launcher = nullptr);

    // Parsed, de-duplicated and sorted holders; empty when anything fails. Never throws.
    std::vector<VolumeLockProcess> scanLocks(const std::string& path) const;

    // The argument list scanLocks gives lsof for a standardised existing path.
    static std::vector<std::string> lsofArguments(const std::string& standardizedPath, bool isDirectory,
                                                  bool isMountRoot);
    // "." and ".." resolved lexically, a trailing slash dropped.
    static std::string standardizePath(const std::string& path);

    // lsof's own processes (named lsof and ended by the time the table is read) are left out.
    static std::vector<VolumeLockProcess> parseLsofOutput(std::string_view output, const std::string& defaultPath,
                                                          const std::filesystem::path& procFolder = "/proc");

    // SIGKILL with force, SIGTERM otherwise; true when delivered. Refuses pid < 2 and this process.
    bool releaseProcess(std::int32_t pid, bool force) const;
    // As above, but only while the pid still names the process that was scanned (same executable
    // and command name), so a recycled pid is never signalled.
    bool releaseProcess(const VolumeLockProcess& holder, bool force) const;

    static std::string resolveExecutablePath(std::int32_t pid, const std::filesystem::path& procFolder = "/proc");

private:
    std::optional<std::filesystem::path> lsofPath_;
    std::filesystem::path procFolder_;
    std::shared_ptr<VaelProcessLauncher> launcher_;
};

}  // namespace vael
