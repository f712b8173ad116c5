// The version-history sheet, offscreen, with a comparison the test answers by hand.

#include "VaelBackupApp/Screens/TimeTravel/FileVersionHistorySheet.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRowList.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vael;

namespace {

// Builds a revision from one letter: repeated 64 times it is the checksum, and its distance from
// 'a' is the age in hours. The size change is given by the test and not worked out from the sizes.
FileVersionEntry entry(const std::string& snapshot, char sha, std::int64_t size, std::optional<std::int64_t> delta,
                       bool pinned = false) {
    FileVersionEntry e;
    e.snapshotID = snapshot;
    // With 'a' this is 1700000000, 2023-11-14 22:13:20 UTC; 'c' is two hours later, 00:13:20 on
    // the next day, so the oldest and the newest fall on different dates.
    e.snapshotDate = Date(std::chrono::seconds(1700000000 + 3600 * (sha - 'a')));
    e.snapshotIsPinned = pinned;
    e.record.relativePath = "Docs/notes/plan.txt";
    e.record.sha256 = std::string(64, sha);
    e.record.sizeBytes = size;
    e.sizeDeltaBytes = delta;
    return e;
}

// Every comparison asked for, answered when the test says.
struct PendingLoads {
    // One request with both of its outcomes kept, so a test can finish requests in any order, or
    // finish one after it has been replaced.
    struct Load {
        FileVersionEntry older, newer;
        std::function<void(std::vector<TextDiffLine>)> succeed;
        std::function<void(std::string)> fail;
    };
    std::vector<Load> loads;
    FileVersionHistorySheet::LoadDiff callback() {
        // The callback keeps `this`, so the PendingLoads it came from must stay in place for as
        // long as the sheet can ask for a comparison.
        return [this](const FileVersionEntry& older, const FileVersionEntry& newer, auto succeed, auto fail) {
            loads.push_back({older, newer, std::move(succeed), std::move(fail)});
        };
    }
};

// The sheet with its three callbacks recorded: comparisons, restores and closing. The sheet is the
// last member and so is destroyed first, while what its callbacks write to still exists.
struct HistorySheet {
    PendingLoads pending;
    std::vector<std::string> restored;
    int closed = 0;
    std::unique_ptr<FileVersionHistorySheet> sheet;
    explicit HistorySheet(std::vector<FileVersionEntry> versions, VaelLanguage language = VaelLanguage::en) {
        VersionHistorySheetPayload payload{"plan:Docs/notes/plan.txt", "Docs/notes/plan.txt", {}, std::move(versions)};
        sheet = std::make_unique<FileVersionHistorySheet>(
            std::move(payload), language, pending.callback(),
            [this](const FileVersionEntry& e) { restored.push_back(e.snapshotID); }, [this] { ++closed; });
        sheet->show();
        // Lets the sheet lay itself out before a test reads sizes or visibility.
        QApplication::processEvents();
    }
};

std::vector<TextDiffLine> lines(std::initializer_list<const char*> texts) {
    std::vector<TextDiffLine> out;
    std::int64_t n = 0;
    for (const char* text : texts) {
        out.push_back({n, TextDiffLineKind::unchanged, n + 1, n + 1, text});
        ++n;
    }
    return out;
}

// Newest first, the order the cards and pickers follow. The middle one is pinned, and the oldest
// has no size change because nothing precedes it.
const std::vector<FileVersionEntry> threeRevisions{entry("s3", 'c', 1000, -2000000), entry("s2", 'b', 2001500, 1500, true),
                                                   entry("s1", 'a', 2000000, std::nullopt)};

}  // namespace

TEST(FileVersionHistorySheet, OneRevisionShowsTheNoteAndLoadsNothing) {
    HistorySheet s({entry("s1", 'a', 10, std::nullopt)});
    EXPECT_EQ(s.sheet->titleLabel()->text(), "Version History · plan.txt");
    EXPECT_EQ(s.sheet->subtitleLabel()->toolTip(), "Docs/notes/plan.txt · 1 distinct revisions across snapshots");
    // The sheet shows one of several pages in a stacked widget; the enum value is the page's
    // index.
    EXPECT_EQ(s.sheet->diffStates()->currentIndex(), int(LineDiffContent::oneRevisionNote));
    const auto* noteSymbol = s.sheet->findChild<QLabel*>("noteSymbol");
    ASSERT_TRUE(noteSymbol);
    EXPECT_TRUE(noteSymbol->isVisible());
    EXPECT_FALSE(s.sheet->olderPicker());
    EXPECT_TRUE(s.pending.loads.empty());
    // A version is identified by snapshot and checksum together, joined by a colon.
    EXPECT_EQ(s.sheet->uiState().newerVersionID, "s1:" + std::string(64, 'a'));
    EXPECT_EQ(s.sheet->cards().front()->property("highlight").toInt(), int(VersionCardHighlight::newer));
    EXPECT_GE(s.sheet->minimumWidth(), 840);
    EXPECT_GE(s.sheet->minimumHeight(), 560);
    // The note reads whole, at the sheet's smallest size and in the longer language.
    for (const QSize size : {QSize(840, 560), QSize(920, 640)}) {
        s.sheet->resize(size);
        QApplication::processEvents();
        const auto* note = s.sheet->findChild<QLabel*>("oneRevisionNote");
        ASSERT_TRUE(note);
        // heightForWidth gives the height the wrapped text needs at this width, and one pixel is
        // allowed for rounding. The visible region is compared as well, because a label can be
        // tall enough and still be clipped by its parent.
        EXPECT_GE(note->height() + 1, note->heightForWidth(note->width())) << size.width();
        EXPECT_TRUE(note->visibleRegion().boundingRect().size() == note->size()) << size.width();
    }
    s.sheet->grab().save(test::artifact("version-history-one-revision.png"));
}

