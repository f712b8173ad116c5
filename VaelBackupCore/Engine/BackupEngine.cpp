/*
 * Holds the engine's rules that need no vault: naming snapshots and source roots, turning an lstat
 * result into a scan entry, and judging whether a file still matches its record in a parent
 * snapshot. runStartOf derives a lower bound for a run's start from its manifest, and isUnchanged
 * and statusMayHaveChanged compare file times with such an instant. Where whole seconds are too
 * coarse to tell, they answer "changed", which costs another look at the file instead of trusting
 * an outdated record.
 */
#include "VaelBackupCore/Engine/BackupEngine.hpp"

#include "Platform/Folders.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

namespace vael {
namespace {

// Normalising comes first, so "/a/b/../c/" becomes "/a/c/", loses its trailing slash and gives
// "c". "/" is stripped to nothing and gives "Root".
std::string baseName(const std::string& sourcePath) {
    std::string normal = platform::expandTilde(sourcePath).lexically_normal().string();
    // A std::string can hold NUL bytes but a file name cannot. They go before the slashes are
    // stripped, so one at the end cannot hide a trailing slash.
    std::erase(normal, '\0');
    while (!normal.empty() && normal.back() == '/') normal.pop_back();
    const auto slash = normal.rfind('/');
    std::string name = slash == std::string::npos ? normal : normal.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "Root";
    return name;
}

}  // namespace

BackupEngine::BackupEngine() = default;

BackupEngine::BackupEngine(BackupEngineServices services) : services_(std::move(services)) {
    // A null clock is replaced by the system one. The engine keeps a bare pointer, so a clock
    // passed in must outlive it.
    if (!services_.clock) services_.clock = &Clock::system();
}

bool BackupEngine::isUnchanged(const ScannedEntry& entry, const BackupFileRecord& parentRecord,
                               Date parentRunStartedAt) {
    using std::chrono::floor;
    using std::chrono::seconds;
    // The inode catches a file replaced by another of the same size and time.
    if (entry.sizeBytes != parentRecord.sizeBytes || entry.inode != parentRecord.inode) return false;
    const auto recordedSecond = floor<seconds>(parentRecord.modifiedAt);
    if (floor<seconds>(entry.modifiedAt) != recordedSecond) return false;
    // The recorded second must be over when the parent run starts. A file recorded at 10:00:05 is
    // trusted for a start at 10:00:06, but not for one at 10:00:05.9.
    return recordedSecond + seconds{1} <= parentRunStartedAt;
}

bool BackupEngine::statusMayHaveChanged(const ScannedEntry& entry, Date parentRunStartedAt) {
    using std::chrono::floor;
    using std::chrono::seconds;
    if (!entry.statusChangedAt) return true;
    // The same boundary as in isUnchanged, seen from the other side: a status change at 10:00:05.3
    // counts for a start at 10:00:05.8, but not for one at 10:00:06.
    return floor<seconds>(*entry.statusChangedAt) + seconds{1} > parentRunStartedAt;
}

Date BackupEngine::runStartOf(const BackupSnapshotManifest& manifest) {
    double duration = manifest.durationSeconds;
    // A damaged figure only makes more files count as changed, never fewer.
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    // The cap keeps the conversion to clock ticks in range: even in nanoseconds, 1e9 seconds are
    // 1e18 ticks, which fit in 64 bits.
    duration = std::min(duration, 1e9);
    const auto elapsed = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(duration));
    // The creation time is treated as the end of the run. Created at 12:00:10 after 4.5 seconds
    // gives 12:00:04.5.
    return std::chrono::floor<std::chrono::seconds>(manifest.createdAt) - elapsed - std::chrono::seconds{1};
}

std::string BackupEngine::makeSnapshotID(Date date) { return makeSnapshotID(date, Uuid::random()); }

