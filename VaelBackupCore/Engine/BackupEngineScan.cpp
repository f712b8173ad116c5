// The scan of a run: every source root walked depth first, a folder before its contents, with the
// plan's rules applied to each item before anything below it is listed. The folders are listed
// ahead of the walk on several threads.

#include "VaelBackupCore/Engine/BackupEngine.hpp"

#include "Platform/Folders.hpp"
#include "Platform/Mounts.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Engine/IgnoreFiles.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "Platform/Processors.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace vael {
namespace {

namespace fs = std::filesystem;

constexpr const char* ignoreFileOrigin = "ignore file";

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

    // The folders of each depth are listed, and their items described, on several threads; the
    // listings are then taken in the walk's order on this thread, where the patterns of ignore
    // files apply as they are met: from a folder's own ignore file on, to every item met after
    // it. Only what rules of the folder's ancestors leave out is not listed at all.
    void walk(const fs::path& root) {
        rootPrefixLength_ = root.native().size() + (root.native().ends_with('/') ? 0 : 1);
        if (readsIgnoreFiles())
            addIgnorePatterns(MacOSMetadataHelper::loadIgnorePatterns(root, "", plan_.respectIgnoreFiles,
                                                                      plan_.respectGitIgnore, fileSystem_));
        Listing top;
        std::vector<Folder> depth{{root, "", &top, ignoreMatcher_ ? std::make_shared<Rules>(ignorePatterns_) : nullptr}};
        while (!depth.empty()) {
            listAll(depth);
            depth = foldersBelow(depth);
        }
        // Room for every item listed, taken or not: the result is not moved again as it grows.
        result_.entries.reserve(result_.entries.size() + stepsBelow(top));
        takeListing(top, root, "");
    }

private:
    // What an item met in a folder is, decided from the item alone.
    struct Met {
        bool excluded = false;
        std::optional<ScannedEntry> entry;  // none for an item that cannot be described
        std::optional<ExcludedItem> exclusion;  // what left an excluded item out

        bool isDirectory() const { return entry && entry->kind == BackupEntryKind::directory; }

        // `described`: the item's lstat, when it could be taken. A folder's bytes are counted
        // here, on the thread that met it.
        static Met excludedBy(std::string rule, std::string origin, const fs::path& item, const struct stat* described,
                              std::stop_token stop) {
            Met met;
            met.excluded = true;
            ExcludedItem& excluded = met.exclusion.emplace();
            excluded.rule = std::move(rule);
            excluded.origin = std::move(origin);
            if (described) {
                excluded.isDirectory = S_ISDIR(described->st_mode);
                if (excluded.isDirectory)
                    excluded.bytes = ExclusionReport::bytesBelow(item, stop);
                else if (S_ISREG(described->st_mode))
                    excluded.bytes = described->st_size;
            }
            return met;
        }
    };

    // A folder's items in the order the walk meets them.
    struct Listing {
        struct Step {
            std::optional<std::string> warning;  // a warning in the walk's order, else an item
            std::string name;                    // as the folder lists it
            std::optional<std::string> shownName;  // a name that is not valid UTF-8, readably
            Met met;
            std::vector<std::string> ignorePatterns;  // a folder's, from its ignore files
            std::unique_ptr<Listing> contents;        // a folder's, listed a depth later
        };
        std::vector<Step> steps;
    };

    static std::size_t stepsBelow(const Listing& listing) {
        std::size_t count = listing.steps.size();
        for (const auto& step : listing.steps)
            if (step.contents) count += stepsBelow(*step.contents);
        return count;
    }

    // The patterns of the ignore files of a folder and of its ancestors.
    struct Rules {
        explicit Rules(std::vector<std::string> all) : patterns(std::move(all)), matcher(patterns) {}
        std::vector<std::string> patterns;
        BackupExclusionMatcher matcher;
    };

    struct Folder {
        fs::path path;
        std::string rulePrefix;  // as rules and records show it: valid UTF-8
        Listing* listing;
        std::shared_ptr<const Rules> rules;  // null without ignore patterns
    };

    bool readsIgnoreFiles() const { return plan_.respectIgnoreFiles || plan_.respectGitIgnore; }

