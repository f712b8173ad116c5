#pragma once
// The Time-Travel tab as plain values: its browsing state, the timeline's rows, the folder-by-
// folder listing of a snapshot, the size line, the diff rows and pills, the search rows, and the
// version-history sheet's choices. The widgets paint these and forward their input.

#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"
#include "VaelBackupCore/Mirror/MirrorSafetyNet.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Restore/RestoreConflictPolicy.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/SnapshotDiffSummary.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

enum class TimeTravelExplorerMode { files, diff, globalSearch };

inline constexpr std::array<TimeTravelExplorerMode, 3> allTimeTravelExplorerModes{
    TimeTravelExplorerMode::files, TimeTravelExplorerMode::diff, TimeTravelExplorerMode::globalSearch};
std::string_view rawValue(TimeTravelExplorerMode mode);
// Exactly the three raw values, case-sensitive.
std::optional<TimeTravelExplorerMode> timeTravelExplorerModeFromRawValue(std::string_view text);
std::string label(TimeTravelExplorerMode mode, VaelLanguage language);
std::string label(RestoreConflictPolicy policy, VaelLanguage language);

struct RestoreConflict;
struct StudioAlert;
// The question before `itemCount` selected items go back where they were backed up: the policy
// in words; under `overwrite`, how many items on disk it replaces and that they go to the trash,
// and by name (the first `namedConflicts`) those changed since the version restored, with Cancel
// the default answer then. "Restore Now" is the first answer.
inline constexpr std::size_t namedConflicts = 10;
StudioAlert restoreToOriginalQuestion(std::size_t itemCount, RestoreConflictPolicy policy,
                                      const std::vector<RestoreConflict>& conflicts, VaelLanguage language);

// The snapshots the tab lists: the plan whose vault they were read from (none without an open
// vault) and their ids, newest first. Another plan with as many snapshots is other snapshots.
struct ListedSnapshots {
    std::optional<Uuid> planID;
    std::vector<std::string> snapshotIDs;
    bool operator==(const ListedSnapshots&) const = default;
};

// The tab's browsing state; nothing of it is kept across launches.
struct TimeTravelUIState {
    std::string searchQuery;
    bool globalDeletedOnly = false;
    std::string currentFolderPrefix;  // components joined by "/", empty at the top level
    TimeTravelExplorerMode explorerMode = TimeTravelExplorerMode::files;
    std::set<std::string> selectedPaths;  // snapshot-relative; a folder stands for all beneath it
    RestoreConflictPolicy conflictPolicy = RestoreConflictPolicy::keepBoth;

    // Choosing a plan in the tab or a snapshot in the timeline: the selection is emptied and the
    // listing returns to the top level; the query, toggle, mode and policy stay.
    void resetBrowsing();
    void toggleSelection(const std::string& relativePath);
    bool operator==(const TimeTravelUIState&) const = default;
};

// The top bar's restore buttons: "Original Path" only with a selection; "Restore (N)…" or
// "Restore All…".
std::optional<std::string> originalPathButtonTitle(const TimeTravelUIState& state, VaelLanguage language);
std::string restoreButtonTitle(const TimeTravelUIState& state, VaelLanguage language);
// The same for `ticked` files ticked; 0 is "Restore All…".
std::string restoreButtonTitle(std::size_t ticked, VaelLanguage language);
// The paths the restore button passes: none (the whole snapshot) without a selection.
std::optional<std::vector<std::string>> restoreSelection(const TimeTravelUIState& state);

// "Logical: <size> · Saved in this snapshot: <p>%" / "Mantıksal: <size> · Bu görüntüde tasarruf:
// %<p>", then, on a line of its own, "Local btrfs snapshot: <name>" for a snapshot whose run took one
// (a long name beside the figures would squeeze the search field).
std::string snapshotSizeLine(std::int64_t totalLogicalBytes, double dedupSavingsPercent, VaelLanguage language,
                             const std::optional<std::string>& localSnapshotName = std::nullopt);
// The size line of snapshots by id, each computed once: a manifest never changes, and its unique
// stored bytes take a walk over every chunk reference.
class SnapshotSizeLines {
public:
    std::string line(const BackupSnapshotManifest& snapshot, VaelLanguage language);

private:
    std::map<std::string, std::pair<std::int64_t, double>> figures_;
};

std::string explorerEmptyText(VaelLanguage language);