std::string BackupEngine::makeSnapshotID(Date date, const Uuid& uuid) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Zero padding keeps the
    // fields at a fixed width, so text order follows time; within one second the random part
    // decides.
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, text::asciiLowercased(uuid.string().substr(0, 6)));
}

std::vector<std::string> BackupEngine::uniqueRootNames(const std::vector<std::string>& sourcePaths) {
    std::map<std::string, int> counts;
    std::set<std::string> handedOut;
    std::vector<std::string> names;
    names.reserve(sourcePaths.size());
    for (const auto& path : sourcePaths) {
        const std::string base = baseName(path);
        int& count = counts[base];
        std::string name;
        // A suffixed name can collide with a folder really called that. "/a/x", "/b/x-2" and
        // "/c/x" give "x", "x-2" and "x-3", because the third finds "x-2" taken. The names
        // therefore depend on the order of the sources.
        do {
            ++count;
            name = count == 1 ? base : fmt::format("{}-{}", base, count);
        } while (handedOut.contains(name));
        handedOut.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

std::optional<ScannedEntry> BackupEngine::buildScannedEntry(const std::filesystem::path& fullURL,
                                                            std::string relativePath, std::int64_t rootIndex) {
    struct stat st {};
    if (::lstat(fullURL.c_str(), &st) != 0) return std::nullopt;
    return buildScannedEntry(fullURL, std::move(relativePath), rootIndex, st);
}

std::optional<ScannedEntry> BackupEngine::buildScannedEntry(const std::filesystem::path& fullURL,
                                                            std::string relativePath, std::int64_t rootIndex,
                                                            const struct ::stat& st) {
    ScannedEntry entry;
    // Sockets, pipes and devices leave through the default case with no entry. Only regular files
    // get a size here.
    switch (st.st_mode & S_IFMT) {
        case S_IFDIR: entry.kind = BackupEntryKind::directory; break;
        case S_IFREG:
            entry.kind = BackupEntryKind::file;
            entry.sizeBytes = std::int64_t(st.st_size);
            break;
        case S_IFLNK: {
            entry.kind = BackupEntryKind::symlink;
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(fullURL, ec);
            // This leaves the switch, not the function: a link whose target cannot be read still
            // yields an entry, without a target.
            if (ec) break;
            if (text::isValidUtf8(target.native())) {
                entry.symlinkTarget = target.native();
            } else {
                // The readable form alone would lose the real target, so the exact bytes are kept
                // beside it, and only in this case.
                entry.symlinkTarget = text::withInvalidBytesShown(target.native());
                entry.symlinkTargetBytes = target.native();
            }
            break;
        }
        default: return std::nullopt;
    }
    entry.fullURL = fullURL;
    entry.relativePath = std::move(relativePath);
    entry.sourceRootIndex = rootIndex;
    const auto timeOf = [](const struct timespec& t) {
        return Date{std::chrono::duration_cast<Date::duration>(std::chrono::seconds{t.tv_sec} +
                                                               std::chrono::nanoseconds{t.tv_nsec})};
    };
    entry.modifiedAt = timeOf(st.st_mtim);
    entry.statusChangedAt = timeOf(st.st_ctim);
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits: mode
    // 0104755 is stored as 04755.
    entry.posixPermissions = std::int64_t(st.st_mode & 07777);
    entry.ownerID = std::uint32_t(st.st_uid);
    entry.groupID = std::uint32_t(st.st_gid);
    entry.inode = std::uint64_t(st.st_ino);
    return entry;
}

std::string BackupEngine::walkErrorWarning(const std::filesystem::path& item, std::string_view errorDescription) {
    std::filesystem::path name = item.filename();
    if (name.empty()) name = item.parent_path().filename();  // a folder given with a trailing "/"
    // File names on Linux are raw bytes, so invalid UTF-8 is made visible before the name enters a
    // warning.
    return text::withInvalidBytesShown(name.native()) + ": " + std::string(errorDescription);
}

}  // namespace vael
