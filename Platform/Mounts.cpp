#include "Platform/Mounts.hpp"

#include "Platform/KernelText.hpp"

#include <sys/statvfs.h>

#include <algorithm>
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

std::optional<std::string> fileSystemType(const std::filesystem::path& path, const std::filesystem::path& procRoot) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> type;
    std::size_t matched = 0;
    std::istringstream lines(readKernelText(procRoot / "self" / "mountinfo", 64 << 20).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // The mount point is the fifth field; the type follows the "-" that ends the optional fields.
        std::istringstream fields(line);
        std::string field, point;
        for (int i = 0; i < 5 && fields >> field; ++i) point = field;
        while (fields >> field && field != "-") {
        }
        if (!(fields >> field)) continue;
        const std::filesystem::path mount = unescapeKernelField(point);
        const bool above =
            std::mismatch(mount.begin(), mount.end(), resolved.begin(), resolved.end()).first == mount.end();
        const auto depth = std::size_t(std::distance(mount.begin(), mount.end()));
        // A later mount on the same point covers the earlier one.
        if (above && depth >= matched) {
            matched = depth;
            type = field;
        }
    }
    return type;
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return VolumeCapacity{bytes(info.f_blocks, info.f_frsize), bytes(info.f_bavail, info.f_frsize)};
}

}  // namespace vael::platform
