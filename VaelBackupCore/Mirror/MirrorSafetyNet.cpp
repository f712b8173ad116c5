/*
 * Reads back what mirror runs set aside and copies chosen files to their source or into another
 * folder. `list` turns each run folder into a record of its regular files; `restore` takes ids
 * built from those records, or asks `list` for them when none are given. An id passes through
 * `splitID`, then `archivedFile`, which finds the kept file, then `ensureFolderChain` for the
 * target's folders, and last `copyBack`, which applies the conflict policy. Names inside the
 * safety net are examined with `lstat`, so a link shows up as a link and not as what it points to.
 */
#include "VaelBackupCore/Mirror/MirrorSafetyNet.hpp"

#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneFolders.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits.h>

namespace vael::MirrorSafetyNet {
namespace {

namespace fs = std::filesystem;

// Any failure of lstat, not just a missing name, comes back as nullopt, so callers treat an entry
// they cannot examine as absent.
std::optional<struct stat> lstatOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow check: callers pass at most four characters, already checked by `isDigits`.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

Clock::WallTime wallTime(const timespec& t) {
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                                 std::chrono::nanoseconds(t.tv_nsec)));
}

// Every regular file below `folder`, never entering a link, with paths relative to it.
void collectFiles(const fs::path& folder, const std::string& rootName, MirrorSafetyNetRun& run) {
    std::error_code error;
    // Without the follow_directory_symlink option the walk does not descend into linked folders. A
    // folder that cannot be opened adds nothing to the run.
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
        // A failed step ends this walk without an exception; the files gathered so far stay in the
        // run.
        if (error) break;
        const auto st = lstatOf(it->path());
        if (!st || !S_ISREG(st->st_mode)) continue;
        MirrorSafetyNetFile file{.rootName = rootName,
                                 .relativePath = it->path().lexically_relative(folder).string(),
                                 .sizeBytes = std::int64_t(st->st_size),
                                 .modifiedAt = wallTime(st->st_mtim)};
        run.totalBytes += file.sizeBytes;
        run.files.push_back(std::move(file));
    }
}

fs::path safetyNetRoot(const fs::path& destinationRoot) {
    return destinationRoot / std::string(MirrorCloneEngine::safetyNetFolderName);
}

// A name handed back from a listing: "<root name>/<relative path>", plain pieces only.
std::pair<std::string, std::string> splitID(const std::string& id) {
    // "Docs/a/b.txt" becomes {"Docs", "a/b.txt"}. "Docs" alone has too few pieces, and "/a",
    // "Docs//b" and "Docs/" each hold an empty piece, so all of these are refused, as is
    // "Docs/../b".
    std::vector<std::string_view> pieces;
    std::string_view rest = id;
    while (true) {
        const auto slash = rest.find('/');
        pieces.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const bool plain = pieces.size() >= 2 && std::none_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
                           return piece.empty() || piece == "." || piece == ".." ||
                                  piece.find('\0') != std::string_view::npos;
                       });
    if (!plain) throw BackupError::unsafeRestorePath(id);
    return {std::string(pieces.front()), id.substr(pieces.front().size() + 1)};
}

// The archived file, reached through real folders only.
fs::path archivedFile(const fs::path& runFolder, const std::string& id) {
    fs::path current = runFolder;
    const fs::path relative(id);
    std::size_t left = std::size_t(std::distance(relative.begin(), relative.end()));
    for (const auto& piece : relative) {
        current /= piece;
        const auto st = lstatOf(current);
        if (!st) throw platform::systemError(ENOENT, "find " + current.string());
        // Each piece before the last must be a real folder and the last a regular file. A link
        // fails both tests, so it is refused wherever it stands in the path.
        const bool last = --left == 0;
        if (last ? !S_ISREG(st->st_mode) : !S_ISDIR(st->st_mode)) throw BackupError::unsafeRestorePath(id);
    }
    return current;
}

// "name (restored N).ext" beside `taken`, the first N that is free, the stem cut so the name
// stays within NAME_MAX bytes (never inside a UTF-8 sequence).
fs::path keptBesideName(const fs::path& taken, int n) {
    std::string stem = taken.stem().string();
    const std::string suffix = " (restored " + std::to_string(n) + ")" + taken.extension().string();
    if (stem.size() + suffix.size() > NAME_MAX) {
        // With NAME_MAX at 255, a 250-byte stem and the 17-byte suffix " (restored 1).txt" leave
        // 238 bytes. If the first byte to be cut off is a UTF-8 continuation byte, the cut moves
        // back to that character's lead byte, which is dropped too.
        std::size_t keep = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        stem.resize(keep);
    }
    return taken.parent_path() / (stem + suffix);
}

