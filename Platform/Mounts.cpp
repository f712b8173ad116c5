#include "Platform/Mounts.hpp"

#include "Platform/KernelText.hpp"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

namespace vael::platform {
namespace {

namespace fs = std::filesystem;

bool isAtOrBelow(const fs::path& item, const fs::path& above) {
    return std::mismatch(above.begin(), above.end(), item.begin(), item.end()).first == above.end();
}

std::size_t depthOf(const fs::path& path) { return std::size_t(std::distance(path.begin(), path.end())); }

std::int64_t bytes(std::uint64_t blocks, std::uint64_t blockSize) {
    constexpr auto max = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (blockSize != 0 && blocks > max / blockSize) return std::int64_t(max);
    return std::int64_t(blocks * blockSize);
}

}  // namespace

std::vector<MountEntry> mountEntries(const std::filesystem::path& procRoot) {
    std::vector<MountEntry> entries;
    // A mount table can be long: one line for each mount of every container on the host.
    std::istringstream lines(readKernelText(procRoot / "self" / "mountinfo", 64 << 20).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // Mount id, parent id, major:minor, root, then the mount point.
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        MountEntry entry{unescapeKernelField(point)};
        if (std::sscanf(device.c_str(), "%u:%u", &entry.major, &entry.minor) != 2) entry.major = entry.minor = 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::filesystem::path> mountPoints(const std::filesystem::path& procRoot) {
    std::vector<std::filesystem::path> points;
    for (auto& entry : mountEntries(procRoot)) points.push_back(std::move(entry.mountPoint));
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
        const auto depth = depthOf(mount);
        // A later mount on the same point covers the earlier one.
        if (isAtOrBelow(resolved, mount) && depth >= matched) {
            matched = depth;
            type = field;
        }
    }
    return type;
}

namespace {

// A device folder of /sys/class/block or a "slaves" link: its loop backing file, else those of
// the devices it is built on, a few levels down at most.
void collectBackingFiles(const std::filesystem::path& device, int depth, std::vector<std::filesystem::path>& files) {
    std::string backing = readKernelValue(device / "loop" / "backing_file");
    // A removed or replaced image keeps its old name with this mark.
    constexpr std::string_view deletedMark = " (deleted)";
    if (backing.ends_with(deletedMark)) backing.resize(backing.size() - deletedMark.size());
    if (!backing.empty()) {
        files.emplace_back(backing);
        return;
    }
    if (depth >= 4) return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(device / "slaves", error), end; !error && it != end;
         it.increment(error))
        collectBackingFiles(it->path(), depth + 1, files);
}

}  // namespace

std::vector<std::filesystem::path> blockDeviceBackingFiles(unsigned major, unsigned minor,
                                                           const std::filesystem::path& sysRoot) {
    std::vector<std::filesystem::path> files;
    if (major == 0) return files;  // no block device: tmpfs, proc and the like
    collectBackingFiles(sysRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), 0, files);
    return files;
}

namespace {

std::string processUserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name;
}

// The mount points `fstab` names, swap and the root left out.
std::vector<fs::path> fstabMountPoints(const fs::path& fstab) {
    std::vector<fs::path> points;
    std::istringstream lines(readKernelText(fstab).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, point;
        if (!(fields >> device >> point) || device.starts_with('#')) continue;
        fs::path mount = fs::path(unescapeKernelField(point)).lexically_normal();
        if (mount.is_absolute() && mount != "/") points.push_back(std::move(mount));
    }
    return points;
}

// The folder a drive holding `path` is mounted on in the places desktops and users mount drives:
// /media/<user>/<label> (or /media/<label>), /run/media/<user>/<label> and /mnt/<name>.
std::optional<fs::path> usualDrivePlace(const fs::path& path, const std::string& userName) {
    const std::vector<fs::path> parts(path.begin(), path.end());  // "/", then the names
    const auto place = [&](std::size_t names) -> std::optional<fs::path> {
        if (parts.size() < names + 1) return std::nullopt;
        fs::path folder = "/";
        for (std::size_t i = 1; i <= names; ++i) folder /= parts[i];
        return folder;
    };
    if (parts.size() < 3) return std::nullopt;
    if (parts[1] == "media") return place(!userName.empty() && parts[2] == userName ? 3 : 2);
    if (parts[1] == "mnt") return place(2);
    if (parts[1] == "run" && parts[2] == "media") return place(4);
    return std::nullopt;
}

}  // namespace

DriveOfPath driveOfPath(const fs::path& path, const fs::path& procRoot, const fs::path& fstab,
                        const std::string& userName) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    fs::path lying = "/";
    for (auto& mount : mountPoints(procRoot))
        if (isAtOrBelow(normal, mount) && depthOf(mount) >= depthOf(lying)) lying = std::move(mount);

    std::optional<fs::path> place = usualDrivePlace(normal, userName.empty() ? processUserName() : userName);
    for (auto& point : fstabMountPoints(fstab))
        if (isAtOrBelow(normal, point) && (!place || depthOf(point) > depthOf(*place))) place = std::move(point);
    if (!place) return {lying, true};
    return {*place, isAtOrBelow(lying, *place)};
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return VolumeCapacity{bytes(info.f_blocks, info.f_frsize), bytes(info.f_bavail, info.f_frsize)};
}

}  // namespace vael::platform
