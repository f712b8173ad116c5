// The scan of a run: every source root walked depth first, a folder before its contents, with the
// plan's rules applied to each item before anything below it is listed.

#include "VaelBackupCore/Engine/BackupEngine.hpp"

#include "Platform/Folders.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Engine/IgnoreFiles.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace vael {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class RootWalk {
public:
    RootWalk(const BackupPlan& plan, const BackupExclusionMatcher& matcher, const std::optional<std::string>& destination,
             std::string rootName, std::int64_t rootIndex, BackupScanResult& result, platform::FileSystem& fileSystem,
             std::stop_token stop)
        : plan_(plan),
          matcher_(matcher),
          destination_(destination),
          rootName_(std::move(rootName)),
          rootIndex_(rootIndex),
          result_(result),
          fileSystem_(fileSystem),
          stop_(std::move(stop)) {}

    void walk(const fs::path& root) {
        if (readsIgnoreFiles())
            addIgnorePatterns(MacOSMetadataHelper::loadIgnorePatterns(root, "", plan_.respectIgnoreFiles,
                                                                      plan_.respectGitIgnore, fileSystem_));
        walkFolder(root, "");
    }

private:
    bool readsIgnoreFiles() const { return plan_.respectIgnoreFiles || plan_.respectGitIgnore; }

    void addIgnorePatterns(std::vector<std::string> patterns) {
        if (patterns.empty()) return;
        ignorePatterns_.insert(ignorePatterns_.end(), std::make_move_iterator(patterns.begin()),
                               std::make_move_iterator(patterns.end()));
        ignoreMatcher_ = std::make_unique<BackupExclusionMatcher>(ignorePatterns_);
    }

    void walkFolder(const fs::path& folder, const std::string& rulePrefix) {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
        if (!dir) {
            result_.warnings.push_back(
                BackupEngine::walkErrorWarning(folder, std::generic_category().message(errno)));
            return;
        }
        for (;;) {
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (!item) {
                if (errno != 0)
                    result_.warnings.push_back(
                        BackupEngine::walkErrorWarning(folder, std::generic_category().message(errno)));
                return;
            }
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            // A manifest holds names as JSON text, which must be UTF-8. Linux allows any bytes,
            // so such an item is left out with a warning rather than written into a snapshot
            // that could not be read back.
            if (!text::isValidUtf8(name)) {
                result_.warnings.push_back(notUtf8Warning(rulePrefix, name, "Its name is not valid UTF-8"));
                continue;
            }
            visit(folder / item->d_name, rulePrefix.empty() ? std::string(name) : rulePrefix + "/" + std::string(name),
                  std::string(name));
        }
    }

    void visit(const fs::path& item, const std::string& rulePath, const std::string& name) {
        if (stop_.stop_requested()) throw OperationCancelled();
        if (destination_ && item.native() == *destination_) {
            ++result_.excludedCount;
            return;
        }
        struct stat st {};
        const bool described = ::lstat(item.c_str(), &st) == 0;
        const bool isDirectory = described && S_ISDIR(st.st_mode);
        // The folder our own local snapshots live in holds whole copies of the subvolume; walking
        // it would store every source again with each snapshot taken.
        if (isDirectory && name == platform::BtrfsSnapshots::folderName) {
            ++result_.excludedCount;
            return;
        }

        if (plan_.respectTimeMachineExclusions && MacOSMetadataHelper::hasTimeMachineExcludeTag(item)) {
            ++result_.excludedCount;
            return;
        }
        if (matcher_.isExcluded(rulePath, name) || (ignoreMatcher_ && ignoreMatcher_->isExcluded(rulePath, name))) {
            ++result_.excludedCount;
            return;
        }
        auto entry = described ? BackupEngine::buildScannedEntry(item, rootName_ + "/" + rulePath, rootIndex_, st)
                               : std::nullopt;
        // Side files of a live database are held, not dropped: whether they are needed is known
        // only once the run has tried to copy their database.
        if (entry && plan_.sqliteHotBackupEnabled && !isDirectory && result_.sidecars.holdIfSidecar(*entry)) {
            ++result_.excludedCount;
            return;
        }
        if (isDirectory && readsIgnoreFiles())
            addIgnorePatterns(MacOSMetadataHelper::loadIgnorePatterns(item, rulePath, plan_.respectIgnoreFiles,
                                                                      plan_.respectGitIgnore, fileSystem_));
        if (!entry) return;
        if (entry->symlinkTarget && !text::isValidUtf8(*entry->symlinkTarget)) {
            const auto slash = rulePath.rfind('/');
            result_.warnings.push_back(notUtf8Warning(slash == std::string::npos ? "" : rulePath.substr(0, slash), name,
                                                      "Its link target is not valid UTF-8"));
            return;
        }
        const bool descend = entry->kind == BackupEntryKind::directory;
        result_.entries.push_back(std::move(*entry));
        if (descend) walkFolder(item, rulePath);
    }

    // "<root>/<folder>/<name>: <reason>; the item was skipped.", with the name made readable.
    std::string notUtf8Warning(const std::string& rulePrefix, std::string_view name, std::string_view reason) const {
        const std::string folder = rulePrefix.empty() ? rootName_ : rootName_ + "/" + rulePrefix;
        return text::validUtf8(folder + "/" + std::string(name)) + ": " + std::string(reason) + "; the item was skipped.";
    }

    const BackupPlan& plan_;
    const BackupExclusionMatcher& matcher_;
    const std::optional<std::string>& destination_;
    std::string rootName_;
    std::int64_t rootIndex_;
    BackupScanResult& result_;
    platform::FileSystem& fileSystem_;
    std::stop_token stop_;
    std::vector<std::string> ignorePatterns_;
    std::unique_ptr<BackupExclusionMatcher> ignoreMatcher_;
};

}  // namespace

