/*
 * Makes read-only btrfs snapshots of the subvolume that contains a given folder, and lists them
 * again. Creating and listing both start by asking a finder for the subvolume root and then work
 * in one folder directly below it. Creation hands the work to an injected tool runner, while
 * listing reads the directory itself. A snapshot's age is known from its name alone, so the name
 * format and the sort in the listing depend on each other.
 */
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vael::platform::BtrfsSnapshots {
namespace {

namespace fs = std::filesystem;

// Every btrfs subvolume's root directory has this inode number.
constexpr ino_t subvolumeRootInode = 256;

// A path that statfs cannot examine counts as not being on btrfs.
bool onBtrfs(const fs::path& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && static_cast<unsigned long>(info.f_type) == BTRFS_SUPER_MAGIC;
}

}  // namespace

// Resolves links first, then climbs from the folder towards "/" until a directory has the
// subvolume root inode. The path must exist, because canonical reports an error otherwise.
std::optional<fs::path> subvolumeRootOf(const fs::path& path) {
    std::error_code ec;
    fs::path current = fs::canonical(path, ec);
    // The inode test below means something on btrfs alone; elsewhere an ordinary directory may
    // have number 256. The file system is therefore checked before the climb.
    if (ec || !onBtrfs(current)) return std::nullopt;
    if (!fs::is_directory(current, ec)) current = current.parent_path();
    for (;;) {
        struct stat info {};
        if (::stat(current.c_str(), &info) != 0) return std::nullopt;
        if (info.st_ino == subvolumeRootInode) return current;
        // The parent of "/" is "/" itself, which is how the climb ends without a match.
        const fs::path parent = current.parent_path();
        if (parent == current) return std::nullopt;
        current = parent;
    }
}

std::string snapshotName(std::chrono::system_clock::time_point time) {
    // Flooring drops the fraction, which %S would otherwise print. Two calls within the same
    // second give the same name.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    return fmt::format("{}{:%Y-%m-%d-%H%M%S}", nameMarker, seconds);
}

fs::path snapshotPath(const fs::path& subvolume, std::string_view name) { return subvolume / folderName / name; }

SnapshotAttempt createIn(const fs::path& subvolume, std::string_view name, const ToolRunner& run) {
    const fs::path folder = subvolume / folderName;
    // EEXIST is the usual case once a first snapshot has been made. The mode applies to a newly
    // made folder; an existing one keeps its own.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {std::nullopt, "cannot create " + folder.string() + ": " + std::generic_category().message(errno)};
    const fs::path target = folder / name;
    const auto output = run({"subvolume", "snapshot", "-r", subvolume.string(), target.string()});
    if (!output) return {std::nullopt, fmt::format("the btrfs tool ({}) is missing or cannot start", toolPath)};
    if (output->exitCode != 0) {
        // Trailing newlines and spaces are cut first, so a message made of nothing else falls back
        // to the exit status.
        std::string message = output->standardError;
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        if (message.empty()) message = fmt::format("the btrfs tool exited with status {}", output->exitCode);
        return {std::nullopt, message};
    }
    return {target, {}};
}

std::optional<std::string> create(const fs::path& source, std::chrono::system_clock::time_point now,
                                  const ToolRunner& run, const SubvolumeFinder& findSubvolume) {
    const auto subvolume = findSubvolume(source);
    if (!subvolume) return std::nullopt;
    const std::string name = snapshotName(now);
    // The failure text is dropped here; a caller that wants to show it uses createIn.
    if (!createIn(*subvolume, name, run).snapshot) return std::nullopt;
    return name;
}

std::vector<std::string> list(const fs::path& source, const SubvolumeFinder& findSubvolume) {
    const auto subvolume = findSubvolume(source);
    if (!subvolume) return {};
    std::vector<std::string> names;
    std::error_code ec;
    // A missing snapshot folder sets ec at once and gives an empty list. An error part way through
    // ends the loop but keeps the names found so far.
    for (fs::directory_iterator it(*subvolume / folderName, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        if (!name.starts_with(nameMarker) || name.size() == nameMarker.size()) continue;
        // lstat does not follow links, so a link to a directory is not listed as a snapshot.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        names.push_back(name);
    }
    // The names end in their creation time, so name order is age order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vael::platform::BtrfsSnapshots
