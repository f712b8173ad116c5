// The file-system side of the mirror: walking a source under the plan's rules, listing a mirror
// folder, archiving into the safety net and pruning it.

#include "VaelBackupCore/Engine/IgnoreFiles.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneFolders.hpp"
#include "VaelBackupCore/Mirror/MirrorSafetyNet.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "Platform/FileIO.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

namespace vael {
namespace fs = std::filesystem;

namespace {

// Symbolic links, sockets, devices and entries that cannot be examined are all `other`, which the
// walks here neither enter nor treat as files.
enum class ItemType { directory, regular, other };

// Holds references into walkTree's loop, valid only while `visit` runs; a visitor must copy
// whatever it keeps.
struct WalkItem {
    const std::string& rel;
    const std::string& name;
    const fs::path& path;
    ItemType type;
};

// When `error` is not 0, `entries` may still hold the names read before the failure, so a caller
// has to check both.
struct Listing {
    std::vector<std::pair<std::string, ItemType>> entries;  // name, type; in directory order
    int error = 0;
};

// The type from the directory entry spares an lstat per item. Some file systems report DT_UNKNOWN,
// and only then is the item examined itself. A symbolic link falls to `other` by either route,
// whatever it points to, and so does an item that vanished in between.
ItemType typeOf(unsigned char dtype, const fs::path& path) {
    switch (dtype) {
        case DT_DIR: return ItemType::directory;
        case DT_REG: return ItemType::regular;
        case DT_UNKNOWN: {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) return ItemType::other;
            if (S_ISDIR(st.st_mode)) return ItemType::directory;
            return S_ISREG(st.st_mode) ? ItemType::regular : ItemType::other;
        }
        default: return ItemType::other;
    }
}

// The whole listing is read before anything below it is entered, so a walk holds one
// descriptor at a time however deep the tree. O_NOFOLLOW: a folder that was swapped for a
// link after it was seen is not entered.
Listing listFolder(const fs::path& folder, bool followLink) {
    Listing listing;
    // O_DIRECTORY makes the open fail if a file has taken the folder's place. With O_NOFOLLOW a
    // link as the last component fails too, and the caller sees that as a listing error.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        listing.error = errno;
        return listing;
    }
    // On success the stream owns `fd` and closedir closes it; on failure it is still ours, and
    // errno is saved before close can change it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        listing.error = errno;
        ::close(fd);
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared each round because the lstat in typeOf may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            listing.error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.entries.emplace_back(name, typeOf(entry->d_type, folder / name));
    }
    ::closedir(dir);
    return listing;
}

// Depth first, each folder before its contents. `visit` answers whether to enter a folder;
// `unreadable` hears of every folder below the root whose listing failed. False when the root
// itself cannot be listed (its error in `rootError`).
template <class Visit, class Unreadable>
bool walkTree(const fs::path& root, Visit&& visit, Unreadable&& unreadable, int* rootError = nullptr) {
    // Named struct because the walk calls itself. Each level keeps its listing in memory until its
    // subfolders are done, but no descriptor stays open.
    struct Walker {
        Visit& visit;
        Unreadable& unreadable;
        void walk(const fs::path& folder, const std::string& prefix, const Listing& listing) {
            for (const auto& [name, type] : listing.entries) {
                const std::string rel = prefix + name;
                const fs::path path = folder / name;
                // `visit` sees every entry, but its answer counts only for folders; a visitor may
                // return anything for a file.
                if (!visit(WalkItem{rel, name, path, type}) || type != ItemType::directory) continue;
                const Listing inner = listFolder(path, false);
                // The folder was already accepted by `visit` when `unreadable` hears of it, so a
                // visitor that records folders has it in its list too. Entries read before the
                // error are still walked.
                if (inner.error != 0) unreadable(rel, path, inner.error);
                walk(path, rel + "/", inner);
            }
        }
    };
    // Only the root may be reached through a link, so a caller that must not follow one checks the
    // root with lstat first, as treeSize does.
    const Listing top = listFolder(root, true);
    // An empty folder lists without error and counts as walked, which keeps "nothing there" apart
    // from "could not look".
    if (top.error != 0 && top.entries.empty()) {
        if (rootError) *rootError = top.error;
        return false;
    }
    Walker{visit, unreadable}.walk(root, "", top);
    return true;
}

