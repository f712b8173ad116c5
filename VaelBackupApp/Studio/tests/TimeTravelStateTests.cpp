/*
 * Checks the logic behind browsing, comparing and restoring snapshots: folder listing and search,
 * restore questions, the timeline, diffs, version history and dates. Hand-built manifests and
 * revisions go in, and the strings, indices, colours and tickets that come out are compared with
 * literals in English and Turkish. Some objects keep state between calls, such as the browsing
 * state, the listing cache, the version timeline and the request gate; for those the order of
 * calls is part of the test. Dates are formatted with a time zone passed in, so the results do not
 * depend on the machine's zone.
 */
#include "VaelBackupApp/Studio/StudioDates.hpp"
#include "VaelBackupApp/Studio/TimeTravelState.hpp"
#include "VaelBackupApp/Studio/StudioDialogs.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

BackupFileRecord entry(std::string path, BackupEntryKind kind = BackupEntryKind::file, std::int64_t size = 0) {
    BackupFileRecord record;
    record.relativePath = std::move(path);
    record.kind = kind;
    record.sizeBytes = size;
    return record;
}

// Leaves the totals alone: they are not derived from the files here, so a test that needs a count
// or a logical size sets it itself.
BackupSnapshotManifest manifest(std::string id, std::vector<BackupFileRecord> files) {
    BackupSnapshotManifest snapshot;
    snapshot.id = std::move(id);
    snapshot.files = std::move(files);
    return snapshot;
}

// A listing holds positions in snapshot.files, so it must be read against the manifest it was made
// from; with another one the indices would name wrong files or run past the end. The listing's
// order is kept, which lets the tests check sorting.
std::vector<std::string> fileNames(const BackupSnapshotManifest& snapshot, const SnapshotListing& listing) {
    std::vector<std::string> names;
    for (std::size_t i : listing.fileIndices) names.push_back(snapshot.files[i].relativePath);
    return names;
}

// A revision's id joins snapshot id and hash with a colon, so revision("s3", "c") appears as
// "s3:c" in the tests below. The path is fixed because a history belongs to one file.
FileVersionEntry revision(std::string snapshotID, std::string sha, std::optional<std::int64_t> delta = std::nullopt) {
    FileVersionEntry version;
    version.snapshotID = std::move(snapshotID);
    version.record.relativePath = "Docs/notes.txt";
    version.record.sha256 = std::move(sha);
    version.sizeDeltaBytes = delta;
    return version;
}

Date utc(int year, int month, int day, int hour, int minute) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute};
}

}  // namespace

