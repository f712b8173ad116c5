#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"

#include "Platform/FileClone.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "Platform/Mounts.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneFolders.hpp"
#include "VaelBackupCore/Mirror/MirrorDestinationRule.hpp"
#include "VaelBackupCore/Engine/MovedFileFinder.hpp"
#include "VaelBackupCore/Engine/RansomwareAnomalyGuard.hpp"
#include "VaelBackupCore/Engine/SQLiteHotBackupHelper.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_set>

namespace vael::MirrorCloneEngine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto progressInterval = 120ms;

// Absolute, without "." and ".." components and without a trailing "/".
fs::path standardised(const fs::path& path) {
    fs::path normal = fs::absolute(path).lexically_normal();
    if (normal.has_filename() || normal == normal.root_path()) return normal;
    return normal.parent_path();
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Whether the mirror's item `copy` is the unchanged copy of the source file `source`: only a
// regular file can be; a folder or link there is replaced.
bool isCurrentCopy(const struct stat& copy, const struct stat& source) {
    return S_ISREG(copy.st_mode) && copy.st_size == source.st_size &&
           std::llabs(nanoseconds(copy.st_mtim) - nanoseconds(source.st_mtim)) < 1'000'000'000;
}

double secondsBetween(Clock::WallTime from, Clock::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

BackupProgressUpdate makeProgressUpdate(const BackupPlan& plan, const std::string& currentFile, std::int64_t done,
                                        std::int64_t total, std::int64_t bytesCopied, double bytesPerSecond) {
    return {.planID = plan.id,
            .planName = plan.name,
            .phase = BackupPhase::mirroring,
            .currentFile = currentFile,
            .filesProcessed = done,
            .totalFiles = total,
            .bytesProcessed = bytesCopied,
            .totalBytes = bytesCopied,
            .newlyWrittenBytes = bytesCopied,
            .bytesPerSecond = bytesPerSecond,
            .fractionCompleted =
                BackupProgressUpdate::clampedFraction(double(done) / double(std::max<std::int64_t>(total, 1)))};
}

// Everything is checked before the first folder is made, so a refused run leaves no trace.
void refuseOverlaps(const BackupPlan& plan, const fs::path& destination, const std::vector<std::string>& rootNames) {
    if (std::optional<BackupError> refused = MirrorDestinationRule::refusal(plan, destination)) throw *refused;
    for (const auto& name : rootNames)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name == safetyNetFolderName)
            throw BackupError::ioFailed("A source named \"" + name + "\" cannot be mirrored");
}

class MirrorRun {
public:
    MirrorRun(const BackupPlan& plan, fs::path destination, BackupPauseGate* pauseGate,
              const BackupProgressHandler& onProgress, std::stop_token stop, const Clock& clock,
              const platform::FileCloner& cloner, platform::FileSystem& fileSystem)
        : plan_(plan),
          destination_(std::move(destination)),
          pauseGate_(pauseGate),
          onProgress_(onProgress),
          stop_(std::move(stop)),
          clock_(clock),
          cloner_(cloner),
          fileSystem_(fileSystem),
          start_(clock.now()),
          limiter_(plan.maxBandwidthMBps, clock) {}

    MirrorCloneReport run() {
        const auto rootNames = BackupEngine::uniqueRootNames(plan_.sourcePaths);
        refuseOverlaps(plan_, destination_, rootNames);
        fs::create_directories(destination_);

        auto rules = plan_.exclusionRules();
        rules.push_back({std::string(safetyNetFolderName), false, "the mirror's own safety net"});
        const BackupExclusionMatcher matcher(std::move(rules));
        runFolder_ = destination_ / safetyNetFolderName / BackupEngine::makeSnapshotID(start_);

        for (std::size_t i = 0; i < plan_.sourcePaths.size(); ++i) {
            checkStop();
            mirrorSource(plan_.sourcePaths[i], rootNames[i], matcher);
        }

        const fs::path safetyNet = destination_ / safetyNetFolderName;
        const std::string currentRun = runFolder_.filename().string();
        report_.safetyNetPrunedFolders =
            expireSafetyNetRuns(safetyNet, plan_.safetyNetKeepDays, plan_.safetyNetKeepRuns, clock_.now(), currentRun) +
            pruneSafetyNetIfNeeded(safetyNet, plan_.safetyNetMaxGB, currentRun);
        report_.planID = plan_.id;
        report_.destinationPath = destination_.string();
        if (safetyNetUsed_) report_.safetyNetPath = runFolder_.string();
        report_.durationSeconds = std::max(secondsBetween(start_, clock_.now()), 0.01);
        return report_;
    }

private:
    void checkStop() const {
        if (stop_.stop_requested()) throw OperationCancelled();
    }

    void archive(const std::string& name, const fs::path& item) {
        archiveItem(runFolder_, name, item);
        ++report_.filesArchivedToSafetyNet;
        safetyNetUsed_ = true;
    }

    // A file or link where the mirror needs a folder goes to the safety net as a conflict. Each
    // folder gets the permission bits `modeOf` gives for it.
    void ensureMirrorFolder(const fs::path& base, const std::string& archivePrefix, const fs::path& relative,
                            std::set<std::string>* known, const MirrorCloneFolders::FolderMode& modeOf) {
        MirrorCloneFolders::ensureFolderChain(
            base, relative,
            [&](const fs::path& rel, const fs::path& item) { archive(archivePrefix + rel.string(), item); }, known,
            modeOf);
    }

    // The bits a mirror folder takes from the source folder it stands for: the source's own, plus
    // the owner's access, which later runs need to update the mirror. A source root given as a
    // link is walked through it, so its mode is the folder's it leads to.
    static std::optional<unsigned> mirrorModeOf(const fs::path& sourceFolder, bool isRoot = false) {
        struct stat st {};
        const int rc = isRoot ? ::stat(sourceFolder.c_str(), &st) : ::lstat(sourceFolder.c_str(), &st);
        if (rc != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return unsigned(st.st_mode & 07777) | S_IRWXU;
    }

    void mirrorSource(const std::string& sourcePath, const std::string& rootName, const BackupExclusionMatcher& matcher) {
        const fs::path root = standardised(platform::expandTilde(sourcePath));
        struct stat rootStat {};
        if (::stat(root.c_str(), &rootStat) != 0) {
            report_.warnings.push_back("Missing source: " + sourcePath +
                                       RansomwareAnomalyGuard::unmountedDriveNote(platform::driveOfPath(root)));
            return;
        }
        MirrorSourceTree tree = collectSourceTree(root, matcher, plan_.respectTimeMachineExclusions,
                                                  plan_.respectIgnoreFiles, plan_.respectGitIgnore);
        report_.warnings.insert(report_.warnings.end(), tree.warnings.begin(), tree.warnings.end());
        for (auto& excluded : tree.excluded) {
            excluded.relativePath = rootName + "/" + excluded.relativePath;
            report_.exclusions.items.push_back(std::move(excluded));
        }
        // An empty walk of a root that could not be listed says nothing about what was deleted.
        if (!tree.rootEnumerated) return;

        ensureMirrorFolder(destination_, "", rootName, nullptr,
                           [&](const fs::path&) { return mirrorModeOf(root, true); });
        const auto sourceFolderMode = [&](const fs::path& rel) { return mirrorModeOf(root / rel); };
        const fs::path mirror = destination_ / rootName;
        const std::set<std::string> unknown(tree.unreadableDirectories.begin(), tree.unreadableDirectories.end());

        if (plan_.ransomwareGuardEnabled) guard(mirror, tree, unknown);

        const std::string prefix = rootName + "/";
        std::set<std::string> known;
        for (const auto& directory : tree.directories)
            ensureMirrorFolder(mirror, prefix, directory, &known, sourceFolderMode);

        for (const auto& stale : collectStaleMirrorFiles(mirror, tree.files, unknown)) {
            checkStop();
            archive(prefix + stale.sub, stale.url);
        }

        lastProgress_.reset();
        const auto total = std::int64_t(tree.files.size());
        std::int64_t k = 0;
        for (const auto& [rel, file] : tree.files) {
            mirrorFile(rel, file, mirror, prefix, known, k, total, sourceFolderMode);
            ++k;
        }

        // A folder's time moves with every name made or archived in it: each mirror folder takes
        // its source folder's once its own items are in place, the deepest first (the walk lists
        // a folder before its contents).
        for (auto it = tree.directories.rbegin(); it != tree.directories.rend(); ++it)
            copyFolderTime(root / *it, mirror / *it);
        copyFolderTime(root, mirror, true);
    }

    // A mirror folder (never a link's target) gets the time of the source folder it stands for;
    // a source folder gone meanwhile leaves it as it is.
    static void copyFolderTime(const fs::path& sourceFolder, const fs::path& mirrorFolder, bool isRoot = false) {
        struct stat st {};
        const int rc = isRoot ? ::stat(sourceFolder.c_str(), &st) : ::lstat(sourceFolder.c_str(), &st);
        if (rc != 0 || !S_ISDIR(st.st_mode)) return;
        platform::setModificationTime(mirrorFolder, st.st_mtim);
    }

    void guard(const fs::path& mirror, const MirrorSourceTree& tree, const std::set<std::string>& unknown) {
        std::unordered_set<std::string> current;
        std::vector<RansomwareAnomalyGuard::ModifiedFile> modified;
        for (const auto& [rel, file] : tree.files) {
            current.insert(rel);
            modified.push_back({rel, file});
        }
        // A file whose mirror copy is current was there as it is at the last run: its extension is
        // no new sign. Asked only of the few files whose extension would count.
        std::unordered_set<std::string_view> unchanged;
        for (const auto& [rel, file] : tree.files) {
            struct stat src {
            }, dst{};
            if (RansomwareAnomalyGuard::hasSuspiciousExtension(rel) && ::lstat(file.c_str(), &src) == 0 &&
                ::lstat((mirror / rel).c_str(), &dst) == 0 && isCurrentCopy(dst, src))
                unchanged.insert(rel);
        }
        std::vector<BackupFileRecord> previous = collectMirrorRecords(mirror, unknown, clock_);
        const RansomwareAnomalyGuard::RunFacts facts{movedFiles(previous, current, mirror, tree), {}, &unchanged};
        const auto verdict = RansomwareAnomalyGuard::evaluate(previous, current, modified,
                                                              plan_.ransomwareMaxDeletePercent, fileSystem_, facts);
        if (verdict.shouldBlockBackup()) throw BackupError::ransomwareAnomalyBlocked(verdict.blockMessage());
        if (verdict.riskLevel == RansomwareRiskLevel::warning)
            report_.warnings.insert(report_.warnings.end(), verdict.reasons.begin(), verdict.reasons.end());
    }

    // The mirror's files whose source is gone from its path but whose content is at a source path
    // the mirror does not have yet, looked for only while the share that vanished would hold the
    // run back: a renamed or moved source file is not a deleted one.
    std::unordered_set<std::string_view> movedFiles(std::vector<BackupFileRecord>& previous,
                                                    const std::unordered_set<std::string>& current,
                                                    const fs::path& mirror, const MirrorSourceTree& tree) {
        // An item that cannot be described pairs with nothing.
        const auto statusOf = [&](const fs::path& item) -> std::optional<platform::FileStatus> {
            try {
                return fileSystem_.status(item);
            } catch (const std::system_error&) {
                return std::nullopt;
            }
        };
        std::vector<BackupFileRecord*> vanished;
        std::unordered_set<std::string_view> mirrored;
        for (auto& record : previous) {
            mirrored.insert(record.relativePath);
            if (!current.contains(record.relativePath)) vanished.push_back(&record);
        }
        const auto blocks = [&](std::size_t moved) {
            return RansomwareAnomalyGuard::vanishedShareBlocks(
                std::int64_t(previous.size()), std::int64_t(vanished.size() - moved), plan_.ransomwareMaxDeletePercent);
        };
        if (!blocks(0)) return {};
        // Sizes pair a vanished file with an arrived one: read only once a search is needed.
        std::vector<const BackupFileRecord*> gone;
        for (BackupFileRecord* record : vanished) {
            if (const auto status = statusOf(mirror / record->relativePath)) record->sizeBytes = status->size;
            gone.push_back(record);
        }
        std::vector<ScannedEntry> newFiles;
        for (const auto& [rel, file] : tree.files) {
            if (mirrored.contains(rel)) continue;
            if (const auto status = statusOf(file); status && status->isRegularFile)
                newFiles.push_back({.fullURL = file, .relativePath = rel, .sizeBytes = status->size});
        }
        std::vector<const ScannedEntry*> arrived;
        for (const auto& entry : newFiles) arrived.push_back(&entry);
        const MovedFileFinder::Options options{
            .enough = [&](std::size_t moved) { return !blocks(moved); },
            .contentOf = [&](const BackupFileRecord& record) { return mirror / record.relativePath; }};
        return MovedFileFinder::findMoved(gone, arrived, options, fileSystem_, stop_);
    }

    // A source file that is gone, or is no longer a regular file, since the walk is left out with
    // a warning; anything else wrong with it is an error of the run. `st` receives its status.
    bool sourceNoLongerThere(const std::string& name, const fs::path& source, struct stat& st) {
        if (::lstat(source.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) return false;
            report_.warnings.push_back(name + ": no longer a regular file, left out");
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) throw platform::systemError(errno, "attributes of " + source.string());
        report_.warnings.push_back(name + ": vanished before it was copied");
        return true;
    }

    void mirrorFile(const std::string& rel, const fs::path& source, const fs::path& mirror, const std::string& prefix,
                    std::set<std::string>& known, std::int64_t k, std::int64_t total,
                    const MirrorCloneFolders::FolderMode& sourceFolderMode) {
        checkStop();
        if (pauseGate_) pauseGate_->waitIfPaused(stop_);

        const fs::path target = mirror / rel;
        struct stat src {};
        if (sourceNoLongerThere(prefix + rel, source, src)) return;

        struct stat dst {};
        if (::lstat(target.c_str(), &dst) == 0) {
            if (isCurrentCopy(dst, src)) {
                ++report_.filesUnchangedSkipped;
                ++report_.filesScanned;
                report_.bytesMirrored += src.st_size;
                return;
            }
            archive(prefix + rel, target);
        }
        ensureMirrorFolder(mirror, prefix, fs::path(rel).parent_path(), &known, sourceFolderMode);

        std::optional<SQLiteHotCopy> hotCopy;
        if (plan_.sqliteHotBackupEnabled && SQLiteHotBackupHelper::isLiveSQLiteDatabase(source, fileSystem_)) {
            try {
                hotCopy.emplace(source);
            } catch (const std::exception&) {
                // The live file is copied instead; the hot copy has removed what it made.
            }
        }
        const std::int64_t size = src.st_size;
        if (!hotCopy && cloner_.cloneFile(source, target)) {
            ++report_.apfsCloneHits;
        } else {
            try {
                copyThroughPartFile(hotCopy ? hotCopy->path() : source, target, size, src);
            } catch (const std::system_error&) {
                // Gone or swapped between the look above and the copy.
                struct stat now {};
                if (!hotCopy && sourceNoLongerThere(prefix + rel, source, now)) return;
                throw;
            }
        }
        reportBitsLeftOff(prefix + rel, target, src);
        ++report_.filesCopiedOrUpdated;
        report_.bytesCopied += size;
        report_.bytesMirrored += size;
        reportProgress(rel, k, total);
        ++report_.filesScanned;
    }

    // A copy holds a set-id bit only with the source's owner or group, which a run by someone
    // else may not give it.
    void reportBitsLeftOff(const std::string& name, const fs::path& copy, const struct stat& src) {
        const unsigned special = src.st_mode & 07000;
        struct stat st {};
        if (!special || ::lstat(copy.c_str(), &st) != 0) return;
        if (const unsigned leftOff = special & ~unsigned(st.st_mode))
            report_.warnings.push_back(name + ": " + platform::bitsLeftOffText(leftOff, {src.st_uid, src.st_gid}));
    }

    void copyThroughPartFile(const fs::path& from, const fs::path& target, std::int64_t size, const struct stat& src) {
        fs::path part = target;
        part += ".vaelmirror.part." + Uuid::random().string().substr(0, 6);
        try {
            platform::copyFileContents(fileSystem_, from, part, src.st_mode & 07777, {src.st_uid, src.st_gid});
            limiter_.consume(size, stop_);
            fileSystem_.rename(part, target);
        } catch (...) {
            try {
                fileSystem_.remove(part);
            } catch (const std::system_error&) {
            }
            throw;
        }
        platform::setModificationTime(target, src.st_mtim);
    }

    void reportProgress(const std::string& rel, std::int64_t k, std::int64_t total) {
        const auto now = clock_.now();
        if (k != total - 1 && lastProgress_ && now - *lastProgress_ < progressInterval) return;
        lastProgress_ = now;
        if (!onProgress_) return;
        const double rate = double(report_.bytesCopied) / std::max(secondsBetween(start_, now), 0.05);
        onProgress_(makeProgressUpdate(plan_, rel, k + 1, total, report_.bytesCopied, rate));
    }

    const BackupPlan& plan_;
    const fs::path destination_;
    BackupPauseGate* pauseGate_;
    const BackupProgressHandler& onProgress_;
    const std::stop_token stop_;
    const Clock& clock_;
    const platform::FileCloner& cloner_;
    platform::FileSystem& fileSystem_;
    const Clock::WallTime start_;
    BackupBandwidthLimiter limiter_;
    fs::path runFolder_;
    MirrorCloneReport report_;
    bool safetyNetUsed_ = false;
    std::optional<Clock::WallTime> lastProgress_;  // of the current source
};

}  // namespace

MirrorCloneReport runMirrorClone(const BackupPlan& plan, const fs::path& destinationRoot, BackupPauseGate* pauseGate,
                                 const BackupProgressHandler& onProgress, std::stop_token stop,
                                 Environment environment) {
    if (plan.sourcePaths.empty()) throw BackupError::noSourcesConfigured();
    const Clock& clock = environment.clock ? *environment.clock : Clock::system();
    const platform::FileCloner& cloner = environment.cloner ? *environment.cloner : platform::FileCloner::system();
    platform::FileSystem& fileSystem = environment.fileSystem ? *environment.fileSystem : platform::FileSystem::real();
    return MirrorRun(plan, standardised(destinationRoot), pauseGate, onProgress, std::move(stop), clock, cloner,
                     fileSystem)
        .run();
}

}  // namespace vael::MirrorCloneEngine
