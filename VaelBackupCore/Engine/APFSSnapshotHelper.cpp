/*
 * Makes and lists btrfs snapshots for sets of source folders, and reports whether a folder can
 * have one at all. For several folders, each path is first made absolute and mapped to the root of
 * its subvolume, and duplicates are dropped there, so the tool runs once per subvolume. A folder
 * that gets no snapshot becomes a warning and does not stop the others. Nothing is remembered
 * between calls: each call looks at the disk again.
 */
#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"

#include "Platform/Folders.hpp"
#include "Platform/Mounts.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <algorithm>
#include <system_error>

namespace vael::APFSSnapshotHelper {
namespace {

namespace btrfs = platform::BtrfsSnapshots;
namespace fs = std::filesystem;

// An empty result means there is no output to read, because the tool is absent or the launch
// threw. A run that ended with a non-zero exit code is still returned whole, so the caller can use
// its error text.
std::optional<btrfs::ToolOutput> runTool(VaelProcessLauncher& launcher, const std::vector<std::string>& arguments) {
    if (!launcher.isExecutable(btrfs::toolPath)) return std::nullopt;
    try {
        const auto result =
            launcher.run({.executable = btrfs::toolPath, .arguments = arguments, .captureFullStdout = true});
        return btrfs::ToolOutput{result.exitCode, result.stdoutString(), result.stderrString()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The clean-up is lexical: "." and ".." are folded without resolving symbolic links, so it also
// works for a folder that does not exist. A relative path is taken from the process's working
// directory.
fs::path expanded(const std::string& folder) { return fs::absolute(platform::expandTilde(folder)).lexically_normal(); }

// Why a folder that is on no btrfs subvolume gets no snapshot.
std::string notOnBtrfs(const fs::path& folder) {
    std::error_code ec;
    // Existence is tested first, so that a missing folder is not blamed on its file system. With
    // the error code a failed lookup does not throw but counts as not existing.
    if (!fs::exists(folder, ec)) return "it does not exist";
    const auto type = platform::fileSystemType(folder);
    return type ? "it is on " + *type + ", not btrfs" : "it is not on btrfs";
}

std::string warning(const fs::path& folder, const std::string& why) {
    return "No local btrfs snapshot of " + folder.string() + ": " + why + ".";
}

// The distinct subvolumes holding `folders`, in the order met.
struct Subvolumes {
    std::vector<std::pair<fs::path, fs::path>> found;  // subvolume root, the first folder it holds
    std::vector<std::string> warnings;
};

Subvolumes subvolumesOf(const std::vector<std::string>& folders) {
    Subvolumes out;
    for (const auto& folder : folders) {
        const fs::path path = expanded(folder);
        const auto subvolume = btrfs::subvolumeRootOf(path);
        if (!subvolume) {
            out.warnings.push_back(warning(path, notOnBtrfs(path)));
            continue;
        }
        // Folders sharing a subvolume collapse into one entry, and the first of them stands for it
        // in later warnings. With /home a subvolume and /boot on ext4, the folders /home/a,
        // /home/b and /boot give one entry (/home, /home/a) and one warning for /boot.
        const bool known = std::any_of(out.found.begin(), out.found.end(),
                                       [&](const auto& pair) { return pair.first == *subvolume; });
        if (!known) out.found.emplace_back(*subvolume, path);
    }
    return out;
}

}  // namespace

std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source) {
    return createLocalSnapshot(source, Clock::system());
}

std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source, const Clock& clock,
                                               std::shared_ptr<VaelProcessLauncher> launcher) {
    const auto tools = VaelProcessLauncher::orSystem(std::move(launcher));
    // The source goes in as given, with no "~" expansion, unlike in the functions that take a list
    // of folders. The lambda borrows the launcher by reference, so it is valid only during this
    // call.
    return btrfs::create(source, clock.now(),
                         [&](const std::vector<std::string>& arguments) { return runTool(*tools, arguments); });
}

std::vector<std::string> listLocalSnapshots(const std::filesystem::path& source) { return btrfs::list(source); }

LocalSnapshotOutcome createLocalSnapshots(const std::vector<std::string>& folders) {
    return createLocalSnapshots(folders, Clock::system());
}

LocalSnapshotOutcome createLocalSnapshots(const std::vector<std::string>& folders, const Clock& clock,
                                          std::shared_ptr<VaelProcessLauncher> launcher) {
    LocalSnapshotOutcome outcome;
    Subvolumes subvolumes = subvolumesOf(folders);
    outcome.warnings = std::move(subvolumes.warnings);
    if (subvolumes.found.empty()) return outcome;
    const auto tools = VaelProcessLauncher::orSystem(std::move(launcher));
    // Tested before any snapshot is tried, because runTool gives the same empty result for a
    // missing tool and a failed launch, and the warning should name the cause.
    if (!tools->isExecutable(btrfs::toolPath)) {
        for (const auto& [subvolume, folder] : subvolumes.found)
            outcome.warnings.push_back(
                warning(folder, std::string("the btrfs tool (") + btrfs::toolPath + ") is not installed"));
        return outcome;
    }
    // One name for all: a second snapshot within the same second (another plan's run) takes the
    // next free suffix rather than failing on the name.
    const std::string base = btrfs::snapshotName(clock.now());
    std::string name = base;
    // The name must be free in every subvolume at once: if the base name exists in just one of
    // them, all move on to "-2", then "-3".
    for (int suffix = 2;; ++suffix) {
        const bool taken = std::any_of(subvolumes.found.begin(), subvolumes.found.end(), [&](const auto& pair) {
            std::error_code ec;
            // The link itself is examined, so a dangling symbolic link also occupies the name. A
            // path that cannot be examined counts as free, which keeps the loop from running on
            // without end; the attempt to create the snapshot then decides.
            return fs::exists(fs::symlink_status(btrfs::snapshotPath(pair.first, name), ec));
        });
        if (!taken) break;
        name = base + "-" + std::to_string(suffix);
    }
    const auto run = [&](const std::vector<std::string>& arguments) { return runTool(*tools, arguments); };
    // Each subvolume is tried on its own, so the outcome can hold both snapshots and warnings.
    for (const auto& [subvolume, folder] : subvolumes.found) {
        const btrfs::SnapshotAttempt attempt = btrfs::createIn(subvolume, name, run);
        if (attempt.snapshot)
            outcome.snapshots.push_back(*attempt.snapshot);
        else
            outcome.warnings.push_back(warning(folder, attempt.failure));
    }
    if (!outcome.snapshots.empty()) outcome.name = name;
    return outcome;
}

std::vector<std::string> listLocalSnapshotPaths(const std::vector<std::string>& folders) {
    // The name is kept beside the path because sorting by full path would group snapshots by
    // subvolume instead of by age. Snapshots that share a name keep the order of their folders,
    // since the sort is stable.
    std::vector<std::pair<std::string, std::string>> named;  // name, path
    std::vector<fs::path> seen;
    for (const auto& folder : folders) {
        const auto subvolume = btrfs::subvolumeRootOf(expanded(folder));
        // A folder on no subvolume is passed over without a word, and a subvolume already seen is
        // skipped so that its snapshots are not listed twice.
        if (!subvolume || std::find(seen.begin(), seen.end(), *subvolume) != seen.end()) continue;
        seen.push_back(*subvolume);
        for (auto& name : btrfs::list(*subvolume))
            named.emplace_back(name, btrfs::snapshotPath(*subvolume, name).string());
    }
    // Names end in their creation time, so name order is age order across subvolumes too.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> paths;
    paths.reserve(named.size());
    for (auto& [name, path] : named) paths.push_back(std::move(path));
    return paths;
}

std::vector<std::string> snapshotFolders(const std::vector<BackupPlan>& plans) {
    std::vector<std::string> folders;
    for (const auto& plan : plans)
        for (const auto& source : plan.sourcePaths) {
            // Paths are compared and returned in expanded form, so "~/Docs" and the same folder
            // written out in full count once.
            const std::string path = expanded(source).string();
            if (std::find(folders.begin(), folders.end(), path) == folders.end()) folders.push_back(path);
        }
    if (folders.empty()) folders.push_back("/");
    return folders;
}

LocalSnapshotSupport localSnapshotSupport(const std::filesystem::path& source,
                                          std::shared_ptr<VaelProcessLauncher> launcher) {
    LocalSnapshotSupport support;
    support.folder = source.string();
    support.onBtrfs = btrfs::subvolumeRootOf(source).has_value();
    // When the type cannot be read, a subvolume found above still proves btrfs; otherwise the type
    // stays empty.
    support.fileSystemType = platform::fileSystemType(source).value_or(support.onBtrfs ? "btrfs" : "");
    support.toolInstalled = VaelProcessLauncher::orSystem(std::move(launcher))->isExecutable(btrfs::toolPath);
    return support;
}

LocalSnapshotSupport localSnapshotSupport(const std::vector<std::string>& folders,
                                          std::shared_ptr<VaelProcessLauncher> launcher) {
    const auto tools = VaelProcessLauncher::orSystem(std::move(launcher));
    std::optional<LocalSnapshotSupport> first;
    for (const auto& folder : folders) {
        LocalSnapshotSupport support = localSnapshotSupport(expanded(folder), tools);
        // The first folder on btrfs wins even after others that are not, as in ext4 then btrfs. It
        // is returned even when the tool is missing, and canCreate() is then false.
        if (support.onBtrfs) return support;
        if (!first) first = std::move(support);
    }
    // With no btrfs folder the first one explains why; an empty list falls back to "/".
    return first ? *first : localSnapshotSupport("/", tools);
}

}  // namespace vael::APFSSnapshotHelper