// The timeline.
enum class TimelineContent { loading, error, list, empty };
// Loading wins over an error, an error over the list.
TimelineContent timelineContent(bool isLoading, const std::optional<std::string>& loadError, std::size_t count);
std::string timelineTitle(std::size_t count, VaelLanguage language);
// For a mirror plan, where the files and the versions it replaced are instead.
std::string timelineEmptyText(VaelLanguage language, const BackupPlan* plan = nullptr);
// A mirror plan's safety net, shown in place of the timeline: its run folders, then the files
// of the chosen one.
std::string safetyNetTitle(std::size_t count, VaelLanguage language);
std::string safetyNetEmptyText(VaelLanguage language);
struct SafetyNetRunRow {
    std::string startedAt;  // in `localeID`, by default studioLocaleID(language); the folder's name when it carries no date
    std::string figures;    // "3 files · 1.2 MB"
    bool operator==(const SafetyNetRunRow&) const = default;
};
SafetyNetRunRow safetyNetRunRow(const MirrorSafetyNetRun& run, VaelLanguage language,
                                const std::optional<std::string>& localeID = std::nullopt,
                                const std::optional<std::string>& timeZoneID = std::nullopt);
struct SafetyNetFileRow {
    std::string name;    // the file's own name
    std::string folder;  // root name and folders above it
    std::string detail;  // "1.2 KB · 14 Dec 21:05"
    bool operator==(const SafetyNetFileRow&) const = default;
};
SafetyNetFileRow safetyNetFileRow(const MirrorSafetyNetFile& file,
                                  const std::optional<std::string>& localeID = std::nullopt,
                                  const std::optional<std::string>& timeZoneID = std::nullopt,
                                  VaelLanguage language = VaelLanguage::en);
// "Restore 2 Files" for a choice, "Restore Run" without one.
std::string safetyNetRestoreTitle(std::size_t chosen, VaelLanguage language);
std::string safetyNetRestoreElsewhereTitle(VaelLanguage language);
std::string safetyNetRevealTitle(VaelLanguage language);

struct TimelineRow {
    std::string id;
    std::string createdAt;  // in `localeID`, by default studioLocaleID(language)
    bool showsPin = false;
    bool showsLock = false;
    std::optional<std::string> note;  // none for an empty note
    std::string fileCount;            // "12 files"
    std::string addedSize;            // "+1.5 KB"
    bool operator==(const TimelineRow&) const = default;
};
TimelineRow timelineRow(const BackupSnapshotManifest& snapshot, VaelLanguage language,
                        const std::optional<std::string>& localeID = std::nullopt,
                        const std::optional<std::string>& timeZoneID = std::nullopt);
struct TimelineActions {
    std::string pinTitle;
    std::string pinSymbolName;
    VaelColor deleteTint;
    std::string deleteHelp;
    bool operator==(const TimelineActions&) const = default;
};
TimelineActions timelineActions(bool isPinned, VaelLanguage language);

// The file browser.
struct SnapshotListing {
    std::vector<std::string> folderPaths;   // full relative paths, in name order
    std::vector<std::size_t> fileIndices;   // into the manifest's files, in display order
    bool operator==(const SnapshotListing&) const = default;
};
// A query that is not blank once trimmed lists every non-directory record whose lower-cased
// path holds it, in manifest order, wherever the current folder is. Otherwise the current
// folder's children: folders (also those only implied by deeper paths) then files and links,
// each in natural name order, equal names keeping manifest order.
SnapshotListing snapshotListing(const BackupSnapshotManifest& snapshot, std::string_view folderPrefix,
                                std::string_view searchQuery);
// The prefix split at "/", empty pieces dropped.
std::vector<std::string> breadcrumbComponents(std::string_view folderPrefix);
// The prefix a crumb leads to: components 0 to `index`, joined by "/".
std::string breadcrumbPrefix(const std::vector<std::string>& components, std::size_t index);
std::string breadcrumbRootTitle(VaelLanguage language);
// The whole relative path while any query is typed (even blanks), else the file name.
std::string fileRowName(const BackupFileRecord& record, std::string_view searchQuery);
std::string chunkCountText(const BackupFileRecord& record);  // "3 blk"
// History and preview: regular files of a selected plan only.
bool fileRowOffersHistoryAndPreview(const BackupFileRecord& record, bool hasSelectedPlan);
// Caches a listing until the snapshot, the folder or the query changes; the listing walks every
// record of the snapshot.
class SnapshotListingCache {
public:
    const SnapshotListing& listing(const BackupSnapshotManifest& snapshot, std::string_view folderPrefix,
                                   std::string_view searchQuery);
    std::size_t computations() const { return computations_; }

private:
    std::optional<std::tuple<std::string, std::string, std::string>> key_;
    SnapshotListing listing_;
    std::size_t computations_ = 0;
};

// The diff view.
struct DiffPill {
    std::string text;
    VaelColor color;
    bool operator==(const DiffPill&) const = default;
};
// Added, modified, deleted, and changed in permissions or time only; a sign stands before a
// count above zero.
std::array<DiffPill, 4> diffPills(const SnapshotDiffSummary& summary, VaelLanguage language);
struct DiffRow {
    std::string badge;  // "A", "M", "D", "P"
    VaelColor badgeColor;
    std::string relativePath;
    // Chosen by which sizes are known; a change of permissions or time is added to it in short.
    std::optional<std::string> sizeText;
    VaelColor sizeColor;
    // That change in full, for the row's tooltip.
    std::optional<std::string> detail;
    bool operator==(const DiffRow&) const = default;
};
DiffRow diffRow(const SnapshotDiffItem& item, VaelLanguage language = VaelLanguage::en,
                const std::optional<std::string>& timeZoneID = std::nullopt);