TEST(FileVersionHistorySheet, OpensOnTheTwoNewestAndOnlyTheNewestComparisonIsShown) {
    HistorySheet s(threeRevisions);
    // Opening the sheet asks for a comparison by itself, without a press of the compare button.
    ASSERT_EQ(s.pending.loads.size(), 1u);
    EXPECT_EQ(s.pending.loads[0].older.snapshotID, "s2");
    EXPECT_EQ(s.pending.loads[0].newer.snapshotID, "s3");
    EXPECT_EQ(s.sheet->diffStates()->currentIndex(), int(LineDiffContent::loading));
    EXPECT_EQ(s.sheet->olderPicker()->currentText(), "s2");
    EXPECT_EQ(s.sheet->newerPicker()->currentText(), "s3");
    EXPECT_EQ(s.sheet->cards()[0]->property("highlight").toInt(), int(VersionCardHighlight::newer));
    EXPECT_EQ(s.sheet->cards()[1]->property("highlight").toInt(), int(VersionCardHighlight::older));
    EXPECT_EQ(s.sheet->cards()[2]->property("highlight").toInt(), int(VersionCardHighlight::none));
    // Size changes: a shrink in the warning colour, a growth, none for the oldest.
    EXPECT_EQ(s.sheet->cards()[0]->findChild<QLabel*>("sizeChange")->text(), "-2.0 MB");
    EXPECT_EQ(s.sheet->cards()[1]->findChild<QLabel*>("sizeChange")->text(), "+1.5 KB");
    EXPECT_FALSE(s.sheet->cards()[2]->findChild<QLabel*>("sizeChange"));
    EXPECT_TRUE(s.sheet->cards()[1]->findChild<QLabel*>("pinSymbol"));

    // The oldest against the newest, asked while the first comparison still runs.
    emit s.sheet->olderPicker()->activated(2);
    s.sheet->compareButton()->click();
    // Choosing and pressing together add exactly one request.
    ASSERT_EQ(s.pending.loads.size(), 2u);
    EXPECT_EQ(s.pending.loads[1].older.snapshotID, "s1");
    s.pending.loads[1].succeed(lines({"new", "er"}));
    EXPECT_EQ(s.sheet->diffStates()->currentIndex(), int(LineDiffContent::lines));
    EXPECT_EQ(s.sheet->diffList()->rowCount(), 2);
    // The earlier comparison finishing later is dropped.
    s.pending.loads[0].succeed(lines({"stale"}));
    EXPECT_EQ(s.sheet->diffList()->rowCount(), 2);
    // Neither outcome of the replaced request may touch the sheet: late lines are ignored above,
    // and a late failure must not swap the lines for an error page.
    s.pending.loads[0].fail("stale failure");
    EXPECT_EQ(s.sheet->diffStates()->currentIndex(), int(LineDiffContent::lines));
}

TEST(FileVersionHistorySheet, AFailedComparisonShowsItsTextAndHidesTheEarlierLines) {
    HistorySheet s(threeRevisions);
    // Three lines are shown first, so there is something an error could wrongly leave on screen.
    s.pending.loads[0].succeed(lines({"a", "b", "c"}));
    s.sheet->compareButton()->click();
    const std::string text =
        "Storage I/O error: Line-by-line diff is available for UTF-8 text and source code files.";
    s.pending.loads[1].fail(text);
    EXPECT_EQ(s.sheet->diffStates()->currentIndex(), int(LineDiffContent::error));
    EXPECT_EQ(s.sheet->errorLabel()->text().toStdString(), text);
    // The earlier lines stay in the state and are merely covered: the page shown decides what the
    // user sees.
    EXPECT_EQ(s.sheet->uiState().diffLines.size(), 3u);
    // The next comparison clears the error when it starts.
    s.sheet->compareButton()->click();
    EXPECT_EQ(s.sheet->diffStates()->currentIndex(), int(LineDiffContent::loading));
    EXPECT_FALSE(s.sheet->uiState().diffError);
}