enum class Placed { written, skipped, renamed };

// `target` is also a result: under keepBoth it leaves holding the name actually used, which the
// caller reports.
Placed copyBack(platform::FileSystem& files, const fs::path& archived, fs::path& target, RestoreConflictPolicy policy) {
    auto source = files.openForReading(archived, {.noFollow = true});
    // Type, mode and times come from the opened file, not from a second look at the path, so they
    // belong to the very bytes that are copied.
    const platform::FileStatus status = source->status();
    if (!status.isRegularFile) throw BackupError::unsafeRestorePath(archived.string());
    // A link at the target counts as existing even when it leads nowhere.
    const bool existed = lstatOf(target).has_value();
    if (existed && policy == RestoreConflictPolicy::skipExisting) return Placed::skipped;
    // Later names are built from this one, so a second clash gives "a (restored 2).txt" and not "a
    // (restored 1) (restored 2).txt".
    const fs::path wanted = target;
    for (int n = 1;; ++n) {
        // With "a.txt" and "a (restored 1).txt" taken, passes 1 and 2 only change the name, and
        // pass 3 writes "a (restored 2).txt".
        if (policy == RestoreConflictPolicy::keepBoth && lstatOf(target)) {
            target = keptBesideName(wanted, n);
            continue;
        }
        // The mask keeps the permission, set-id and sticky bits and drops the file type. Unless
        // the policy is overwrite, a file that appears at the target meanwhile is not replaced.
        platform::DurableWrite write(files, target,
                                     {.mode = status.mode & 07777,
                                      .replaceExisting = policy == RestoreConflictPolicy::overwrite});
        source->advise(platform::ReadAdvice::sequential);
        write.file().copyFrom(*source);
        // Set before the commit, so the file already carries its old times when it appears under
        // its final name.
        write.file().setTimes(status.accessedAt, status.modifiedAt);
        if (write.commit()) return target == wanted ? Placed::written : Placed::renamed;
        // Another file took the name between the look and the rename.
        if (policy == RestoreConflictPolicy::skipExisting) return Placed::skipped;
        // The failed attempt has read the source to its end; a fresh handle starts at the first
        // byte again.
        source = files.openForReading(archived, {.noFollow = true});
        // Bounds the retries after lost names. The keepBoth search above skips this check, so a
        // long row of taken names does not end it.
        if (n > 999) throw platform::systemError(EEXIST, "restore " + wanted.string());
    }
}

}  // namespace