BackupScanResult BackupEngine::scanAllSources(const BackupPlan& plan, const BackupExclusionMatcher& matcher,
                                              const std::optional<fs::path>& destinationPath,
                                              std::stop_token stop) const {
    std::optional<std::string> destination;
    if (destinationPath) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(fs::absolute(*destinationPath), ec);
        destination = (ec ? destinationPath->lexically_normal() : resolved).string();
        while (destination->size() > 1 && destination->back() == '/') destination->pop_back();
    }

    BackupScanResult result;
    const auto rootNames = uniqueRootNames(plan.sourcePaths);
    for (std::size_t i = 0; i < plan.sourcePaths.size(); ++i) {
        if (stop.stop_requested()) throw OperationCancelled();
        const std::string expanded = platform::expandTilde(plan.sourcePaths[i]).string();
        fs::path root = fs::absolute(fs::path(expanded)).lexically_normal();
        if (root.native().size() > 1 && !root.has_filename()) root = root.parent_path();

        struct stat st {};
        // A source given as a link to a folder is walked as that folder.
        if (::stat(root.c_str(), &st) != 0) {
            result.warnings.push_back("Missing source path: " + expanded);
            continue;
        }
        auto rootEntry = buildScannedEntry(root, rootNames[i], std::int64_t(i));
        if (!S_ISDIR(st.st_mode)) {
            if (rootEntry) result.entries.push_back(std::move(*rootEntry));
            continue;
        }
        if (rootEntry) {
            // A linked root is recorded as the folder it stands for.
            if (rootEntry->kind == BackupEntryKind::symlink) {
                rootEntry->kind = BackupEntryKind::directory;
                rootEntry->symlinkTarget.reset();
            }
            result.entries.push_back(std::move(*rootEntry));
        }
        RootWalk(plan, matcher, destination, rootNames[i], std::int64_t(i), result, *services_.fileSystem, stop)
            .walk(root);
    }
    return result;
}

}  // namespace vael
