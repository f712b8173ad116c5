/*
 * Turns snapshot manifests, diff summaries, search hits and file versions into the texts, colours,
 * rows and choices that the snapshot browsing screens show. The free functions read what they are
 * given and return new values, with each text written in English and Turkish and picked by
 * language. State lives in a few objects: the ticked paths and current folder, two caches that
 * depend on the snapshot id, and the state of the version comparison. A comparison starts in
 * appear or triggerDiffLoad, which hand out a ticket; finishDiffLoad or failDiffLoad must bring
 * that ticket back, and an outdated one is ignored.
 */
#include "VaelBackupApp/Studio/TimeTravelState.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"

#include "VaelBackupApp/Studio/StudioDates.hpp"
#include "VaelBackupApp/Studio/StudioDialogs.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace vael {

namespace {

using studio::pair;

// The colour is taken by value, so a palette constant passed in keeps its own opacity.
VaelColor withOpacity(VaelColor color, double opacity) {
    color.opacity = opacity;
    return color;
}

// "docs/a.txt" gives "a.txt", a path without a slash comes back whole, and a path that ends in a
// slash gives an empty string.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns a pointer into the given vector, so it is valid only until that vector changes or goes
// away. With duplicate ids the first entry wins; no match gives null.
template <typename Entry>
const Entry* firstWithID(const std::vector<Entry>& entries, const std::string& id) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id() == id; });
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace

// These strings are what timeTravelExplorerModeFromRawValue matches against, so changing one means
// text written with the old spelling is no longer recognised. They are literals, which keeps the
// returned view valid for the whole run.
std::string_view rawValue(TimeTravelExplorerMode mode) {
    switch (mode) {
        case TimeTravelExplorerMode::files: return "files";
        case TimeTravelExplorerMode::diff: return "diff";
        case TimeTravelExplorerMode::globalSearch: return "globalSearch";
    }
    // Reached only by a value outside the cases above, which is then treated as the files mode.
    return "files";
}