std::optional<Clock::WallTime> runDate(std::string_view name) {
    // <yyyymmdd>-<hhmmss>, then "-" and the run's tag.
    if (name.size() < 15 || name[8] != '-' || (name.size() > 15 && name[15] != '-')) return std::nullopt;
    // Must come before the calls to `number`, which would turn other characters into nonsense
    // values.
    if (!isDigits(name.substr(0, 8)) || !isDigits(name.substr(9, 6))) return std::nullopt;
    using namespace std::chrono;
    const year_month_day day{year(number(name.substr(0, 4))), month(unsigned(number(name.substr(4, 2)))),
                             std::chrono::day(unsigned(number(name.substr(6, 2))))};
    const int hour = number(name.substr(9, 2)), minute = number(name.substr(11, 2)), second = number(name.substr(13, 2));
    // Digits alone do not make a date: "20260230" fails `day.ok()`, and a leap second, 60, is
    // refused as well.
    if (!day.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return Clock::WallTime(sys_days(day) + hours(hour) + minutes(minute) + seconds(second));
}

std::vector<MirrorSafetyNetRun> list(const fs::path& destinationRoot) {
    const fs::path root = safetyNetRoot(destinationRoot);
    // A link in place of the safety net is not followed: it is no folder by lstat and ends in
    // ioFailed.
    const auto st = lstatOf(root);
    if (!st) return {};
    if (!S_ISDIR(st->st_mode)) throw BackupError::ioFailed("Not a folder: " + root.string());
    std::vector<MirrorSafetyNetRun> runs;
    for (const auto& entry : platform::FileSystem::real().listFolder(root, platform::ListingDetail::namesAndKinds)) {
        if (entry.name.starts_with(".") || !entry.status.isDirectory || entry.status.isSymlink) continue;
        // A folder whose name holds no date is still listed, with an empty `startedAt`.
        MirrorSafetyNetRun run{.id = entry.name, .startedAt = runDate(entry.name)};
        std::error_code error;
        // A run folder that cannot be opened gives an empty range: the run stays in the list
        // without files and the others are still read.
        for (const auto& sourceFolder : fs::directory_iterator(root / entry.name, error)) {
            const auto folder = lstatOf(sourceFolder.path());
            if (!folder || !S_ISDIR(folder->st_mode)) continue;
            collectFiles(sourceFolder.path(), sourceFolder.path().filename().string(), run);
        }
        // Directory iteration has no defined order; sorting makes two listings of the same files
        // compare equal.
        std::sort(run.files.begin(), run.files.end(), [](const auto& a, const auto& b) {
            return std::tie(a.rootName, a.relativePath) < std::tie(b.rootName, b.relativePath);
        });
        runs.push_back(std::move(run));
    }
    // Names begin with the start time, so the name order is the time order.
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
    return runs;
}

MirrorSafetyNetRestoreReport restore(const BackupPlan& plan, const fs::path& destinationRoot, const std::string& runID,
                                     const std::vector<std::string>& ids, const std::optional<fs::path>& intoFolder,
                                     RestoreConflictPolicy policy) {
    // The run must be one visible name, so that joining it to the safety net cannot lead
    // elsewhere.
    if (runID.empty() || runID.starts_with(".") || runID.find('/') != std::string::npos || runID == "..")
        throw BackupError::unsafeRestorePath(runID);
    const fs::path net = safetyNetRoot(destinationRoot);
    const fs::path runFolder = net / runID;
    for (const fs::path& folder : {net, runFolder}) {
        const auto st = lstatOf(folder);
        if (!st || !S_ISDIR(st->st_mode)) throw BackupError::snapshotNotFound(runID);
    }
    // A run without files leaves this empty, and the restore then returns an empty report.
    std::vector<std::string> wanted = ids;
    if (wanted.empty()) {
        for (const auto& run : list(destinationRoot))
            if (run.id == runID)
                for (const auto& file : run.files) wanted.push_back(file.id());
    }

    // Position i here must stand for `sourcePaths[i]`; the lookup below relies on both lists
    // having the same order and length.
    const std::vector<std::string> rootNames = BackupEngine::uniqueRootNames(plan.sourcePaths);
    const auto refuse = [](const fs::path& relative, const fs::path&) {
        throw BackupError::unsafeRestorePath(relative.string());
    };
    platform::FileSystem& files = platform::FileSystem::real();
    MirrorSafetyNetRestoreReport report;
    // Ids are checked and copied one at a time, so a bad id can throw after earlier files are in
    // place, and the caller then gets no report of them.
    for (const std::string& id : wanted) {
        const auto [rootName, relative] = splitID(id);
        const fs::path archived = archivedFile(runFolder, id);
        fs::path base;
        fs::path below;
        // For id "Docs/a/b.txt" and folder /r the target is /r/Docs/a/b.txt. Without a folder, and
        // with the source /home/u/Docs, it is /home/u/Docs/a/b.txt: the root name is replaced by
        // the source path.
        if (intoFolder) {
            files.createFolders(*intoFolder, 0777);
            base = *intoFolder;
            below = fs::path(rootName) / fs::path(relative).parent_path();
        } else {
            const auto at = std::find(rootNames.begin(), rootNames.end(), rootName);
            if (at == rootNames.end()) throw BackupError::sourcePathMissing(rootName);
            const std::string& sourcePath = plan.sourcePaths[std::size_t(at - rootNames.begin())];
            base = fs::absolute(platform::expandTilde(sourcePath)).lexically_normal();
            std::error_code error;
            // A source folder that is gone is an error and is not created anew, unlike
            // `intoFolder`.
            if (!fs::is_directory(base, error)) throw BackupError::sourcePathMissing(sourcePath);
            below = fs::path(relative).parent_path();
        }
        MirrorCloneFolders::ensureFolderChain(base, below, refuse);
        fs::path target = base / below / fs::path(relative).filename();
        // `continue` acts on the loop, so a skipped id never reaches `written`. A renamed file is
        // entered in both lists, its id in `renamed` and its new path in `written`.
        switch (copyBack(files, archived, target, policy)) {
            case Placed::skipped: report.skipped.push_back(id); continue;
            case Placed::renamed: report.renamed.push_back(id); break;
            case Placed::written: break;
        }
        report.written.push_back(target);
    }
    return report;
}

}  // namespace vael::MirrorSafetyNet