// Empty for every lstat failure, not only for a missing item; a link is described itself, not its
// target.
std::optional<struct stat> lstatOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::string unreadableWarning(const fs::path& folder, int error) {
    return "Unreadable source folder: " + folder.string() + " (" + std::strerror(error) + ")";
}

// Regular file sizes below `item`; 0 for anything that is not a folder.
std::int64_t treeSize(const fs::path& item) {
    // walkTree would follow a link given as its root, so this check keeps a linked folder from
    // being measured.
    const auto st = lstatOf(item);
    if (!st || !S_ISDIR(st->st_mode)) return 0;
    std::int64_t total = 0;
    walkTree(
        item,
        [&](const WalkItem& w) {
            // Adds logical lengths, not blocks on disk: a copy-on-write clone counts in full
            // although it may share its storage. A file that vanished during the walk adds
            // nothing.
            if (w.type == ItemType::regular)
                if (const auto s = lstatOf(w.path)) total += std::int64_t(s->st_size);
            return true;
        },
        [](const std::string&, const fs::path&, int) {});
    return total;
}

void moveReplacing(const fs::path& item, const fs::path& target);

// A move that the folders refused is told by the folder that refuses it and what to do, not in
// the system call's words.
[[noreturn]] void throwMoveFailure(int error, const std::string& what, const fs::path& item, const fs::path& target) {
    // A rename needs write access to the folder it takes from and the one it puts into. The first
    // is tested, and when it is writable the target's parent is named instead.
    if (error == EACCES || error == EPERM) {
        const fs::path from = item.parent_path();
        const fs::path refusing = ::access(from.c_str(), W_OK) != 0 ? from : target.parent_path();
        throw BackupError::destinationPermissionDenied(refusing.string());
    }
    throw platform::systemError(error, what);
}

// Moves the contents of folder `from` into the existing folder `into`, then removes `from`.
void mergeFolder(const fs::path& from, const fs::path& into) {
    // Calls moveReplacing for each entry, which comes back here when two subfolders meet. On equal
    // names the incoming file replaces the one in `into`. A partial listing stops the merge before
    // anything has moved.
    const Listing listing = listFolder(from, false);
    if (listing.error != 0) throw platform::systemError(listing.error, "list " + from.string());
    for (const auto& [name, type] : listing.entries) moveReplacing(from / name, into / name);
    // rmdir removes only an empty folder, so something added to `from` after the listing makes
    // this fail instead of being deleted.
    if (::rmdir(from.c_str()) != 0) throwMoveFailure(errno, "remove " + from.string(), from, into);
}

// Relies on rename, which works only within one file system; a move across two ends in a system
// error, with no fallback to copying.
void moveReplacing(const fs::path& item, const fs::path& target) {
    if (const auto existing = lstatOf(target)) {
        const auto moving = lstatOf(item);
        // Two folders meet when a folder is archived after files from inside it were archived
        // as stale: merging keeps both.
        if (moving && S_ISDIR(moving->st_mode) && S_ISDIR(existing->st_mode)) return mergeFolder(item, target);
        // rename cannot put a folder over a file or a file over a folder, so the old item goes
        // first. An error here is dropped because a leftover that blocks the move makes the rename
        // below fail.
        std::error_code ignored;
        fs::remove_all(target, ignored);
    }
    if (::rename(item.c_str(), target.c_str()) != 0)
        throwMoveFailure(errno, "move " + item.string() + " to " + target.string(), item, target);
}

}  // namespace

