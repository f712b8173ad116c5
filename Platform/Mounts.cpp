#include "Platform/Mounts.hpp"

#include "Platform/KernelText.hpp"

#include <sys/statvfs.h>

#include <limits>
#include <sstream>
#include <string>

namespace vael::platform {
namespace {

std::int64_t bytes(std::uint64_t blocks, std::uint64_t blockSize) {
    constexpr auto max = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (blockSize != 0 && blocks > max / blockSize) return std::int64_t(max);
    return std::int64_t(blocks * blockSize);
}

}  // namespace

std::vector<std::filesystem::path> mountPoints(const std::filesystem::path& procRoot) {
    std::vector<std::filesystem::path> points;
    // A mount table can be long: one line for each mount of every container on the host.
    std::istringstream lines(readKernelText(procRoot / "self" / "mountinfo", 64 << 20).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // Mount id, parent id, major:minor, root, then the mount point.
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
            if (i == 4) points.emplace_back(unescapeKernelField(field));
        }
    }
    return points;
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return VolumeCapacity{bytes(info.f_blocks, info.f_frsize), bytes(info.f_bavail, info.f_frsize)};
}

}  // namespace vael::platform
