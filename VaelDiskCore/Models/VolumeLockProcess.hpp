#pragma once
// One open file of one process, as the volume-lock resolver finds it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vael {

// One open file of one process on a scanned path.
struct VolumeLockProcess {
    std::int32_t pid = 0;
    std::string processName;
    std::string executablePath;
    std::string fileDescriptor;
    std::string lockedPath;
    std::string user;

    std::string id() const;  // "812-cwd-/media/backup"
    // Never offer to signal such a process: the first two processes, this one, kernel threads,
    // and what the user's session stands on (display server, compositor, service manager,
    // message bus). lsof's names may be cut to 9 characters; a cut name counts.
    bool isProtectedSystemProcess() const { return isProtectedSystemProcess("/proc"); }
    // The same, with kernel threads told by <procFolder>/<pid>/stat.
    bool isProtectedSystemProcess(const std::filesystem::path& procFolder) const;
    bool isSpotlightOrPreviewDaemon() const;

    std::string encode() const;
    static VolumeLockProcess decode(std::string_view json);  // every key required

    bool operator==(const VolumeLockProcess&) const = default;
};

}  // namespace vael
