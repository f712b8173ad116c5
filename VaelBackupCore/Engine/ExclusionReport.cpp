/*
 * Turns the list of left-out items into totals and display text, and measures the folders among
 * them. The text methods only read `items` and share one way of showing a path. bytesBelow()
 * stands apart: it walks the disk with an explicit stack of folders instead of recursion, and
 * treats whatever it cannot open or examine as zero bytes.
 */
#include "VaelBackupCore/Engine/ExclusionReport.hpp"

#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace vael {
namespace {

std::string shownPath(const ExcludedItem& item) { return item.isDirectory ? item.relativePath + "/" : item.relativePath; }

}  // namespace

std::int64_t ExclusionReport::byteCount() const {
    // The typed zero makes the sum 64-bit; a plain 0 would have accumulate() carry it in an int.
    return std::accumulate(items.begin(), items.end(), std::int64_t{0},
                           [](std::int64_t sum, const ExcludedItem& item) { return sum + item.bytes; });
}

std::string ExclusionReport::totalsText() const {
    return fmt::format("{} item{}, {}", items.size(), items.size() == 1 ? "" : "s",
                       VaelByteFormatter::format(byteCount()));
}

std::string ExclusionReport::firstPaths(std::size_t shown) const {
    std::string text;
    const std::size_t count = std::min(shown, items.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += shownPath(items[i]);
    }
    // With 5 items and `shown` 2 this adds " … and 3 more"; when all items fit, nothing is added.
    if (items.size() > count) text += fmt::format(" … and {} more", items.size() - count);
    return text;
}

std::string ExclusionReport::describe(const ExcludedItem& item) {
    std::string text = shownPath(item) + "  ← " + item.rule;
    if (!item.origin.empty()) text += " (" + item.origin + ")";
    return text + " · " + VaelByteFormatter::format(item.bytes);
}

std::int64_t ExclusionReport::bytesBelow(const std::filesystem::path& folder, std::stop_token stop) {
    struct stat top {};
    // lstat() does not follow a link, so a `folder` that is itself a symbolic link counts 0.
    if (::lstat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return 0;
    std::int64_t total = 0;
    // One folder open at a time, so a deep tree costs no more descriptors than a flat one.
    std::vector<std::filesystem::path> pending{folder};
    // The stop request is tested between folders, and a stopped walk returns the partial sum
    // reached so far.
    while (!pending.empty() && !stop.stop_requested()) {
        const std::filesystem::path current = std::move(pending.back());
        pending.pop_back();
        // O_NOFOLLOW makes the open fail if the folder has been replaced by a link since it was
        // listed.
        const int fd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        // After a successful fdopendir() the stream owns `fd` and closedir() closes it; only on
        // failure must it be closed here.
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Adds the logical size, so a sparse file counts in full and a file with two hard
            // links below `folder` counts twice. Comparing `st_dev` with the top folder keeps the
            // walk out of mounted volumes.
            if (S_ISREG(st.st_mode)) total += st.st_size;
            else if (S_ISDIR(st.st_mode) && st.st_dev == top.st_dev) pending.push_back(current / entry->d_name);
        }
        ::closedir(dir);
    }
    return total;
}

}  // namespace vael