TEST(TimeTravelExplorerMode, ReadsOnlyTheExactRawValues) {
    // Matching is exact, including case: "Files" and "globalsearch" miss a raw value by one letter
    // and give nothing, not a fallback mode.
    const std::pair<std::string, std::optional<TimeTravelExplorerMode>> cases[] = {
        {"files", TimeTravelExplorerMode::files},
        {"diff", TimeTravelExplorerMode::diff},
        {"globalSearch", TimeTravelExplorerMode::globalSearch},
        {"Files", std::nullopt},
        {"", std::nullopt},
        {"globalsearch", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(timeTravelExplorerModeFromRawValue(text), want) << text;
    EXPECT_EQ(label(TimeTravelExplorerMode::globalSearch, VaelLanguage::tr), "Tüm Kasa Ara");
    EXPECT_EQ(label(RestoreConflictPolicy::skipExisting, VaelLanguage::tr), "Varolanı Atla");
}

// The question before a restore to the original location names the policy in words; an overwrite
// says what it replaces, names what changed since the backup (the first ten), and then defaults to
// Cancel.
TEST(TimeTravelRestoreQuestion, NamesThePolicyAndWhatAnOverwriteReplaces) {
    std::vector<RestoreConflict> conflicts;
    // The last field marks a file as changed since the backup: false for f0, true for f1 to f11.
    // Eleven names are therefore due in the question; ten are listed and f11 becomes the "1 more".
    for (int i = 0; i < 12; ++i)
        conflicts.push_back({"Docs/f" + std::to_string(i), "/srv/Docs/f" + std::to_string(i), i != 0});
    struct Case {
        const char* name;
        RestoreConflictPolicy policy;
        std::vector<RestoreConflict> conflicts;
        VaelLanguage language;
        std::string text;
        std::size_t defaultButton;
    };
    // The default button is an index that moves from 0 to 1 when an overwrite would hit a changed
    // file, so accepting the default does not replace it. Keep Both gets the same twelve conflicts
    // but neither lists them nor moves the default. With the unchanged f0 alone, the replacement
    // is announced but no name follows.
    const Case cases[] = {
        {"keep both", RestoreConflictPolicy::keepBoth, conflicts, VaelLanguage::en,
         "Conflict policy: Keep Both. Files are SHA-256 verified before moving into place.", 0},
        {"overwrite, nothing changed", RestoreConflictPolicy::overwrite, {conflicts.front()}, VaelLanguage::en,
         "Conflict policy: Overwrite. Files are SHA-256 verified before moving into place.\n\n1 item already there "
         "will be replaced; what they replace goes to the trash.",
         0},
        {"overwrite, changed files", RestoreConflictPolicy::overwrite, conflicts, VaelLanguage::en,
         "Conflict policy: Overwrite. Files are SHA-256 verified before moving into place.\n\n12 items already "
         "there will be replaced; what they replace goes to the trash.\n\nChanged on disk since this version was "
         "backed up:\n  /srv/Docs/f1\n  /srv/Docs/f2\n  /srv/Docs/f3\n  /srv/Docs/f4\n  /srv/Docs/f5\n  "
         "/srv/Docs/f6\n  /srv/Docs/f7\n  /srv/Docs/f8\n  /srv/Docs/f9\n  /srv/Docs/f10\n  … and 1 more",
         1},
        {"Turkish", RestoreConflictPolicy::overwrite, {conflicts[1]}, VaelLanguage::tr,
         "Çakışma politikası: Üzerine Yaz. Dosyalar yerine taşınmadan önce SHA-256 ile doğrulanır.\n\nOrada bulunan 1 "
         "öğe değiştirilecek; yerine konanlar çöp kutusuna taşınır.\n\nBu sürüm yedeklendikten sonra diskte "
         "değişenler:\n  /srv/Docs/f1",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StudioAlert question = restoreToOriginalQuestion(3, c.policy, c.conflicts, c.language);
        EXPECT_EQ(question.informativeText, c.text);
        EXPECT_EQ(question.defaultButton, c.defaultButton);
        EXPECT_EQ(question.buttons.size(), 2u);
    }
    // The number in the title is the first argument, the items to restore, and does not depend on
    // the conflicts.
    EXPECT_EQ(restoreToOriginalQuestion(3, RestoreConflictPolicy::skipExisting, {}, VaelLanguage::en).message,
              "Restore 3 Items to Original Location?");
}

TEST(TimeTravelUIState, ChoosingAPlanOrSnapshotResetsOnlyTheBrowsing) {
    TimeTravelUIState state;
    state.searchQuery = "report";
    state.globalDeletedOnly = true;
    state.explorerMode = TimeTravelExplorerMode::diff;
    state.conflictPolicy = RestoreConflictPolicy::overwrite;
    state.currentFolderPrefix = "Docs/Sub";
    // Toggling a path a second time takes it out again, so the folder alone stays selected. Files
    // and folders share the one set.
    state.toggleSelection("Docs/a.txt");
    state.toggleSelection("Docs/Sub");
    state.toggleSelection("Docs/a.txt");
    EXPECT_EQ(state.selectedPaths, (std::set<std::string>{"Docs/Sub"}));

    // Switching modes touches nothing else.
    TimeTravelUIState switched = state;
    switched.explorerMode = TimeTravelExplorerMode::files;
    switched.explorerMode = TimeTravelExplorerMode::diff;
    EXPECT_EQ(switched, state);

    // Selection and folder prefix are paths within one snapshot and may not exist in the next, so
    // they go. The query, filter, mode and conflict policy do not depend on the snapshot and stay.
    state.resetBrowsing();
    EXPECT_TRUE(state.selectedPaths.empty());
    EXPECT_EQ(state.currentFolderPrefix, "");
    EXPECT_EQ(state.searchQuery, "report");
    EXPECT_TRUE(state.globalDeletedOnly);
    EXPECT_EQ(state.explorerMode, TimeTravelExplorerMode::diff);
    EXPECT_EQ(state.conflictPolicy, RestoreConflictPolicy::overwrite);
}

TEST(TimeTravelUIState, RestoreButtonsNameTheSelection) {
    TimeTravelUIState state;
    // With nothing selected the original-location button has no title, while the general restore
    // button changes its wording to everything.
    EXPECT_EQ(originalPathButtonTitle(state, VaelLanguage::en), std::nullopt);
    EXPECT_EQ(restoreButtonTitle(state, VaelLanguage::tr), "Tümünü Geri Yükle…");
    EXPECT_EQ(restoreSelection(state), std::nullopt);  // the whole snapshot

    for (const char* path : {"b", "a", "c"}) state.toggleSelection(path);
    EXPECT_EQ(originalPathButtonTitle(state, VaelLanguage::tr), "Orijinal Konum");
    EXPECT_EQ(restoreButtonTitle(state, VaelLanguage::en), "Restore (3)…");
    EXPECT_EQ(restoreButtonTitle(state, VaelLanguage::tr), "Geri Yükle (3)…");
    const auto paths = restoreSelection(state);
    ASSERT_TRUE(paths);
    // Compared as sets, so the order in which restoreSelection returns the paths is left open.
    EXPECT_EQ(std::set<std::string>(paths->begin(), paths->end()), state.selectedPaths);
}

TEST(SnapshotListing, ListsOneFolderLevelWithImpliedFoldersOrAFlatSearch) {
    // Docs is recorded as a directory and also implied by its contents, Docs/Sub exists just
    // through the paths below it, Docsy shares its first letters with Docs, and Empty has no
    // contents.
    const BackupSnapshotManifest snapshot = manifest(
        "s1", {entry("Docs", BackupEntryKind::directory), entry("Docs/a.txt"), entry("Docs/Sub/b.txt"),
               entry("Docs/Sub/deeper/c.txt"), entry("Docs/link", BackupEntryKind::symlink),
               entry("Docsy/x.txt"), entry("Empty", BackupEntryKind::directory), entry("Photos/x.jpg"),
               entry("notes.txt"), entry(".hidden")});
    struct Case {
        const char* name;
        std::string prefix;
        std::string query;
        std::vector<std::string> folders;
        std::vector<std::string> files;
    };
    // A prefix matches up to a slash, so "Docs" takes in "Docs/a.txt" but not "Docsy/x.txt". The
    // rest is cut at the next slash: "Docs/Sub/deeper/c.txt" adds the folder "Docs/Sub" to this
    // level and no file. A query ignores the folder: "  X." is trimmed and compared without case,
    // which finds x.txt under Docsy although the prefix is Photos.
    const Case cases[] = {
        {"top level: recorded, implied and empty folders once each", "", "",
         {"Docs", "Docsy", "Empty", "Photos"}, {".hidden", "notes.txt"}},
        {"inside a folder, not its sibling Docsy", "Docs", "", {"Docs/Sub"}, {"Docs/a.txt", "Docs/link"}},
        {"a folder only implied by deeper paths", "Docs/Sub", "", {"Docs/Sub/deeper"}, {"Docs/Sub/b.txt"}},
        {"an empty folder", "Empty", "", {}, {}},
        {"a prefix matching nothing", "Nowhere", "", {}, {}},
        {"search trims, ignores case and the folder, skips directories", "Photos", "  X.", {},
         {"Docsy/x.txt", "Photos/x.jpg"}},
        {"search finds links as well", "", "link", {}, {"Docs/link"}},
        {"a blank query is the folder listing", "Docs", " \t", {"Docs/Sub"}, {"Docs/a.txt", "Docs/link"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapshotListing listing = snapshotListing(snapshot, c.prefix, c.query);
        EXPECT_EQ(listing.folderPaths, c.folders);
        EXPECT_EQ(fileNames(snapshot, listing), c.files);
    }

    EXPECT_TRUE(snapshotListing(manifest("empty", {}), "", "").fileIndices.empty());
    // Rows of a typed query show whole paths, even a blank one.
    EXPECT_EQ(fileRowName(snapshot.files[1], " "), "Docs/a.txt");
    EXPECT_EQ(fileRowName(snapshot.files[1], ""), "a.txt");
    EXPECT_TRUE(fileRowOffersHistoryAndPreview(snapshot.files[1], true));
    EXPECT_FALSE(fileRowOffersHistoryAndPreview(snapshot.files[4], true));  // a link
    EXPECT_FALSE(fileRowOffersHistoryAndPreview(snapshot.files[1], false));
}

TEST(SnapshotListing, NamesSortNaturallyIgnoringCaseAndAccents) {
    const BackupSnapshotManifest snapshot =
        manifest("s1", {entry("R/file10.txt"), entry("R/zeta.txt"), entry("R/FILE3.txt"), entry("R/file2.txt"),
                        entry("R/ábaco.txt"), entry("R/Beta.txt"), entry("R/abc.txt"), entry("R/File1.txt"),
                        entry("R/Dir10/a"), entry("R/dir9/a")});
    const SnapshotListing listing = snapshotListing(snapshot, "R", "");
    // Runs of digits compare as numbers, so 9 comes before 10. In plain character order Dir10
    // would come first, both for its capital and for its digit 1.
    EXPECT_EQ(listing.folderPaths, (std::vector<std::string>{"R/dir9", "R/Dir10"}));
    // The á counts as a, so ábaco and abc are decided at the third letter, a before c. A byte
    // order would put ábaco behind zeta and the capitals in front.
    EXPECT_EQ(fileNames(snapshot, listing),
              (std::vector<std::string>{"R/ábaco.txt", "R/abc.txt", "R/Beta.txt", "R/File1.txt", "R/file2.txt",
                                        "R/FILE3.txt", "R/file10.txt", "R/zeta.txt"}));
}

TEST(SnapshotListing, IsRecomputedOnlyWhenSnapshotFolderOrQueryChange) {
    const BackupSnapshotManifest first = manifest("s1", {entry("Docs/a.txt")});
    const BackupSnapshotManifest second = manifest("s2", {entry("Docs/b.txt")});
    SnapshotListingCache cache;
    cache.listing(first, "", "");
    cache.listing(first, "", "");
    EXPECT_EQ(cache.computations(), 1u);
    EXPECT_EQ(cache.listing(first, "Docs", "").fileIndices.size(), 1u);
    cache.listing(first, "Docs", "a");
    EXPECT_EQ(fileNames(second, cache.listing(second, "Docs", "")), std::vector<std::string>{"Docs/b.txt"});
    // Four computations: the first listing, then one each for the new folder, the new query and
    // the other snapshot. The repeated call at the start added none.
    EXPECT_EQ(cache.computations(), 4u);
}

TEST(SnapshotListing, BreadcrumbsDropEmptyPieces) {
    EXPECT_TRUE(breadcrumbComponents("").empty());
    // The leading, doubled and trailing slashes would each leave an empty piece. Without those
    // pieces, a prefix rebuilt from the crumbs has single slashes, the form in which
    // snapshotListing takes it.
    const auto crumbs = breadcrumbComponents("/Docs//Sub/");
    EXPECT_EQ(crumbs, (std::vector<std::string>{"Docs", "Sub"}));
    // The index is inclusive: crumb 1 leads to the folder made of crumbs 0 and 1.
    EXPECT_EQ(breadcrumbPrefix(crumbs, 0), "Docs");
    EXPECT_EQ(breadcrumbPrefix(crumbs, 1), "Docs/Sub");
    EXPECT_EQ(breadcrumbRootTitle(VaelLanguage::tr), "Kasa Kökü");
}

TEST(SnapshotSizeLine, PercentRoundsAndNeverGoesNegative) {
    struct Case {
        std::int64_t logical;
        std::int64_t uniqueStored;
        std::string en;
        std::string tr;
    };
    // The percentage is the share of the logical size that was not stored: 250,000 of 1,000,000
    // leaves 75%, and 100,000 of 300,000 leaves 66.7%, rounded to 67%. Storing 250,000 for 100,000
    // would give -150% and is held at 0%. A logical size of 0 also reads 0%, so it has to be
    // caught before the division.
    const Case cases[] = {
        {0, 0, "Logical: 0 B · Saved in this snapshot: 0%", "Mantıksal: 0 B · Bu görüntüde tasarruf: %0"},
        {1'000'000, 250'000, "Logical: 1.0 MB · Saved in this snapshot: 75%",
         "Mantıksal: 1,0 MB · Bu görüntüde tasarruf: %75"},
        {300'000, 100'000, "Logical: 300.0 KB · Saved in this snapshot: 67%",
         "Mantıksal: 300,0 KB · Bu görüntüde tasarruf: %67"},
        {100'000, 250'000, "Logical: 100.0 KB · Saved in this snapshot: 0%",
         "Mantıksal: 100,0 KB · Bu görüntüde tasarruf: %0"},
    };
    for (const auto& c : cases) {
        BackupFileRecord file = entry("a");
        // If the repeated chunk counted twice, the second case would have 500,000 bytes stored and
        // read 50%.
        file.chunks = {{"aa", 0, c.uniqueStored}, {"aa", 0, c.uniqueStored}};  // one chunk, counted once
        BackupSnapshotManifest snapshot = manifest("s" + std::to_string(c.logical), {file});
        // The line uses this total and not the file sizes, which are 0 here.
        snapshot.totalLogicalBytes = c.logical;
        SnapshotSizeLines lines;
        EXPECT_EQ(lines.line(snapshot, VaelLanguage::en), c.en);
        EXPECT_EQ(lines.line(snapshot, VaelLanguage::tr), c.tr);
    }
    // The local snapshot the run took, when it took one.
    EXPECT_EQ(snapshotSizeLine(1'000'000, 75, VaelLanguage::en, "vaelbackup-20260302-100000"),
              "Logical: 1.0 MB · Saved in this snapshot: 75%\nLocal btrfs snapshot: vaelbackup-20260302-100000");
    // The local snapshot's name goes on a line of its own, unchanged. The Turkish text puts the
    // percent sign before the number and writes a decimal comma.
    EXPECT_EQ(snapshotSizeLine(1'000'000, 75, VaelLanguage::tr, "vaelbackup-20260302-100000"),
              "Mantıksal: 1,0 MB · Bu görüntüde tasarruf: %75\nYerel btrfs snapshot: vaelbackup-20260302-100000");
}

TEST(Timeline, ShowsStatesRowsAndActions) {
    // Loading wins over an error and over snapshots already there, and an error wins over the
    // empty text. When neither applies the count decides: 2 gives the list, 0 the empty text.
    EXPECT_EQ(timelineContent(true, "offline", 3), TimelineContent::loading);
    EXPECT_EQ(timelineContent(false, "offline", 0), TimelineContent::error);
    EXPECT_EQ(timelineContent(false, std::nullopt, 2), TimelineContent::list);
    EXPECT_EQ(timelineContent(false, std::nullopt, 0), TimelineContent::empty);
    EXPECT_EQ(timelineTitle(0, VaelLanguage::tr), "Anlık Görüntüler (0)");
    // A mirror plan has no snapshots to wait for: the empty list says where its files are.
    BackupPlan vault;
    BackupPlan mirror;
    mirror.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    mirror.destination.localPath = "/media/stick/Photos";
    EXPECT_EQ(timelineEmptyText(VaelLanguage::en, &vault), "No snapshots yet. Run a backup first.");
    EXPECT_EQ(timelineEmptyText(VaelLanguage::en, &mirror),
              "A mirror plan keeps no snapshots: its files are copied as they are to /media/stick/Photos, and every "
              "file a run replaced or deleted is kept in the _VaelSafetyNet folder there.");

    // A mirror plan's safety net: a run folder is dated by its name, or named when it carries no date.
    MirrorSafetyNetRun run{.id = "20261214-210500-ab12cd",
                           .startedAt = utc(2026, 12, 14, 21, 5),
                           .files = {{"Photos", "2026/beach.jpg", 1536, utc(2026, 12, 1, 9, 45)}},
                           .totalBytes = 1536};
    EXPECT_EQ(safetyNetRunRow(run, VaelLanguage::en, "en_US", "UTC"),
              (SafetyNetRunRow{"Dec 14, 9:05\u202FPM", "1 file · 1.5 KB"}));
    // The folder column joins the first field with the directories of the path, so "Photos" and
    // "2026/beach.jpg" give "Photos/2026". For top.txt, which has no directory, it is "Photos"
    // without a trailing slash.
    EXPECT_EQ(safetyNetFileRow(run.files[0], "en_US", "UTC"),
              (SafetyNetFileRow{"beach.jpg", "Photos/2026", "1.5 KB · Dec 1, 9:45\u202FAM"}));
    // Without a start time the row falls back to the run's id. The added file has size 0, so the
    // count rises to 2 while the size stays at 1.5 KB.
    run.startedAt.reset();
    run.files.push_back({"Photos", "top.txt", 0, utc(2026, 12, 1, 9, 45)});
    EXPECT_EQ(safetyNetRunRow(run, VaelLanguage::en, "en_US", "UTC"),
              (SafetyNetRunRow{"20261214-210500-ab12cd", "2 files · 1.5 KB"}));
    EXPECT_EQ(safetyNetFileRow(run.files[1], "en_US", "UTC").folder, "Photos");
    // Zero selected files stands for the entire run, just as an empty selection stands for the
    // whole snapshot in restoreSelection.
    EXPECT_EQ(safetyNetRestoreTitle(0, VaelLanguage::en), "Restore Run");
    EXPECT_EQ(safetyNetRestoreTitle(2, VaelLanguage::en), "Restore 2 Files");

    BackupSnapshotManifest snapshot = manifest("20261214-1", {});
    snapshot.createdAt = utc(2026, 12, 14, 21, 5);
    snapshot.totalFileCount = 1;
    snapshot.newlyStoredBytes = 1536;
    snapshot.isPinned = true;
    snapshot.encryptionEnabled = true;
    // Two spaces are kept as a note, while an empty note becomes none: the test is for emptiness,
    // without trimming.
    snapshot.note = "  ";
    const TimelineRow row = timelineRow(snapshot, VaelLanguage::en, "en_US", "UTC");
    EXPECT_EQ(row.fileCount, "1 file");
    EXPECT_EQ(row.addedSize, "+1.5 KB");
    EXPECT_EQ(row.note, "  ");
    EXPECT_TRUE(row.showsPin && row.showsLock);
    snapshot.note.clear();
    // Nothing newly stored still gets its sign, "+0 B", unlike the diff pills, which drop theirs
    // at zero.
    snapshot.newlyStoredBytes = 0;
    EXPECT_EQ(timelineRow(snapshot, VaelLanguage::tr, "tr_TR", "UTC").note, std::nullopt);
    EXPECT_EQ(timelineRow(snapshot, VaelLanguage::tr, "tr_TR", "UTC").addedSize, "+0 B");

    // The flag says whether the snapshot is pinned. While it is not, delete has the danger tint;
    // once it is, delete turns muted and the pin button offers to undo the pin.
    EXPECT_EQ(timelineActions(false, VaelLanguage::en),
              (TimelineActions{"Pin (Keep)", "pin.fill", VaelGlassTokens::danger, "Delete snapshot & orphan chunks"}));
    EXPECT_EQ(timelineActions(true, VaelLanguage::tr).pinTitle, "Kaldır");
    EXPECT_EQ(timelineActions(true, VaelLanguage::tr).deleteTint, VaelGlassTokens::textMuted);
}

TEST(StudioDates, DayShortMonthHourAndMinuteInTheLocale) {
    const Date evening = utc(2026, 3, 7, 21, 5);
    const Date morning = utc(2026, 11, 30, 9, 45);
    // ICU puts a narrow no-break space before the AM/PM marker.
    EXPECT_EQ(formatStudioDate(evening, "en_US", "UTC"), "Mar 7, 9:05\u202FPM");
    EXPECT_EQ(formatStudioDate(morning, "en_US", "UTC"), "Nov 30, 9:45\u202FAM");
    // Turkish puts the day first and uses 24 hours without a comma, so the order of the parts has
    // to come from the locale and cannot be one fixed pattern.
    EXPECT_EQ(formatStudioDate(evening, "tr_TR", "UTC"), "7 Mar 21:05");
    EXPECT_EQ(formatStudioDate(morning, "tr_TR", "UTC"), "30 Kas 09:45");
    // Istanbul is three hours ahead of UTC, so 09:45 becomes 12:45. The locale is the same as in
    // the line above; the zone argument alone makes the difference.
    EXPECT_EQ(formatStudioDate(morning, "tr_TR", "Europe/Istanbul"), "30 Kas 12:45");
}

TEST(SnapshotDiffView, PillsRowsAndTheBasePicker) {
    SnapshotDiffSummary summary;
    // The two sizes are before and after: an added item has no previous size and a deleted one no
    // current size. d.txt has neither, and its row then has no size text.
    summary.items = {{"a.txt", SnapshotDiffKind::added, std::nullopt, 1500},
                     {"b.txt", SnapshotDiffKind::modified, 2000, 2000},
                     {"c.txt", SnapshotDiffKind::deleted, 10, std::nullopt},
                     {"d.txt", SnapshotDiffKind::added, std::nullopt, std::nullopt}};
    // Changed in permissions alone, in time alone, and a new content that also became executable.
    SnapshotDiffItem mode{"e.sh", SnapshotDiffKind::attributes, 10, 10};
    // The leading 0100000 marks a regular file in a Unix mode. The row shows the permission bits
    // alone, so this reads 0644, the same form as for g.sh, whose modes carry no type bits.
    mode.previousPermissions = 0100644;
    mode.currentPermissions = 0100755;
    SnapshotDiffItem touched{"f.txt", SnapshotDiffKind::attributes, 10, 10};
    touched.previousModifiedAt = utc(2026, 12, 14, 9, 0);
    touched.currentModifiedAt = utc(2026, 12, 15, 10, 30);
    SnapshotDiffItem both{"g.sh", SnapshotDiffKind::modified, 10, 20};
    both.previousPermissions = 0644;
    both.currentPermissions = 0700;
    // The loop below pairs item i with want[i], so the two lists must be extended together and in
    // the same order.
    summary.items.insert(summary.items.end(), {mode, touched, both});
    const auto pills = diffPills(summary, VaelLanguage::en);
    // Seven items are counted by kind: a and d added, b and g modified, c deleted, e and f
    // attributes. g.sh changed its permissions too but counts once, as modified.
    EXPECT_EQ(pills[0], (DiffPill{"+2 Added", VaelGlassTokens::success}));
    EXPECT_EQ(pills[1], (DiffPill{"~2 Modified", VaelGlassTokens::warning}));
    EXPECT_EQ(pills[2], (DiffPill{"-1 Deleted", VaelGlassTokens::danger}));
    EXPECT_EQ(pills[3], (DiffPill{"2 Permissions or Time", VaelGlassTokens::textSecondary}));
    // No sign before nothing: "0 Deleted", never "-0 Deleted".
    EXPECT_EQ(diffPills(SnapshotDiffSummary{}, VaelLanguage::tr)[2].text, "0 Silindi");
    EXPECT_EQ(diffPills(SnapshotDiffSummary{}, VaelLanguage::en)[0].text, "0 Added");

    struct Case {
        std::string badge;
        std::optional<std::string> size;
        VaelColor color;
        std::optional<std::string> detail;
    };
    const Case want[] = {{"A", "1.5 KB", VaelGlassTokens::success, std::nullopt},
                         {"M", "2.0 KB → 2.0 KB", VaelGlassTokens::textSecondary, std::nullopt},
                         {"D", "10 B", VaelGlassTokens::danger, std::nullopt},
                         {"A", std::nullopt, {}, std::nullopt},
                         {"P", "0644 → 0755", VaelGlassTokens::textSecondary, "Permissions 0644 → 0755"},
                         {"P", "new time", VaelGlassTokens::textSecondary,
                          "Modified Dec 14, 9:00\u202FAM → Dec 15, 10:30\u202FAM"},
                         {"M", "10 B → 20 B · 0644 → 0700", VaelGlassTokens::textSecondary, "Permissions 0644 → 0700"}};
    for (std::size_t i = 0; i < summary.items.size(); ++i) {
        SCOPED_TRACE(summary.items[i].relativePath);
        const DiffRow row = diffRow(summary.items[i], VaelLanguage::en, "UTC");
        EXPECT_EQ(row.badge, want[i].badge);
        EXPECT_EQ(row.sizeText, want[i].size);
        EXPECT_EQ(row.detail, want[i].detail);
        if (want[i].size) {
            EXPECT_EQ(row.sizeColor, want[i].color);
        }
    }

    const std::vector<BackupSnapshotManifest> snapshots = {manifest("s3", {}), manifest("s2", {}), manifest("s1", {})};
    // The target cannot be its own base, so it is left out and the others keep their order. A
    // single snapshot leaves nothing to compare with.
    const auto choices = diffBaseChoices(snapshots, "s2");
    EXPECT_EQ(choices, (std::vector<std::string>{"s3", "s1"}));
    EXPECT_TRUE(diffBaseChoices({manifest("only", {})}, "only").empty());
    // In the picker the empty string stands for the automatic base, in both directions. An id that
    // is not among the choices also maps to it, so the picker is not given a value it has no row
    // for.
    EXPECT_EQ(diffBasePickerValue(std::nullopt, choices), "");
    EXPECT_EQ(diffBasePickerValue("s1", choices), "s1");
    EXPECT_EQ(diffBasePickerValue("s2", choices), "");    // the target itself
    EXPECT_EQ(diffBasePickerValue("gone", choices), "");  // shown as the automatic base
    EXPECT_EQ(diffBaseFromPickerValue(""), std::nullopt);
    EXPECT_EQ(diffBaseFromPickerValue("s1"), "s1");
}

TEST(GlobalSearchView, CountsInfoLinesBadgesAndTheRestoreSnapshot) {
    EXPECT_EQ(searchResultCountText(250, 12, VaelLanguage::en), "250 matches across 12 snapshots");
    // Turkish names the snapshots before the matches, so the two numbers swap places in the text
    // while the arguments keep their order.
    EXPECT_EQ(searchResultCountText(3, 12, VaelLanguage::tr), "12 görüntüde 3 eşleşme");
    // A list cut at the limit says so.
    EXPECT_EQ(searchResultCountText(250, 12, VaelLanguage::en, true),
              "First 250 matches across 12 snapshots — more match: narrow the search");
    EXPECT_EQ(searchResultCountText(250, 12, VaelLanguage::tr, true),
              "12 görüntüde ilk 250 eşleşme — daha fazlası var: aramayı daraltın");
    // The field says what it searches: the snapshot shown, or every snapshot.
    EXPECT_EQ(searchFieldPlaceholder(TimeTravelExplorerMode::files, VaelLanguage::en), "Search all files in snapshot…");
    EXPECT_EQ(searchFieldPlaceholder(TimeTravelExplorerMode::globalSearch, VaelLanguage::en),
              "Search every snapshot by name or path (e.g. *.pdf)…");

    // existsInLatestSnapshot keeps its default for now, so the hit counts as deleted until the
    // flag is set further down.
    GlobalVaultSearchHit hit;
    hit.relativePath = "Docs/Report.PDF";
    hit.latestSnapshotID = "s2";
    hit.revisionCount = 3;
    hit.latestSizeBytes = 1'500'000;
    EXPECT_EQ(searchInfoLine(hit, VaelLanguage::en), "Last seen in s2 · 3 rev · 1.5 MB");
    EXPECT_EQ(searchInfoLine(hit, VaelLanguage::tr), "Son görüldü: s2 · 3 sürüm · 1,5 MB");
    EXPECT_EQ(presenceBadge(hit, VaelLanguage::tr), (PresenceBadge{"SİLİNMİŞ", VaelGlassTokens::danger}));
    hit.existsInLatestSnapshot = true;
    EXPECT_EQ(presenceBadge(hit, VaelLanguage::en), (PresenceBadge{"ACTIVE", VaelGlassTokens::success}));

    const std::vector<BackupSnapshotManifest> snapshots = {manifest("s3", {}), manifest("s2", {})};
    // The result points into the given vector, so it holds as long as that vector lives unchanged.
    // An id that is not in it gives null, which a caller must check before using the snapshot.
    EXPECT_EQ(snapshotForHit(snapshots, hit), &snapshots[1]);
    hit.latestSnapshotID = "pruned";
    EXPECT_EQ(snapshotForHit(snapshots, hit), nullptr);
    EXPECT_TRUE(searchNoMatchText(VaelLanguage::en).starts_with("No matching historical files found."));
    EXPECT_TRUE(searchNoMatchText(VaelLanguage::tr).starts_with("Eşleşen geçmiş dosya bulunamadı."));
}

TEST(FileVersionHistory, ChoosesTheNewestPairOnAppearance) {
    struct Case {
        std::size_t revisions;
        bool loads;
        std::string newer;
        std::string older;
    };
    // Revisions come newest first, so index 0 becomes the newer side and index 1 the older. A
    // single revision fills the newer side and loads nothing; a third does not change the choice.
    const Case cases[] = {{0, false, "", ""}, {1, false, "s3:c", ""}, {2, true, "s3:c", "s2:b"}, {3, true, "s3:c", "s2:b"}};
    const std::vector<FileVersionEntry> all = {revision("s3", "c"), revision("s2", "b"), revision("s1", "a")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revisions);
        const std::vector<FileVersionEntry> versions(all.begin(), all.begin() + c.revisions);
        FileVersionTimelineUIState state;
        // appear sets the state and also returns the request to carry out. With no request the
        // loading flag must stay off, or the view would wait for an answer that nobody was asked
        // for.
        const auto request = state.appear(versions);
        EXPECT_EQ(request.has_value(), c.loads);
        EXPECT_EQ(state.isLoadingDiff, c.loads);
        EXPECT_EQ(state.newerVersionID, c.newer);
        EXPECT_EQ(state.olderVersionID, c.older);
        if (request) {
            EXPECT_EQ(request->older, versions[1]);  // the older side first
            EXPECT_EQ(request->newer, versions[0]);
        }
        EXPECT_EQ(lineDiffContent(versions.size(), state),
                  c.revisions < 2 ? LineDiffContent::oneRevisionNote : LineDiffContent::loading);
    }
}

TEST(FileVersionHistory, TheNewestComparisonWinsAndFailuresKeepTheLines) {
    const std::vector<FileVersionEntry> versions = {revision("s3", "c"), revision("s2", "b"), revision("s1", "a")};
    FileVersionTimelineUIState state;
    const auto first = state.appear(versions);
    // Changing the id loads nothing by itself. triggerDiffLoad looks up both ids and hands out a
    // new ticket, which makes the first comparison, still open, a stale one.
    state.olderVersionID = versions[2].id();
    const auto second = state.triggerDiffLoad(versions);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->older, versions[2]);

    TextDiffLine line;
    line.text = "from the newer comparison";
    // The second comparison is answered first; then the first reports both a failure and an empty
    // result. Those carry the old ticket and are dropped, as they would otherwise replace the
    // lines of the pair now chosen.
    state.finishDiffLoad(second->ticket, {line});
    state.failDiffLoad(first->ticket, "late failure of the older one");
    state.finishDiffLoad(first->ticket, {});
    EXPECT_EQ(state.diffLines, std::vector<TextDiffLine>{line});
    EXPECT_EQ(state.diffError, std::nullopt);
    EXPECT_FALSE(state.isLoadingDiff);
    EXPECT_EQ(lineDiffContent(versions.size(), state), LineDiffContent::lines);

    const auto third = state.triggerDiffLoad(versions);
    ASSERT_TRUE(third);
    // This failure carries the current ticket, so it counts. The lines of the last good comparison
    // stay in the state, but the content is error while diffError is set.
    state.failDiffLoad(third->ticket, "Storage I/O error: Line-by-line diff is available for UTF-8 text and source code files.");
    EXPECT_EQ(lineDiffContent(versions.size(), state), LineDiffContent::error);
    EXPECT_EQ(state.diffLines, std::vector<TextDiffLine>{line});
    // The next comparison clears the error when it starts.
    ASSERT_TRUE(state.triggerDiffLoad(versions));
    EXPECT_EQ(state.diffError, std::nullopt);

    // An id naming no revision starts nothing and changes nothing.
    FileVersionTimelineUIState idle;
    // The newer id is valid and the older one is not: one unknown side is enough to refuse.
    // Loading stays off, since no answer would come to end it.
    idle.newerVersionID = versions[0].id();
    idle.olderVersionID = "s9:zz";
    EXPECT_FALSE(idle.triggerDiffLoad(versions));
    EXPECT_FALSE(idle.isLoadingDiff);
}

TEST(FileVersionHistory, CardsShowHighlightIdentityAndSizeChange) {
    FileVersionEntry entry = revision("s2", "0123456789abcdef");
    FileVersionTimelineUIState state;
    // When both ids name the same card, newer wins. Once the newer id moves away the older one
    // applies, and with that cleared no highlight is left.
    state.newerVersionID = entry.id();
    state.olderVersionID = entry.id();
    EXPECT_EQ(versionCardHighlight(entry, state), VersionCardHighlight::newer);
    state.newerVersionID = "other";
    EXPECT_EQ(versionCardHighlight(entry, state), VersionCardHighlight::older);
    state.olderVersionID.clear();
    EXPECT_EQ(versionCardHighlight(entry, state), VersionCardHighlight::none);
    EXPECT_EQ(versionCardIdentityLine(entry), "s2 · SHA 01234567…");

    // An unknown change and a change of 0 both give no text. Growth has a plus and the success
    // colour, shrinkage a minus and the warning colour.
    const std::pair<std::optional<std::int64_t>, std::optional<SizeChange>> changes[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {1500, SizeChange{"+1.5 KB", VaelGlassTokens::success}},
        {-2'000'000, SizeChange{"-2.0 MB", VaelGlassTokens::warning}},
    };
    for (const auto& [delta, want] : changes) {
        entry.sizeDeltaBytes = delta;
        EXPECT_EQ(versionSizeChange(entry), want);
    }
    // The title cuts the path to its last component. The subtitle keeps it whole, which tells
    // files of the same name apart.
    EXPECT_EQ(versionHistoryTitle("Docs/Sub/notes.txt", VaelLanguage::tr), "Sürüm Geçmişi · notes.txt");
    EXPECT_EQ(versionHistorySubtitle("Docs/Sub/notes.txt", 1, VaelLanguage::en),
              "Docs/Sub/notes.txt · 1 distinct revisions across snapshots");
    EXPECT_EQ(lineDiffSign(TextDiffLineKind::unchanged).rowTint, std::nullopt);
    EXPECT_EQ(lineDiffSign(TextDiffLineKind::removed).sign, "-");
}

TEST(LatestRequestGate, OnlyTheLastRequestIsShown) {
    LatestRequestGate gate;
    // A new begin makes the earlier ticket stale without cancelling the request behind it. An
    // answer is checked with isLatest when it arrives, so the first one is ignored even if it
    // finishes last.
    const auto first = gate.begin();
    const auto second = gate.begin();
    EXPECT_FALSE(gate.isLatest(first));
    EXPECT_TRUE(gate.isLatest(second));
}