// The snapshots offered as base: every one but the target, newest first.
std::vector<std::string> diffBaseChoices(const std::vector<BackupSnapshotManifest>& snapshots,
                                         const std::string& targetID);
// The picker's value: the remembered base when it is offered, else "" (the automatic base, which
// is also what the comparison uses then).
std::string diffBasePickerValue(const std::optional<std::string>& diffBaseSnapshotID,
                                const std::vector<std::string>& choices);
std::optional<std::string> diffBaseFromPickerValue(const std::string& value);
std::string diffAutomaticBaseTitle(VaelLanguage language);
std::string diffNoDifferencesText(VaelLanguage language);

// The search across snapshots. A list cut at its limit says so, and how to see the rest.
std::string searchResultCountText(std::size_t results, std::size_t snapshots, VaelLanguage language,
                                  bool truncated = false);
// The search field's placeholder: what the field searches in the explorer's mode.
std::string searchFieldPlaceholder(TimeTravelExplorerMode mode, VaelLanguage language);
std::string searchInfoLine(const GlobalVaultSearchHit& hit, VaelLanguage language);
struct PresenceBadge {
    std::string text;
    VaelColor fill;
    bool operator==(const PresenceBadge&) const = default;
};
PresenceBadge presenceBadge(const GlobalVaultSearchHit& hit, VaelLanguage language);
std::string searchNoMatchText(VaelLanguage language);
// The snapshot a hit's Restore restores from; none when it is no longer loaded.
const BackupSnapshotManifest* snapshotForHit(const std::vector<BackupSnapshotManifest>& snapshots,
                                             const GlobalVaultSearchHit& hit);

// Newest wins: each request takes a ticket; only the latest ticket's result may be shown, so an
// older load that finishes later is dropped.
class LatestRequestGate {
public:
    std::uint64_t begin() { return ++latest_; }
    bool isLatest(std::uint64_t ticket) const { return ticket == latest_; }

private:
    std::uint64_t latest_ = 0;
};

// The version-history sheet.
struct FileVersionTimelineUIState {
    std::string newerVersionID;
    std::string olderVersionID;
    std::vector<TextDiffLine> diffLines;
    bool isLoadingDiff = false;
    std::optional<std::string> diffError;

    // A comparison to run: the older revision first.
    struct DiffRequest {
        FileVersionEntry older;
        FileVersionEntry newer;
        std::uint64_t ticket = 0;
    };
    // On appearance: the newest as newer, the second-newest as older, and their comparison;
    // one revision is chosen as newer and nothing is compared.
    std::optional<DiffRequest> appear(const std::vector<FileVersionEntry>& versions);
    // Starts the comparison of the chosen ids; nothing (and no state change) when either id
    // names no revision. The previous lines stay until a result arrives.
    std::optional<DiffRequest> triggerDiffLoad(const std::vector<FileVersionEntry>& versions);
    // Results of a comparison that a newer one has superseded are dropped.
    void finishDiffLoad(std::uint64_t ticket, std::vector<TextDiffLine> lines);
    void failDiffLoad(std::uint64_t ticket, std::string description);

private:
    LatestRequestGate gate_;
};

enum class VersionCardHighlight { newer, older, none };
VersionCardHighlight versionCardHighlight(const FileVersionEntry& entry, const FileVersionTimelineUIState& state);
std::string versionHistoryTitle(const std::string& relativePath, VaelLanguage language);
std::string versionHistorySubtitle(const std::string& relativePath, std::size_t revisions, VaelLanguage language);
std::string versionCardIdentityLine(const FileVersionEntry& entry);  // "<snapshot> · SHA 1a2b3c4d…"
struct SizeChange {
    std::string text;  // "+1.5 KB", "-2.0 MB"
    VaelColor color;
    bool operator==(const SizeChange&) const = default;
};
std::optional<SizeChange> versionSizeChange(const FileVersionEntry& entry, VaelLanguage language = VaelLanguage::en);

enum class LineDiffContent { oneRevisionNote, loading, error, lines };
LineDiffContent lineDiffContent(std::size_t revisions, const FileVersionTimelineUIState& state);
std::string oneRevisionNote(VaelLanguage language);
struct LineDiffSign {
    std::string sign;
    VaelColor color;
    std::optional<VaelColor> rowTint;
    bool operator==(const LineDiffSign&) const = default;
};
LineDiffSign lineDiffSign(TextDiffLineKind kind);

}  // namespace vael
