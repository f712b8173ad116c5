/*
 * Watches folder trees with inotify, which covers one folder per watch, by giving every reachable
 * folder its own. folders_ maps each watch descriptor to the folder's current path; addTree and
 * removeTree keep it in step as folders appear and move, and readAvailable uses it to turn events
 * into full paths. Folders that get no watch for want of room are counted along the way and
 * reported as a single warning at the end of a call.
 */
#include "Platform/FileEvents/InotifyEventSource.hpp"

#include <fmt/format.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vael::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t changeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF;
// Watches apply to folders only, never through a link, and stop reporting unlinked items that
// are still open.
constexpr std::uint32_t watchFlags = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The "/" check keeps siblings apart: "/a/b" is below "/a", "/ab" is not.
bool isBelowOrAt(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

InotifyEventSource::InotifyEventSource(std::optional<std::size_t> watchLimit)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), initError_(fd_ < 0 ? errno : 0), watchLimit_(watchLimit) {}

InotifyEventSource::~InotifyEventSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> InotifyEventSource::watch(const std::vector<std::string>& roots, FolderFilter skipFolder) {
    unwatchAll();
    std::vector<std::string> warnings;
    if (fd_ < 0) {
        if (!roots.empty()) warnings.push_back(fmt::format("File-system events unavailable: {}", std::strerror(initError_)));
        return warnings;
    }
    // Kept after the walk because readAvailable goes over the same roots and filter again when
    // events were lost.
    roots_ = roots;
    skipFolder_ = std::move(skipFolder);
    FileEventBatch ignored;
    for (const auto& root : roots_) addTree(root, false, ignored);
    // One warning for all roots together, instead of one for each folder.
    flushLimitWarning(warnings);
    return warnings;
}

void InotifyEventSource::unwatchAll() {
    // Without a descriptor this loop has nothing to do, as watch() returns before adding folders.
    // The watches must go before the queue is drained, or new events could still arrive behind the
    // drain.
    for (const auto& [wd, folder] : folders_) ::inotify_rm_watch(fd_, wd);
    folders_.clear();
    roots_.clear();
    unwatchedFolders_ = 0;
    firstUnwatchedFolder_.clear();
    if (fd_ < 0) return;
    // Whatever the old watches queued (their removal notices included) belongs to the old set.
    std::array<char, 65536> buffer;
    while (::read(fd_, buffer.data(), buffer.size()) > 0) {
    }
}

// True when the folder has a watch afterwards; addTree goes no deeper when it is false.
bool InotifyEventSource::addWatch(const std::string& folder) {
    // With a limit of 2 and two folders watched, a third is noted as unwatched, while either of
    // the two may be added again.
    if (watchLimit_ && folders_.size() >= *watchLimit_) {
        // As the kernel does, a folder that already has its watch keeps it.
        const bool watched = std::any_of(folders_.begin(), folders_.end(),
                                         [&](const auto& entry) { return entry.second == folder; });
        if (!watched) noteUnwatched(folder);
        return watched;
    }
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), changeMask | watchFlags);
    if (wd < 0) {
        // ENOSPC means the user's watch limit is reached, the one failure the owner is warned
        // about.
        if (errno == ENOSPC) noteUnwatched(folder);
        return false;  // gone meanwhile, not a folder, or not readable: nothing to watch
    }
    // A folder moved within a tree keeps its watch descriptor; it is known by its new path now.
    folders_[wd] = folder;
    return true;
}

// Walks with a stack of its own, not by recursion. With `report` set, the items found go into the
// batch, since they may have been created before the watch and so have raised no event.
void InotifyEventSource::addTree(const std::string& folder, bool report, FileEventBatch& batch) {
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        // A root is watched even if the filter would skip it. A folder that turned up later is
        // passed with `report` set and does go through the filter.
        const bool isRoot = current == folder && !report;
        if (!isRoot && skipFolder_ && skipFolder_(current)) continue;
        // The watch is set before the folder is listed: an item created meanwhile shows up in the
        // listing, as an event, or as both, but is not missed. Repeated paths are allowed in a
        // batch.
        if (!addWatch(current)) continue;
        std::error_code ec;
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
            std::string path = it->path().string();
            if (report) batch.changedPaths.push_back(path);
            std::error_code typeError;
            // symlink_status does not follow links, so a link to a folder is not walked into.
            if (it->symlink_status(typeError).type() == fs::file_type::directory) pending.push_back(std::move(path));
        }
    }
}

// Used when a folder is moved away. Its watches would stay with it and go on reporting under the
// old path; if it lands inside a watched tree, the IN_MOVED_TO event adds it afresh.
void InotifyEventSource::removeTree(const std::string& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (isBelowOrAt(it->second, folder)) {
            ::inotify_rm_watch(fd_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

// Keeps a count and the first path, which is all the warning needs.
void InotifyEventSource::noteUnwatched(const std::string& folder) {
    if (unwatchedFolders_++ == 0) firstUnwatchedFolder_ = folder;
}

void InotifyEventSource::flushLimitWarning(std::vector<std::string>& warnings) {
    if (unwatchedFolders_ == 0) return;
    warnings.push_back(fmt::format(
        "Out of file-system watches: {} folder(s), first {}, and everything below them are not watched for "
        "changes (raise fs.inotify.max_user_watches to watch them)",
        unwatchedFolders_, firstUnwatchedFolder_));
    unwatchedFolders_ = 0;
    firstUnwatchedFolder_.clear();
}

FileEventBatch InotifyEventSource::readAvailable() {
    FileEventBatch batch;
    if (fd_ < 0) return batch;
    // The buffer is read through inotify_event pointers, so it must be aligned as one.
    alignas(inotify_event) std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // Events vary in length: a 16-byte header followed by `len` bytes of name. With len 16
            // the next event starts 32 bytes on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

            // Checked before the lookup, because an overflow event belongs to no watch and would
            // be dropped there.
            if (event->mask & IN_Q_OVERFLOW) {
                batch.overflowed = true;
                continue;
            }
            const auto folder = folders_.find(event->wd);
            // Events still queued for a watch that removeTree has dropped end here.
            if (folder == folders_.end()) continue;
            // The kernel has ended this watch, for instance because the folder was deleted, so its
            // descriptor must no longer map to a path.
            if (event->mask & IN_IGNORED) {
                folders_.erase(folder);
                continue;
            }
            std::string path = folder->second;
            // The name is padded with NULs up to `len`, hence strnlen. An event without a name
            // concerns the watched folder itself.
            if (event->len > 0) path += "/" + std::string(event->name, ::strnlen(event->name, event->len));

            if (event->mask & IN_ISDIR) {
                if (event->mask & IN_MOVED_FROM) removeTree(path);
                // Folders may be nested before the first watch is set: if a/b is made at once,
                // only "a" raises an event, and walking it finds "b". The paths inside therefore
                // come before the folder's own.
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) addTree(path, true, batch);
            }
            batch.changedPaths.push_back(std::move(path));
        }
    }
    // Lost events may include new folders; watching every tree again picks them up.
    if (batch.overflowed)
        for (const auto& root : roots_) addTree(root, false, batch);
    // Takes in folders that found no room during this read, whether new ones or those met while
    // rewalking the roots.
    flushLimitWarning(batch.warnings);
    return batch;
}

}  // namespace vael::platform