TEST(FileVersionHistorySheet, TheChangedLineShowsAsRemovedAndAddedAndTheListIsAsWideAsItsLongestLine) {
    HistorySheet s(threeRevisions);
    // Uses the real diff engine. One of four lines differs, by case alone, and the last is 300
    // characters long so that it cannot fit the list's width.
    std::vector<TextDiffLine> diff = FileVersionTimelineEngine::computeLineDiff(
        "alpha\nbeta\ngamma\n" + std::string(300, 'x'), "alpha\nBETA\ngamma\n" + std::string(300, 'x'));
    s.pending.loads[0].succeed(diff);
    ASSERT_EQ(s.sheet->diffList()->rowCount(), int(diff.size()));
    int removed = 0, added = 0;
    // A changed line has no kind of its own: it appears as one removed and one added entry, so
    // exactly one of each is expected.
    for (const TextDiffLine& line : s.sheet->uiState().diffLines) {
        if (line.kind == TextDiffLineKind::removed) {
            EXPECT_EQ(line.text, "beta");
            ++removed;
        }
        if (line.kind == TextDiffLineKind::added) {
            EXPECT_EQ(line.text, "BETA");
            ++added;
        }
    }
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(added, 1);
    // A long line widens the list, which scrolls sideways.
    EXPECT_GT(s.sheet->diffWidth(), s.sheet->diffList()->viewport()->width());
    // The folder is made first because saving an image does not create missing folders.
    std::filesystem::create_directories(VAEL_ARTIFACTS_DIR);
    s.sheet->grab().save(QString(VAEL_ARTIFACTS_DIR) + "/version-history.png");
}

TEST(FileVersionHistorySheet, RestoreHandsTheRevisionOverAndEscapeCloses) {
    HistorySheet s(threeRevisions);
    // Restore buttons follow the order of the cards, so index 1 is s2. The sheet passes the
    // revision on and does no restoring itself.
    s.sheet->restoreButtons()[1]->click();
    EXPECT_EQ(s.restored, std::vector<std::string>{"s2"});
    QTest::keyClick(s.sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(s.closed, 1);
    EXPECT_FALSE(s.sheet->isVisible());
}

// The cards' dates read as the tab's do: day, short month, hour and minute in the user's locale,
// the 12-hour clock with its marker where the locale keeps one, never a year or seconds.
// The user's locale where it is of the language the sheet shows (its region kept), and the shown
// language's own dates where it is not: a Turkish sheet on an English system writes Turkish dates.
TEST(FileVersionHistorySheet, RevisionDatesFollowTheUsersLocale) {
    // ICU's default locale and time zone belong to the whole process, so both are kept here and
    // put back at the end for the tests that run later.
    const icu::Locale before = icu::Locale::getDefault();
    std::unique_ptr<icu::TimeZone> zoneBefore(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    struct Case {
        const char* locale;
        VaelLanguage language;
        const char* newest;  // 2023-11-15 00:13 UTC
        const char* oldest;  // 2023-11-14 22:13 UTC
    };
    // The pairs cover both rules. en_GB with English keeps its region, so the day comes first and
    // the clock has 24 hours; tr_TR with English does not match and gives plain English dates.
    // U+202F is the narrow no-break space ICU puts before AM and PM.
    for (const Case& c : {Case{"en_US", VaelLanguage::en, "Nov 15, 12:13\u202FAM", "Nov 14, 10:13\u202FPM"},
                          Case{"tr_TR", VaelLanguage::tr, "15 Kas 00:13", "14 Kas 22:13"},
                          Case{"en_US", VaelLanguage::tr, "15 Kas 00:13", "14 Kas 22:13"},
                          Case{"tr_TR", VaelLanguage::en, "Nov 15, 12:13\u202FAM", "Nov 14, 10:13\u202FPM"},
                          Case{"en_GB", VaelLanguage::en, "15 Nov, 00:13", "14 Nov, 22:13"}}) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::string(code(c.language)));
        UErrorCode status = U_ZERO_ERROR;
        // The default locale is changed before the sheet is built, since the card texts are read
        // right after construction.
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        HistorySheet s(threeRevisions, c.language);
        const auto dateOf = [&](std::size_t card) {
            return s.sheet->cards()[card]->findChild<QLabel*>("revisionDate")->text().toStdString();
        };
        EXPECT_EQ(dateOf(0), c.newest);
        EXPECT_EQ(dateOf(2), c.oldest);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
    // adoptDefault takes ownership of the zone, so the unique_ptr has to release it and not delete
    // it a second time.
    icu::TimeZone::adoptDefault(zoneBefore.release());
}