// Compares against rawValue instead of keeping its own table, so both directions agree. The match
// is exact: "diff" is found, "Diff" gives nullopt. A mode can be read back only if
// allTimeTravelExplorerModes lists it.
std::optional<TimeTravelExplorerMode> timeTravelExplorerModeFromRawValue(std::string_view text) {
    for (auto mode : allTimeTravelExplorerModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

std::string label(TimeTravelExplorerMode mode, VaelLanguage language) {
    switch (mode) {
        case TimeTravelExplorerMode::files: return pair("Files", "Dosyalar", language);
        case TimeTravelExplorerMode::diff: return pair("Diff", "Fark", language);
        case TimeTravelExplorerMode::globalSearch: return pair("Global Search", "Tüm Kasa Ara", language);
    }
    // Without a default case a compiler can warn when an enumerator has no label. A value outside
    // the enum ends here with an empty string.
    return {};
}

// restoreToOriginalQuestion puts this same label into its text, so the wording chosen here appears
// in the confirmation as well.
std::string label(RestoreConflictPolicy policy, VaelLanguage language) {
    switch (policy) {
        case RestoreConflictPolicy::keepBoth: return pair("Keep Both", "İkisini Koru", language);
        case RestoreConflictPolicy::overwrite: return pair("Overwrite", "Üzerine Yaz", language);
        case RestoreConflictPolicy::skipExisting: return pair("Skip Existing", "Varolanı Atla", language);
    }
    return {};
}

// Both are cleared together because both are paths within the snapshot being browsed. A path left
// ticked would still be counted by restoreButtonTitle and returned by restoreSelection.
void TimeTravelUIState::resetBrowsing() {
    selectedPaths.clear();
    currentFolderPrefix.clear();
}

// Builds the question asked before files go back to their original place. The conflicts matter
// only under the overwrite policy; with keepBoth or skipExisting the list is ignored and the alert
// stays informational.
StudioAlert restoreToOriginalQuestion(std::size_t itemCount, RestoreConflictPolicy policy,
                                      const std::vector<RestoreConflict>& conflicts, VaelLanguage language) {
    const std::string n = std::to_string(itemCount);
    const std::string policyName = label(policy, language);
    std::string text = pair("Conflict policy: " + policyName + ". Files are SHA-256 verified before moving into place.",
                            "Çakışma politikası: " + policyName +
                                ". Dosyalar yerine taşınmadan önce SHA-256 ile doğrulanır.",
                            language);
    // Stays empty unless the policy is overwrite and a conflict is newer on disk. Whether it is
    // empty later decides both the list of paths and the warning style.
    std::vector<std::string> newer;
    if (policy == RestoreConflictPolicy::overwrite && !conflicts.empty()) {
        const std::string replaced = std::to_string(conflicts.size());
        // The count is always worded in English because it sits inside the English sentence. The
        // Turkish sentence uses the bare number, since its noun stays singular after a number.
        text += pair("\n\n" + vaelCount(std::int64_t(conflicts.size()), {"item", "items", ""}, VaelLanguage::en) +
                         " already there will be replaced; what they replace goes to the trash.",
                     "\n\nOrada bulunan " + replaced + " öğe değiştirilecek; yerine konanlar çöp kutusuna taşınır.",
                     language);
        for (const RestoreConflict& conflict : conflicts)
            if (conflict.newerOnDisk) newer.push_back(platform::abbreviateHome(conflict.path.string()));
    }
    if (!newer.empty()) {
        text += pair("\n\nChanged on disk since this version was backed up:",
                     "\n\nBu sürüm yedeklendikten sonra diskte değişenler:", language);
        // Names at most namedConflicts paths so that the alert stays readable. With three paths
        // more than that, the first namedConflicts are listed and the last line says "… and 3
        // more".
        for (std::size_t i = 0; i < std::min(newer.size(), namedConflicts); ++i) text += "\n  " + newer[i];
        if (newer.size() > namedConflicts) {
            // The sizes are unsigned, so this subtraction relies on the check just above; without
            // it a shorter list would wrap around to a huge number.
            const std::string more = std::to_string(newer.size() - namedConflicts);
            text += pair("\n  … and " + more + " more", "\n  … ve " + more + " tane daha", language);
        }
    }
    StudioAlert alert{StudioAlert::Style::informational,
                      pair("Restore " + vaelCount(std::int64_t(itemCount), {"Item", "Items", ""}, VaelLanguage::en) + " to Original Location?",
                           n + " Öğe Orijinal Konumuna Geri Yüklensin mi?", language),
                      std::move(text),
                      {pair("Restore Now", "Şimdi Geri Yükle", language), pair("Cancel", "Vazgeç", language)}};
    // Work changed since the backup is not replaced by a slip of the Enter key.
    if (!newer.empty()) {
        alert.style = StudioAlert::Style::warning;
        // Index 1 is Cancel in the button list above. If the buttons are reordered, this number
        // has to change with them.
        alert.defaultButton = 1;
    }
    return alert;
}

// erase returns how many entries it removed: 0 means the path was not ticked, so it is added. Two
// calls with the same path leave the selection as it was.
void TimeTravelUIState::toggleSelection(const std::string& relativePath) {
    if (!selectedPaths.erase(relativePath)) selectedPaths.insert(relativePath);
}

// Gives no title while nothing is ticked, whereas restoreButtonTitle then offers to restore
// everything.
std::optional<std::string> originalPathButtonTitle(const TimeTravelUIState& state, VaelLanguage language) {
    if (state.selectedPaths.empty()) return std::nullopt;
    return pair("Original Path", "Orijinal Konum", language);
}

std::string restoreButtonTitle(const TimeTravelUIState& state, VaelLanguage language) {
    return restoreButtonTitle(state.selectedPaths.size(), language);
}

// Zero means the whole snapshot and not an empty restore: 0 gives "Restore All…", 3 gives "Restore
// (3)…".
std::string restoreButtonTitle(std::size_t ticked, VaelLanguage language) {
    if (ticked == 0) return pair("Restore All…", "Tümünü Geri Yükle…", language);
    const std::string n = std::to_string(ticked);
    return pair("Restore (" + n + ")…", "Geri Yükle (" + n + ")…", language);
}

// nullopt is returned instead of an empty list when nothing is ticked, the same case that
// restoreButtonTitle labels "Restore All…". A caller has to keep the two apart from a list of
// chosen paths.
std::optional<std::vector<std::string>> restoreSelection(const TimeTravelUIState& state) {
    if (state.selectedPaths.empty()) return std::nullopt;
    return std::vector<std::string>(state.selectedPaths.begin(), state.selectedPaths.end());
}

// The result is one line, or two when a local snapshot name is given, so whatever shows it needs
// room for a line break.
std::string snapshotSizeLine(std::int64_t totalLogicalBytes, double dedupSavingsPercent, VaelLanguage language,
                             const std::optional<std::string>& localSnapshotName) {
    const std::string percent = savingsPercentText(dedupSavingsPercent, language);
    const std::string size = VaelByteFormatter::format(totalLogicalBytes, language);
    std::string line = pair("Logical: " + size + " · Saved in this snapshot: " + percent,
                            "Mantıksal: " + size + " · Bu görüntüde tasarruf: " + percent, language);
    if (localSnapshotName)
        line += pair("\nLocal btrfs snapshot: ", "\nYerel btrfs snapshot: ", language) + *localSnapshotName;
    return line;
}

// Remembers the two figures for each snapshot id, so dedupSavingsPercent runs once per snapshot
// and not on each call. The text itself is built anew every time, which is why the language is not
// part of the key. This relies on the figures of a given id staying the same.
std::string SnapshotSizeLines::line(const BackupSnapshotManifest& snapshot, VaelLanguage language) {
    auto found = figures_.find(snapshot.id);
    if (found == figures_.end()) {
        // std::pair is written out because plain pair names the two-language helper here. emplace
        // returns an iterator and a flag; the iterator is kept so that both paths continue with
        // the same variable.
        found = figures_.emplace(snapshot.id, std::pair(snapshot.totalLogicalBytes, snapshot.dedupSavingsPercent())).first;
    }
    return snapshotSizeLine(found->second.first, found->second.second, language);
}

std::string explorerEmptyText(VaelLanguage language) {
    return pair("Select a snapshot to browse files, quick-preview, or inspect changes.",
                "Dosyaları gezmek, hızlı önizlemek veya farkları görmek için bir anlık görüntü seçin.", language);
}

// The order of the checks sets the priority. Loading hides an earlier error, and an error hides
// the list: with loadError set and a count of 5 the result is still error.
TimelineContent timelineContent(bool isLoading, const std::optional<std::string>& loadError, std::size_t count) {
    if (isLoading) return TimelineContent::loading;
    if (loadError) return TimelineContent::error;
    return count > 0 ? TimelineContent::list : TimelineContent::empty;
}

std::string timelineTitle(std::size_t count, VaelLanguage language) {
    const std::string n = std::to_string(count);
    return pair("Snapshots (" + n + ")", "Anlık Görüntüler (" + n + ")", language);
}

// A mirror plan gets its own explanation, because advice to run a backup first would never make
// snapshots appear for it. plan may be null, which gives the general text.
std::string timelineEmptyText(VaelLanguage language, const BackupPlan* plan) {
    if (plan && plan->backupMode == BackupPlanMode::mirrorCloneSafetyNet) {
        const std::string where = plan->destination.summaryText();
        return pair("A mirror plan keeps no snapshots: its files are copied as they are to " + where +
                        ", and every file a run replaced or deleted is kept in the _VaelSafetyNet folder there.",
                    "Ayna planı anlık görüntü tutmaz: dosyaları olduğu gibi " + where +
                        " konumuna kopyalanır ve bir çalışmanın değiştirdiği veya sildiği her dosya oradaki "
                        "_VaelSafetyNet klasöründe saklanır.",
                    language);
    }
    return pair("No snapshots yet. Run a backup first.", "Henüz anlık görüntü yok. Önce bir yedek çalıştırın.",
                language);
}

std::string safetyNetTitle(std::size_t count, VaelLanguage language) {
    const std::string n = std::to_string(count);
    return pair("Earlier Versions (" + n + ")", "Önceki Sürümler (" + n + ")", language);
}

std::string safetyNetEmptyText(VaelLanguage language) {
    return pair("No earlier versions yet: a mirror run keeps here what it replaces or removes",
                "Henüz önceki sürüm yok: bir ayna çalışması değiştirdiğini veya kaldırdığını burada saklar",
                language);
}

// A run without a start time is shown under its id, so the row still has something to tell it by.
// Without a localeID the date follows the language of the interface.
SafetyNetRunRow safetyNetRunRow(const MirrorSafetyNetRun& run, VaelLanguage language,
                                const std::optional<std::string>& localeID, const std::optional<std::string>& timeZoneID) {
    return {.startedAt = run.startedAt
                             ? formatStudioDate(*run.startedAt, localeID.value_or(studioLocaleID(language)), timeZoneID)
                             : run.id,
.figures = vaelCount(std::int64_t(run.files.size()), studio::files, language) + " · " + VaelByteFormatter::format(run.totalBytes, language)};
}

// Splits the path at its last slash and puts the root name before the folder. With root "Home",
// "docs/a/x.txt" becomes name "x.txt" in folder "Home/docs/a", while "x.txt" alone gets the folder
// "Home".
SafetyNetFileRow safetyNetFileRow(const MirrorSafetyNetFile& file, const std::optional<std::string>& localeID,
                                  const std::optional<std::string>& timeZoneID, VaelLanguage language) {
    const auto slash = file.relativePath.rfind('/');
    return {.name = slash == std::string::npos ? file.relativePath : file.relativePath.substr(slash + 1),
            .folder = file.rootName + (slash == std::string::npos ? "" : "/" + file.relativePath.substr(0, slash)),
            .detail = VaelByteFormatter::format(file.sizeBytes, language) + " · " +
                      formatStudioDate(file.modifiedAt, localeID, timeZoneID)};
}

// Zero chosen files means the whole run. One gives "Restore 1 File" and two "Restore 2 Files",
// while the Turkish title keeps one form for every number.
std::string safetyNetRestoreTitle(std::size_t chosen, VaelLanguage language) {
    if (chosen == 0) return pair("Restore Run", "Çalışmayı Geri Yükle", language);
    const std::int64_t n = std::int64_t(chosen);
    return pair("Restore " + vaelCount(n, {"File", "Files", ""}, VaelLanguage::en),
                std::to_string(n) + " Dosyayı Geri Yükle", language);
}

std::string safetyNetRestoreElsewhereTitle(VaelLanguage language) {
    return pair("Restore To…", "Şuraya Geri Yükle…", language);
}

std::string safetyNetRevealTitle(VaelLanguage language) { return pair("Reveal", "Göster", language); }

// Gathers what one entry of the timeline shows. The added size is what this snapshot newly stored,
// not the logical total that snapshotSizeLine reports, so a large snapshot can show a small figure
// here.
TimelineRow timelineRow(const BackupSnapshotManifest& snapshot, VaelLanguage language,
                        const std::optional<std::string>& localeID, const std::optional<std::string>& timeZoneID) {
    TimelineRow row;
    row.id = snapshot.id;
    row.createdAt = formatStudioDate(snapshot.createdAt, localeID.value_or(studioLocaleID(language)), timeZoneID);
    row.showsPin = snapshot.isPinned;
    row.showsLock = snapshot.encryptionEnabled;
    // An empty note is not copied, so the row's note keeps its initial value.
    if (!snapshot.note.empty()) row.note = snapshot.note;
    row.fileCount = vaelCount(snapshot.totalFileCount, studio::files, language);
    row.addedSize = "+" + VaelByteFormatter::format(snapshot.newlyStoredBytes, language);
    return row;
}

// isPinned is the present state, while title and icon name what a click will do: a pinned snapshot
// gets "Unpin" with "pin.slash". The values are filled in by position, so their order must follow
// the fields of TimelineActions.
TimelineActions timelineActions(bool isPinned, VaelLanguage language) {
    return {isPinned ? pair("Unpin", "Kaldır", language) : pair("Pin (Keep)", "Sabitle", language),
            isPinned ? "pin.slash" : "pin.fill", isPinned ? VaelGlassTokens::textMuted : VaelGlassTokens::danger,
            pair("Delete snapshot & orphan chunks", "Anlık görüntüyü ve yetim blokları sil", language)};
}

// Works in two ways. With a query it searches the whole snapshot and ignores folderPrefix; without
// one it lists the direct children of that folder. fileIndices point into snapshot.files, so they
// mean something only together with the same manifest.
SnapshotListing snapshotListing(const BackupSnapshotManifest& snapshot, std::string_view folderPrefix,
                                std::string_view searchQuery) {
    const auto& records = snapshot.files;
    SnapshotListing listing;
    // Trimming comes before the empty check, so a query made only of spaces still gives the folder
    // view. Lowercasing here and on each path below makes the search ignore case.
    const std::string query = text::lowercased(text::trimmed(searchQuery));
    if (!query.empty()) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Directories are never hits themselves, but the files in them are, because the full
            // path is searched: "reports" finds "reports/may.txt" even though the file name does
            // not contain it.
            if (records[i].kind == BackupEntryKind::directory) continue;
            if (text::lowercased(records[i].relativePath).find(query) != std::string::npos) {
                listing.fileIndices.push_back(i);
            }
        }
        // Search results keep the manifest's order and carry no folders; the sorting below applies
        // only to the folder view.
        return listing;
    }

    // The closing slash keeps "docs" from also matching "docs2/a.txt". The root has an empty base,
    // which every path starts with. folderPrefix must come without a trailing slash, since "docs/"
    // would become "docs//".
    const std::string base = folderPrefix.empty() ? std::string() : std::string(folderPrefix) + "/";
    std::unordered_set<std::string> seenFolders;
    // The same folder can turn up through its own record and again through each record below it;
    // the set lets only the first one into the list. path is copied into the set first, so moving
    // it afterwards is fine.
    const auto addFolder = [&](std::string path) {
        if (seenFolders.insert(path).second) listing.folderPaths.push_back(std::move(path));
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& path = records[i].relativePath;
        if (!path.starts_with(base)) continue;
        const std::string_view rest = std::string_view(path).substr(base.size());
        // A path equal to the base itself would leave an entry without a name.
        if (rest.empty()) continue;
        const auto slash = rest.find('/');
        if (slash != std::string_view::npos) {
            // Something deeper shows up as the folder on the way to it: in "docs", the record
            // "docs/img/a.png" leaves "img/a.png" and adds "docs/img". A folder is therefore
            // listed even if the manifest has no directory record for it.
            addFolder(base + std::string(rest.substr(0, slash)));
        } else if (records[i].kind == BackupEntryKind::directory) {
            addFolder(path);
        } else {
            // Whatever is not a directory lands here, so kinds other than plain files are listed
            // too.
            listing.fileIndices.push_back(i);
        }
    }
    // All these paths share the same base, so comparing them whole orders them by their last part.
    std::stable_sort(listing.folderPaths.begin(), listing.folderPaths.end(),
                     [](const std::string& a, const std::string& b) { return text::compareLocalizedStandard(a, b) < 0; });
    // Names are looked up once and not in each comparison of the sort. The vector covers all
    // records because it is addressed by record index; places for records not listed stay empty.
    std::vector<std::string> names(records.size());
    for (std::size_t i : listing.fileIndices) names[i] = records[i].fileName();
    // Files whose names compare as equal keep their manifest order.
    std::stable_sort(listing.fileIndices.begin(), listing.fileIndices.end(), [&](std::size_t a, std::size_t b) {
        return text::compareLocalizedStandard(names[a], names[b]) < 0;
    });
    return listing;
}