namespace MirrorCloneFolders {

// Neither creates nor checks `base` itself. For "a/b" it handles base/a, then base/a/b, so each
// parent is known to be a real folder before anything is made inside it.
void ensureFolderChain(const fs::path& base, const fs::path& relative, const ConflictHandler& onConflict,
                       std::set<std::string>* known, const FolderMode& modeOf) {
    fs::path current = base;
    fs::path soFar;
    for (const auto& component : relative) {
        // Appending an empty path leaves a trailing separator, which iterates as an empty
        // component; archiveItem produces one for a name without a parent.
        if (component.empty() || component == ".") continue;
        if (component == "..") throw BackupError::ioFailed("Path leaves the mirror: " + relative.string());
        current /= component;
        soFar /= component;
        // Keys are relative to `base`, so one set must serve a single base. A folder found here is
        // not looked at again, nor are its bits.
        if (known && known->contains(soFar.string())) continue;
        auto st = lstatOf(current);
        if (st && !S_ISDIR(st->st_mode)) {
            // The handler's word is not taken for it: a second lstat must find nothing there. `st`
            // is then empty, which sends the component on to mkdir like any missing one.
            onConflict(soFar, current);
            st = lstatOf(current);
            if (st) throw BackupError::ioFailed("Not a folder: " + current.string());
        }
        const std::optional<unsigned> mode = modeOf ? modeOf(soFar) : std::nullopt;
        // With a mode to apply, the folder starts at 0700 so that nobody else can look in before
        // chmod; otherwise the umask trims 0777 as usual.
        if (!st && ::mkdir(current.c_str(), mode ? 0700 : 0777) != 0) {
            // Saved before lstat can overwrite it. EEXIST is accepted if a real folder is there
            // now, since another process may have made it after the first look.
            const int error = errno;
            const auto raced = lstatOf(current);
            if (error != EEXIST || !raced || !S_ISDIR(raced->st_mode))
                throw platform::systemError(error, "create folder " + current.string());
        }
        // chmod, not mkdir's mode: the umask must not decide who may look inside.
        if (mode && (!st || (st->st_mode & 07777) != *mode)) ::chmod(current.c_str(), mode_t(*mode));
        if (known) known->insert(soFar.string());
    }
}

}  // namespace MirrorCloneFolders