    void addIgnorePatterns(std::vector<std::string> patterns) {
        if (patterns.empty()) return;
        ignorePatterns_.insert(ignorePatterns_.end(), std::make_move_iterator(patterns.begin()),
                               std::make_move_iterator(patterns.end()));
        ignoreMatcher_ = std::make_unique<BackupExclusionMatcher>(ignorePatterns_);
    }

    static std::string childRulePath(const std::string& rulePrefix, std::string_view name) {
        return rulePrefix.empty() ? std::string(name) : rulePrefix + "/" + std::string(name);
    }

    static std::size_t listingThreads() { return std::clamp<std::size_t>(platform::usableProcessors(), 1, 16); }

    // The first failure (a cancellation, or memory running out) stops the others and is thrown.
    void listAll(const std::vector<Folder>& folders) {
        const std::size_t threads = std::min(folders.size(), listingThreads());
        if (threads < 2) {
            for (const auto& folder : folders) list(folder);
            return;
        }
        TaskGroup group(threads, folders.size());
        for (const auto& folder : folders)
            if (!group.submit([this, &folder](std::stop_token) { list(folder); })) break;
        group.wait();
    }

    // Lists one folder; runs on any thread, so it touches nothing but the folder's own listing.
    void list(const Folder& folder) const {
        std::vector<Listing::Step>& steps = folder.listing->steps;
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.path.c_str()));
        if (!dir) {
            steps.emplace_back().warning = BackupEngine::walkErrorWarning(folder.path, std::generic_category().message(errno));
            return;
        }
        // The names first, so that the steps, large as each is, are made once in a list of the
        // right size rather than moved each time it grows.
        std::vector<std::string> names;
        std::optional<std::string> failure;
        for (;;) {
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (!item) {
                if (errno != 0)
                    failure = BackupEngine::walkErrorWarning(folder.path, std::generic_category().message(errno));
                break;
            }
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        steps.reserve(names.size() + (failure ? 1 : 0));
        for (std::string& name : names) {
            // Rules, records and the manifest's text see a name as UTF-8; the record keeps the
            // exact bytes of one that is not.
            std::optional<std::string> shownName;
            if (!text::isValidUtf8(name)) shownName = text::withInvalidBytesShown(name);
            const std::string_view shown = shownName ? std::string_view(*shownName) : std::string_view(name);
            Met met = meet(folder.path / name, childRulePath(folder.rulePrefix, shown), shown, folder.rules.get());
            auto& step = steps.emplace_back();
            step.name = std::move(name);
            step.shownName = std::move(shownName);
            step.met = std::move(met);
        }
        if (failure) steps.emplace_back().warning = std::move(failure);
    }

    // The folders the walk may enter below `folders`, each with the ignore patterns that apply
    // to everything in it whatever else the walk meets first.
    std::vector<Folder> foldersBelow(const std::vector<Folder>& folders) {
        std::vector<Folder> below;
        for (const auto& folder : folders) {
            for (auto& step : folder.listing->steps) {
                if (step.warning || !step.met.isDirectory()) continue;
                const fs::path path = folder.path / step.name;
                const std::string rulePath = childRulePath(folder.rulePrefix, shownNameOf(step));
                std::shared_ptr<const Rules> rules = folder.rules;
                if (readsIgnoreFiles()) {
                    step.ignorePatterns = MacOSMetadataHelper::loadIgnorePatterns(
                        path, rulePath, plan_.respectIgnoreFiles, plan_.respectGitIgnore, fileSystem_);
                    if (!step.ignorePatterns.empty()) {
                        std::vector<std::string> all = rules ? rules->patterns : std::vector<std::string>{};
                        all.insert(all.end(), step.ignorePatterns.begin(), step.ignorePatterns.end());
                        rules = std::make_shared<const Rules>(std::move(all));
                    }
                }
                step.contents = std::make_unique<Listing>();
                below.push_back({path, rulePath, step.contents.get(), std::move(rules)});
            }
        }
        return below;
    }

    void takeListing(Listing& listing, const fs::path& folder, const std::string& rulePrefix) {
        for (auto& step : listing.steps) {
            if (step.warning) {
                result_.warnings.push_back(std::move(*step.warning));
                continue;
            }
            const std::string& shown = shownNameOf(step);
            const std::string rulePath = childRulePath(rulePrefix, shown);
            // Patterns of ignore files met earlier in the walk, not only those of the ancestors.
            if (ignoreMatcher_ && !step.met.excluded) {
                if (const ExclusionRule* rule = ignoreMatcher_->matchingRule(rulePath, shown, step.met.isDirectory())) {
                    const fs::path item = folder / step.name;
                    struct stat st {};
                    const bool described = ::lstat(item.c_str(), &st) == 0;
                    step.met = Met::excludedBy(rule->pattern, ignoreFileOrigin, item, described ? &st : nullptr, stop_);
                }
            }
            settle(std::move(step.met), rulePath, std::move(step.ignorePatterns),
                   [&] { takeListing(*step.contents, folder / step.name, rulePath); });
            step.contents.reset();
        }
    }

    Met meet(const fs::path& item, const std::string& rulePath, std::string_view name, const Rules* rules) const {
        if (stop_.stop_requested()) throw OperationCancelled();
        struct stat st {};
        const bool described = ::lstat(item.c_str(), &st) == 0;
        const struct stat* description = described ? &st : nullptr;
        if (destination_ && item.native() == *destination_)
            return Met::excludedBy("the vault's own folder", "", item, description, stop_);
        const bool isDirectory = described && S_ISDIR(st.st_mode);
        // The folder our own local snapshots live in holds whole copies of the subvolume; walking
        // it would store every source again with each snapshot taken. It is no data of the
        // user's that a rule left out, so the report of exclusions does not name it.
        if (isDirectory && name == platform::BtrfsSnapshots::folderName) {
            Met met;
            met.excluded = true;
            return met;
        }
        if (plan_.respectTimeMachineExclusions && MacOSMetadataHelper::hasTimeMachineExcludeTag(item))
            return Met::excludedBy("exclusion attribute", "the item's own tag", item, description, stop_);
        if (const ExclusionRule* rule = matcher_.matchingRule(rulePath, name, isDirectory))
            return Met::excludedBy(rule->pattern, rule->origin, item, description, stop_);
        if (const ExclusionRule* rule = rules ? rules->matcher.matchingRule(rulePath, name, isDirectory) : nullptr)
            return Met::excludedBy(rule->pattern, ignoreFileOrigin, item, description, stop_);
        Met met;
        if (described) met.entry = BackupEngine::buildScannedEntry(item, rootName_ + "/" + rulePath, rootIndex_, st);
        // A name on the way that is not valid UTF-8 shows differently from its bytes.
        if (met.entry && std::string_view(item.native()).substr(rootPrefixLength_) != rulePath)
            met.entry->relativePathBytes = rootName_ + "/" + item.native().substr(rootPrefixLength_);
        return met;
    }

    // Takes what `meet` found into the result; `descend` takes the contents of a folder entry.
    template <class Descend>
    void settle(Met met, const std::string& rulePath, std::vector<std::string> ignorePatterns, Descend&& descend) {
        if (met.excluded) {
            ++result_.excludedCount;
            if (met.exclusion) {
                met.exclusion->relativePath = rootName_ + "/" + rulePath;
                result_.exclusions.items.push_back(std::move(*met.exclusion));
            }
            return;
        }
        auto& entry = met.entry;
        const bool isDirectory = met.isDirectory();
        // Side files of a live database are held, not dropped: whether they are needed is known
        // only once the run has tried to copy their database.
        if (entry && plan_.sqliteHotBackupEnabled && !isDirectory && result_.sidecars.holdIfSidecar(*entry)) {
            ++result_.excludedCount;
            return;
        }
        if (isDirectory) addIgnorePatterns(std::move(ignorePatterns));
        if (!entry) return;
        result_.entries.push_back(std::move(*entry));
        if (isDirectory) descend();
    }

    static const std::string& shownNameOf(const Listing::Step& step) {
        return step.shownName ? *step.shownName : step.name;
    }

    const BackupPlan& plan_;
    const BackupExclusionMatcher& matcher_;
    const std::optional<std::string>& destination_;
    std::string rootName_;
    std::int64_t rootIndex_;
    std::size_t rootPrefixLength_ = 0;  // of the root's path and its "/"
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
            RansomwareAnomalyGuard::MissingSource missing{expanded, rootNames[i] + "/", platform::driveOfPath(root)};
            result.warnings.push_back("Missing source path: " + expanded +
                                      RansomwareAnomalyGuard::unmountedDriveNote(missing.drive));
            result.missingSources.push_back(std::move(missing));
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