// Splits at slashes and drops empty parts: "docs/img" gives "docs" and "img", and so does
// "docs//img/". An empty prefix, meaning the root, gives an empty list.
std::vector<std::string> breadcrumbComponents(std::string_view folderPrefix) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= folderPrefix.size()) {
        // When no slash is left, find returns npos and min turns that into the length, so the last
        // part is cut out like the others. For "docs/img", start goes 0, 5, 9 and the loop ends
        // because 9 is beyond the length of 8.
        const std::size_t end = std::min(folderPrefix.find('/', start), folderPrefix.size());
        if (end > start) components.emplace_back(folderPrefix.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// The part at index is included: from "docs", "img", "raw", index 1 gives "docs/img". An index
// past the end gives the full path. The result has no trailing slash, which is the form
// snapshotListing needs.
std::string breadcrumbPrefix(const std::vector<std::string>& components, std::size_t index) {
    std::string prefix;
    for (std::size_t i = 0; i <= index && i < components.size(); ++i) {
        if (i > 0) prefix += '/';
        prefix += components[i];
    }
    return prefix;
}

std::string breadcrumbRootTitle(VaelLanguage language) { return pair("Vault Root", "Kasa Kökü", language); }

// Search hits come from many folders, so the full path is shown to tell files of the same name
// apart; in a folder view the name is enough.
std::string fileRowName(const BackupFileRecord& record, std::string_view searchQuery) {
    return searchQuery.empty() ? record.fileName() : record.relativePath;
}

std::string chunkCountText(const BackupFileRecord& record) { return std::to_string(record.chunks.size()) + " blk"; }

// Only entries of kind file qualify, so directories and other kinds never do, and a plan has to be
// selected as well.
bool fileRowOffersHistoryAndPreview(const BackupFileRecord& record, bool hasSelectedPlan) {
    return hasSelectedPlan && record.kind == BackupEntryKind::file;
}

// Keeps only the most recent listing. The returned reference points to the cache's own member, so
// a call with another snapshot, folder or query replaces its content; copy it to keep it longer.
// The manifest is recognised by id alone, so its files must not change under the same id.
const SnapshotListing& SnapshotListingCache::listing(const BackupSnapshotManifest& snapshot,
                                                     std::string_view folderPrefix, std::string_view searchQuery) {
    auto key = std::tuple(snapshot.id, std::string(folderPrefix), std::string(searchQuery));
    if (key_ != key) {
        listing_ = snapshotListing(snapshot, folderPrefix, searchQuery);
        // The key is stored after the listing. If snapshotListing throws, the old key still
        // belongs to the old listing.
        key_ = std::move(key);
        ++computations_;
    }
    return listing_;
}

std::array<DiffPill, 4> diffPills(const SnapshotDiffSummary& summary, VaelLanguage language) {
    // The sign is added only to counts above zero: 3 gives "+3 Added", 0 gives "0 Added".
    const auto counted = [](std::string_view sign, std::int64_t count) {
        return (count > 0 ? std::string(sign) : std::string()) + std::to_string(count) + " ";
    };
    return {DiffPill{counted("+", summary.addedCount()) + pair("Added", "Eklendi", language), VaelGlassTokens::success},
            DiffPill{counted("~", summary.modifiedCount()) + pair("Modified", "Değişti", language),
                     VaelGlassTokens::warning},
            DiffPill{counted("-", summary.deletedCount()) + pair("Deleted", "Silindi", language), VaelGlassTokens::danger},
            DiffPill{counted("", summary.attributesCount()) +
                         pair("Permissions or Time", "İzin veya Zaman", language),
                     VaelGlassTokens::textSecondary}};
}

// Builds one row of the comparison in three steps: the badge from the kind, the size text from
// whichever sizes are present, then changes of permissions and time added to it or put in its
// place.
DiffRow diffRow(const SnapshotDiffItem& item, VaelLanguage language, const std::optional<std::string>& timeZoneID) {
    DiffRow row;
    switch (item.kind) {
        case SnapshotDiffKind::added: row.badge = "A", row.badgeColor = VaelGlassTokens::success; break;
        case SnapshotDiffKind::modified: row.badge = "M", row.badgeColor = VaelGlassTokens::warning; break;
        case SnapshotDiffKind::deleted: row.badge = "D", row.badgeColor = VaelGlassTokens::danger; break;
        case SnapshotDiffKind::attributes: row.badge = "P", row.badgeColor = VaelGlassTokens::textSecondary; break;
    }
    row.relativePath = item.relativePath;
    const auto format = [language](std::int64_t bytes) { return VaelByteFormatter::format(bytes, language); };
    // The sizes that are present decide the text, not the kind: both give "old → new", only a
    // current one is coloured as added, only a previous one as deleted. With neither, the size
    // text stays unset.
    if (item.previousSize && item.currentSize) {
        row.sizeText = format(*item.previousSize) + " → " + format(*item.currentSize);
        row.sizeColor = VaelGlassTokens::textSecondary;
    } else if (item.currentSize) {
        row.sizeText = format(*item.currentSize);
        row.sizeColor = VaelGlassTokens::success;
    } else if (item.previousSize) {
        row.sizeText = format(*item.previousSize);
        row.sizeColor = VaelGlassTokens::danger;
    }
    // Content unchanged, the sizes say nothing: what changed stands in their place.
    std::vector<std::string> brief;
    // brief feeds the row itself and full its longer detail. Both are always filled in the same
    // steps, so checking brief for emptiness below covers both.
    std::vector<std::string> full;
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky: 0100644 is shown as 0644. Having both values is what counts as a change; they are
    // not compared here.
    if (item.previousPermissions && item.currentPermissions) {
        const std::string modes = fmt::format("{:04o} → {:04o}", *item.previousPermissions & 07777,
                                              *item.currentPermissions & 07777);
        brief.push_back(modes);
        full.push_back(pair("Permissions ", "İzinler ", language) + modes);
    }
    if (item.previousModifiedAt && item.currentModifiedAt) {
        brief.push_back(pair("new time", "yeni zaman", language));
        const std::string locale = studioLocaleID(language);
        full.push_back(pair("Modified ", "Değiştirilme ", language) +
                       formatStudioDate(*item.previousModifiedAt, locale, timeZoneID) + " → " +
                       formatStudioDate(*item.currentModifiedAt, locale, timeZoneID));
    }
    if (!brief.empty()) {
        const std::string changes = fmt::format("{}", fmt::join(brief, " · "));
        // For an attributes entry the changes replace the sizes. For the other kinds they follow
        // the sizes, as in "size → size · 0644 → 0755".
        row.sizeText = item.kind == SnapshotDiffKind::attributes ? changes : row.sizeText.value_or("") + " · " + changes;
        row.sizeColor = VaelGlassTokens::textSecondary;
        row.detail = fmt::format("{}", fmt::join(full, " · "));
    }
    return row;
}

// Keeps the order of the snapshots and leaves out the target, so it cannot be compared with
// itself.
std::vector<std::string> diffBaseChoices(const std::vector<BackupSnapshotManifest>& snapshots,
                                         const std::string& targetID) {
    std::vector<std::string> choices;
    for (const auto& snapshot : snapshots)
        if (snapshot.id != targetID) choices.push_back(snapshot.id);
    return choices;
}

// An empty value stands for the automatic base. A remembered base that is not among the choices,
// for example because it has become the target, also falls back to it, so the picker never holds a
// value it does not offer.
std::string diffBasePickerValue(const std::optional<std::string>& diffBaseSnapshotID,
                                const std::vector<std::string>& choices) {
    if (!diffBaseSnapshotID) return {};
    return std::find(choices.begin(), choices.end(), *diffBaseSnapshotID) == choices.end() ? std::string()
                                                                                           : *diffBaseSnapshotID;
}

// The reverse of diffBasePickerValue: the empty entry becomes nullopt again, so no snapshot id may
// be empty.
std::optional<std::string> diffBaseFromPickerValue(const std::string& value) {
    if (value.empty()) return std::nullopt;
    return value;
}

std::string diffAutomaticBaseTitle(VaelLanguage language) {
    return pair("Previous Snapshot (Auto)", "Önceki Görüntü (Oto)", language);
}

std::string diffNoDifferencesText(VaelLanguage language) {
    return pair("No file differs between these snapshots, in content, permissions or time.",
                "Bu iki anlık görüntü arasında içeriği, izinleri ya da zamanı değişen dosya yok.", language);
}

// When truncated is set, results is only the number of hits returned, so the text says "First" and
// asks for a narrower search instead of presenting the number as the total.
std::string searchResultCountText(std::size_t results, std::size_t snapshots, VaelLanguage language,
                                  bool truncated) {
    const std::string r = std::to_string(results);
    const std::string s = std::to_string(snapshots);
    const std::string across = vaelCount(std::int64_t(snapshots), {"snapshot", "snapshots", ""}, VaelLanguage::en);
    if (truncated)
        return pair("First " + r + " matches across " + across + " — more match: narrow the search",
                    s + " görüntüde ilk " + r + " eşleşme — daha fazlası var: aramayı daraltın", language);
    return pair(vaelCount(std::int64_t(results), {"match", "matches", ""}, VaelLanguage::en) + " across " + across,
                s + " görüntüde " + r + " eşleşme", language);
}

std::string searchFieldPlaceholder(TimeTravelExplorerMode mode, VaelLanguage language) {
    if (mode == TimeTravelExplorerMode::globalSearch)
        return pair("Search every snapshot by name or path (e.g. *.pdf)…",
                    "Tüm görüntülerde ad veya yola göre ara (ör. *.pdf)…", language);
    return pair("Search all files in snapshot…", "Anlık görüntüdeki tüm dosyalarda ara…", language);
}

std::string searchInfoLine(const GlobalVaultSearchHit& hit, VaelLanguage language) {
    const std::string revisions = std::to_string(hit.revisionCount);
    const std::string size = VaelByteFormatter::format(hit.latestSizeBytes, language);
    return pair("Last seen in " + hit.latestSnapshotID + " · " + revisions + " rev · " + size,
                "Son görüldü: " + hit.latestSnapshotID + " · " + revisions + " sürüm · " + size, language);
}

// DELETED says only that the file is absent from the latest snapshot; the hit still names the
// snapshot that last held it, which snapshotForHit looks up.
PresenceBadge presenceBadge(const GlobalVaultSearchHit& hit, VaelLanguage language) {
    if (hit.existsInLatestSnapshot) return {pair("ACTIVE", "AKTİF", language), VaelGlassTokens::success};
    return {pair("DELETED", "SİLİNMİŞ", language), VaelGlassTokens::danger};
}

std::string searchNoMatchText(VaelLanguage language) {
    return pair("No matching historical files found. Try wildcard patterns such as *.pdf or *.cpp.",
                "Eşleşen geçmiş dosya bulunamadı. *.pdf veya *.cpp gibi joker desenleri deneyin.", language);
}

// Returns a pointer into the given vector, valid until that vector changes, or null when the
// snapshot named by the hit is not in the list. Callers have to check for null.
const BackupSnapshotManifest* snapshotForHit(const std::vector<BackupSnapshotManifest>& snapshots,
                                             const GlobalVaultSearchHit& hit) {
    const auto found = std::find_if(snapshots.begin(), snapshots.end(),
                                    [&](const BackupSnapshotManifest& s) { return s.id == hit.latestSnapshotID; });
    return found == snapshots.end() ? nullptr : &*found;
}

// Preselects the first two versions, so the list must come with the newest first. A single version
// is still marked as the newer one but starts no comparison, and an empty list changes nothing.
std::optional<FileVersionTimelineUIState::DiffRequest> FileVersionTimelineUIState::appear(
    const std::vector<FileVersionEntry>& versions) {
    if (versions.empty()) return std::nullopt;
    newerVersionID = versions[0].id();
    if (versions.size() < 2) return std::nullopt;
    // Both ids must be set before triggerDiffLoad, because it looks up the versions by them.
    olderVersionID = versions[1].id();
    return triggerDiffLoad(versions);
}

// Starts a comparison of the two selected versions. If either id is not found, nothing changes and
// no ticket is drawn, so a load already running stays valid. The old diffLines are kept, but
// lineDiffContent hides them while loading.
std::optional<FileVersionTimelineUIState::DiffRequest> FileVersionTimelineUIState::triggerDiffLoad(
    const std::vector<FileVersionEntry>& versions) {
    const FileVersionEntry* older = firstWithID(versions, olderVersionID);
    const FileVersionEntry* newer = firstWithID(versions, newerVersionID);
    if (!older || !newer) return std::nullopt;
    isLoadingDiff = true;
    diffError.reset();
    return DiffRequest{*older, *newer, gate_.begin()};
}

// A result with an outdated ticket is dropped before anything is touched. isLoadingDiff then stays
// true on purpose, since the newer load has not answered yet.
void FileVersionTimelineUIState::finishDiffLoad(std::uint64_t ticket, std::vector<TextDiffLine> lines) {
    if (!gate_.isLatest(ticket)) return;
    diffLines = std::move(lines);
    isLoadingDiff = false;
}

// Follows the same ticket rule as finishDiffLoad. Earlier diffLines stay in place, but
// lineDiffContent checks the error first, so they are not shown as the result.
void FileVersionTimelineUIState::failDiffLoad(std::uint64_t ticket, std::string description) {
    if (!gate_.isLatest(ticket)) return;
    diffError = std::move(description);
    isLoadingDiff = false;
}

// If both ids name the same version, it is marked as newer, because that check comes first.
VersionCardHighlight versionCardHighlight(const FileVersionEntry& entry, const FileVersionTimelineUIState& state) {
    const std::string id = entry.id();
    if (id == state.newerVersionID) return VersionCardHighlight::newer;
    if (id == state.olderVersionID) return VersionCardHighlight::older;
    return VersionCardHighlight::none;
}

std::string versionHistoryTitle(const std::string& relativePath, VaelLanguage language) {
    const std::string name = lastComponent(relativePath);
    return pair("Version History · " + name, "Sürüm Geçmişi · " + name, language);
}

std::string versionHistorySubtitle(const std::string& relativePath, std::size_t revisions, VaelLanguage language) {
    return relativePath + " · " + std::to_string(revisions) + " " +
           pair("distinct revisions across snapshots", "farklı içerik sürümü", language);
}

// Eight characters of the hash keep the line short; substr simply returns less if the hash is
// shorter.
std::string versionCardIdentityLine(const FileVersionEntry& entry) {
    return entry.snapshotID + " · SHA " + entry.record.sha256.substr(0, 8) + "…";
}

// An unknown change and a change of zero both give nullopt, so neither is shown as "+0".
std::optional<SizeChange> versionSizeChange(const FileVersionEntry& entry, VaelLanguage language) {
    if (!entry.sizeDeltaBytes || *entry.sizeDeltaBytes == 0) return std::nullopt;
    const std::int64_t delta = *entry.sizeDeltaBytes;
    if (delta > 0) return SizeChange{"+" + VaelByteFormatter::format(delta, language), VaelGlassTokens::success};
    // The value is negated before formatting because the minus sign is written here: a delta of
    // -2048 is formatted as 2048 with "-" in front.
    return SizeChange{"-" + VaelByteFormatter::format(-delta, language), VaelGlassTokens::warning};
}

// The number of revisions is checked first, since with fewer than two there is nothing to compare
// whatever the state says. Loading comes before the error, and lines are shown only when neither
// applies.
LineDiffContent lineDiffContent(std::size_t revisions, const FileVersionTimelineUIState& state) {
    if (revisions < 2) return LineDiffContent::oneRevisionNote;
    if (state.isLoadingDiff) return LineDiffContent::loading;
    if (state.diffError) return LineDiffContent::error;
    return LineDiffContent::lines;
}

std::string oneRevisionNote(VaelLanguage language) {
    return pair("This file currently has 1 stored revision. Modify it and run another backup to compare "
                "line-by-line history here.",
                "Bu dosyanın şu anda 1 kayıtlı sürümü var. Değiştirip yeni yedek aldığınızda satır bazlı farkları "
                "burada karşılaştırabilirsiniz.",
                language);
}

// The background is the sign's own colour at low opacity, so the text of the line stays readable
// on it.
LineDiffSign lineDiffSign(TextDiffLineKind kind) {
    switch (kind) {
        case TextDiffLineKind::added:
            return {"+", VaelGlassTokens::success, withOpacity(VaelGlassTokens::success, 0.16)};
        case TextDiffLineKind::removed:
            return {"-", VaelGlassTokens::danger, withOpacity(VaelGlassTokens::danger, 0.16)};
        case TextDiffLineKind::unchanged: break;
    }
    // Unchanged lines get a blank sign, which keeps their text aligned with the others, and no
    // background at all.
    return {" ", VaelGlassTokens::textMuted, std::nullopt};
}

}  // namespace vael