namespace MirrorCloneEngine {

// The visitor fills `tree` while walkTree drives it. Files and folders are keyed by their path
// below the root with "/" between components, the same form the mirror listings use, so both sides
// compare directly.
MirrorSourceTree collectSourceTree(const fs::path& root, const BackupExclusionMatcher& matcher,
                                   bool respectTimeMachineExclusions, bool respectIgnoreFiles, bool respectGitIgnore) {
    MirrorSourceTree tree;
    const bool readIgnoreFiles = respectIgnoreFiles || respectGitIgnore;
    std::vector<std::string> ignorePatterns;
    std::optional<BackupExclusionMatcher> ignoreMatcher;
    if (readIgnoreFiles) {
        // The root is never passed to `visit`, so its own ignore files are loaded before the walk.
        ignorePatterns = MacOSMetadataHelper::loadIgnorePatterns(root, "", respectIgnoreFiles, respectGitIgnore);
        if (!ignorePatterns.empty()) ignoreMatcher.emplace(ignorePatterns);
    }

    // Returns false so that `return exclude(...)` both records the item and keeps the walk out of
    // it. An excluded folder is measured separately because its contents are never visited.
    const auto exclude = [&](const WalkItem& item, std::string rule, std::string origin) {
        ExcludedItem& excluded = tree.excluded.emplace_back();
        excluded.relativePath = item.rel;
        excluded.rule = std::move(rule);
        excluded.origin = std::move(origin);
        excluded.isDirectory = item.type == ItemType::directory;
        if (excluded.isDirectory) {
            excluded.bytes = ExclusionReport::bytesBelow(item.path);
        } else if (item.type == ItemType::regular) {
            struct stat st {};
            if (::lstat(item.path.c_str(), &st) == 0) excluded.bytes = st.st_size;
        }
        return false;
    };
    const auto visit = [&](const WalkItem& item) {
        const bool isDirectory = item.type == ItemType::directory;
        // The first of the three checks to match names the reason in the report: the tag, then the
        // plan's rules, then the ignore files.
        if (respectTimeMachineExclusions && MacOSMetadataHelper::hasTimeMachineExcludeTag(item.path))
            return exclude(item, "exclusion attribute", "the item's own tag");
        if (const ExclusionRule* rule = matcher.matchingRule(item.rel, item.name, isDirectory))
            return exclude(item, rule->pattern, rule->origin);
        if (const ExclusionRule* rule = ignoreMatcher ? ignoreMatcher->matchingRule(item.rel, item.name, isDirectory) : nullptr)
            return exclude(item, rule->pattern, "ignore file");
        if (item.type == ItemType::regular) {
            tree.files.insert_or_assign(item.rel, item.path);
            return false;
        }
        if (item.type != ItemType::directory) return false;
        if (readIgnoreFiles) {
            // Loaded before the folder is entered so the patterns already apply to its contents.
            // The list only grows during the walk: patterns stay in the matcher after their folder
            // is left, and the loader gets the folder's relative path along with it.
            auto more = MacOSMetadataHelper::loadIgnorePatterns(item.path, item.rel, respectIgnoreFiles, respectGitIgnore);
            if (!more.empty()) {
                ignorePatterns.insert(ignorePatterns.end(), more.begin(), more.end());
                ignoreMatcher.emplace(ignorePatterns);
            }
        }
        tree.directories.push_back(item.rel);
        return true;
    };
    const auto unreadable = [&](const std::string& rel, const fs::path& path, int error) {
        tree.unreadableDirectories.push_back(rel);
        tree.warnings.push_back(unreadableWarning(path, error));
    };
    int rootError = 0;
    tree.rootEnumerated = walkTree(root, visit, unreadable, &rootError);
    if (!tree.rootEnumerated) tree.warnings.push_back(unreadableWarning(root, rootError));
    return tree;
}

// An unknown folder gives no records at all, so files whose source could not be read do not show
// up as mirrored files lacking a source.
std::vector<BackupFileRecord> collectMirrorRecords(const fs::path& mirrorFolder,
                                                   const std::set<std::string>& unknownDirectories, const Clock& clock) {
    std::vector<BackupFileRecord> records;
    walkTree(
        mirrorFolder,
        [&](const WalkItem& item) {
            if (item.type == ItemType::directory) return !unknownDirectories.contains(item.rel);
            if (item.type == ItemType::regular) {
                BackupFileRecord record;
                record.relativePath = item.rel;
                record.kind = BackupEntryKind::file;
                record.modifiedAt = clock.now();
                record.posixPermissions = 0644;
                records.push_back(std::move(record));
            }
            return false;
        },
        [](const std::string&, const fs::path&, int) {});
    return records;
}

// With "a/b.txt" in `currentSources` and both "a/b.txt" and "a/c.txt" in the mirror, only
// "a/c.txt" is returned. Links and special files are passed over, and so are folders that have
// become empty.
std::vector<MirrorStaleFile> collectStaleMirrorFiles(const fs::path& mirrorFolder,
                                                     const std::map<std::string, fs::path>& currentSources,
                                                     const std::set<std::string>& unknownDirectories) {
    std::vector<MirrorStaleFile> stale;
    walkTree(
        mirrorFolder,
        [&](const WalkItem& item) {
            if (item.type == ItemType::directory) return !unknownDirectories.contains(item.rel);
            if (item.type == ItemType::regular && !currentSources.contains(item.rel))
                stale.push_back({item.rel, item.path});
            return false;
        },
        [](const std::string&, const fs::path&, int) {});
    return stale;
}

// With runFolder D/_VaelSafetyNet/R and name "Docs/a/b.txt", the base is D, the chain is
// _VaelSafetyNet/R/Docs/a and the item lands in that folder as b.txt. Starting from D puts the
// safety net folder itself under the link check. runFolder must not end in a slash, or the parent
// steps would stop one level short.
void archiveItem(const fs::path& runFolder, const std::string& name, const fs::path& item) {
    const fs::path target = runFolder / name;
    // The safety net is the run's own: a link or file in its way is refused, never followed.
    const fs::path destination = runFolder.parent_path().parent_path();
    const fs::path chain = runFolder.parent_path().filename() / runFolder.filename() / fs::path(name).parent_path();
    // A folder of the safety net is as closed as the mirror folder it stands for (root name /
    // path), whose bits are the source folder's.
    const auto mirrorFolderMode = [&](const fs::path& relative) -> std::optional<unsigned> {
        auto component = relative.begin();
        // Drops the safety net and run folder names: _VaelSafetyNet/R/Docs/a takes its bits from
        // D/Docs/a. The two upper folders have no counterpart in the mirror and keep the default,
        // as does a folder the mirror no longer holds.
        for (int skipped = 0; skipped < 2 && component != relative.end(); ++skipped) ++component;
        if (component == relative.end()) return std::nullopt;
        fs::path inMirror;
        for (; component != relative.end(); ++component) inMirror /= *component;
        const auto st = lstatOf(destination / inMirror);
        if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
        return unsigned(st->st_mode & 07777);
    };
    MirrorCloneFolders::ensureFolderChain(
        destination, chain,
        [](const fs::path&, const fs::path& in) {
            throw BackupError::ioFailed("Not a folder in the safety net: " + in.string());
        },
        nullptr, mirrorFolderMode);
    moveReplacing(item, target);
}

std::int64_t pruneSafetyNetIfNeeded(const fs::path& root, std::int64_t maxGB,
                                    const std::optional<std::string>& currentRunFolder) {
    constexpr std::int64_t gibibyte = 1'073'741'824;
    if (maxGB <= 0 || maxGB > std::numeric_limits<std::int64_t>::max() / gibibyte) return 0;
    const auto rootStat = lstatOf(root);
    if (!rootStat || !S_ISDIR(rootStat->st_mode)) return 0;
    const Listing listing = listFolder(root, false);
    // An incomplete listing could lack the newest run and make an older one look like the last, so
    // nothing is removed.
    if (listing.error != 0) return 0;

    std::vector<std::string> children;
    for (const auto& entry : listing.entries)
        if (!entry.first.starts_with(".")) children.push_back(entry.first);
    std::sort(children.begin(), children.end());
    if (children.size() < 2) return 0;

    const std::int64_t cap = maxGB * gibibyte;
    std::vector<std::int64_t> sizes;
    std::int64_t total = 0;
    for (const auto& child : children) {
        sizes.push_back(treeSize(root / child));
        total += sizes.back();
    }
    std::int64_t removed = 0;
    // With runs of 5, 4 and 3 GiB and a cap of 8, the total of 12 loses the oldest and stops at 7.
    // The second condition ends the loop before the last name, even if that run alone is above the
    // cap.
    for (std::size_t i = 0; total > cap && children.size() - i >= 2; ++i) {
        // Sorted oldest first: from the current run's folder on, every one is as new or newer
        // (a folder dated ahead of the clock included) and holds what this run just archived.
        if (currentRunFolder && children[i] >= *currentRunFolder) break;
        const fs::path child = root / children[i];
        std::error_code error;
        fs::remove_all(child, error);
        if (!error) {
            total -= sizes[i];
            ++removed;
        } else {
            // Measures again what is left: a 5 GiB run with 2 GiB still there takes 3 off the
            // total, and the loop goes on to the next run if that is not enough.
            total -= sizes[i] - treeSize(child);
        }
    }
    return removed;
}

std::int64_t expireSafetyNetRuns(const fs::path& root, std::int64_t keepDays, std::int64_t keepRuns,
                                 Clock::WallTime now, const std::optional<std::string>& currentRunFolder) {
    if (keepDays <= 0 && keepRuns <= 0) return 0;
    const auto rootStat = lstatOf(root);
    if (!rootStat || !S_ISDIR(rootStat->st_mode)) return 0;
    const Listing listing = listFolder(root, false);
    if (listing.error != 0) return 0;

    std::vector<std::pair<std::string, Clock::WallTime>> runs;  // newest first
    for (const auto& [name, type] : listing.entries)
        if (type == ItemType::directory && !name.starts_with("."))
            if (const auto began = MirrorSafetyNet::runDate(name)) runs.emplace_back(name, *began);
    // Names begin with the UTC date and time, so descending name order is newest first and the
    // index below is the number of newer runs.
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    // A day count too large for the clock keeps everything by age.
    constexpr std::int64_t daySeconds = 86'400;
    const bool byAge = keepDays > 0 && keepDays < std::numeric_limits<std::int64_t>::max() / daySeconds / 2;
    // The minimum time makes every run pass the age test, which leaves only the count rule at
    // work.
    const Clock::WallTime oldestKept = byAge ? now - std::chrono::seconds(keepDays * daySeconds) : Clock::WallTime::min();
    std::int64_t removed = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& [name, began] = runs[i];
        // Skips instead of stopping, since the newest come first here. The index still advances,
        // so with keepRuns 2 and the current run at index 0, one older run stays and index 2
        // onward goes.
        if (currentRunFolder && name >= *currentRunFolder) continue;
        const bool beyondCount = keepRuns > 0 && std::int64_t(i) >= keepRuns;
        // Either rule alone is enough to remove a run. One begun exactly at the limit is kept.
        if (!beyondCount && began >= oldestKept) continue;
        std::error_code error;
        fs::remove_all(root / name, error);
        if (!error) ++removed;
    }
    return removed;
}

}  // namespace MirrorCloneEngine
}  // namespace vael
