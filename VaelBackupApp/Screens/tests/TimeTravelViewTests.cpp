// The Time-Travel tab, offscreen, over a real view model and a real local vault.

#include "VaelBackupApp/Screens/TimeTravel/FileVersionHistorySheet.hpp"
#include "VaelBackupApp/Screens/TimeTravel/MirrorSafetyNetView.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRestoreView.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRowList.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Shell/TimeTravelWiring.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vael;
using namespace vael::test;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

// A plan backed up twice: note-0.txt deleted and one line of note-1.txt changed between the runs.
struct TwoRuns {
    StudioFixture f;
    BackupPlan plan;
    std::filesystem::path docs;
    TwoRuns() {
        plan = f.addPlan("Docs");
        docs = std::filesystem::path(plan.sourcePaths.front()) / "docs";
        writeTextFile(docs / "note-1.txt", "alpha\nbeta\ngamma\n");
        f.start();
        backUp();
        std::filesystem::remove(docs / "note-0.txt");
        writeTextFile(docs / "note-1.txt", "alpha\nBETA\ngamma\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        backUp();
        settleModel();
    }
    void backUp() {
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
        ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    }
    void settleModel() {
        EXPECT_TRUE(f.drain([&] {
            return !f.vm->isLoadingSnapshots() && !f.vm->isLoadingSelectedManifest() && !f.vm->isSearchingSnapshots();
        }));
        f.executor->runPending();
    }
    // Until the search for what the view now asks has answered for the snapshots listed now, and
    // the view shows its hits: the pause after typing ends on the GUI thread's timer, the search
    // runs on a worker, and a change of the listed snapshots starts it again.
    bool searchAnswered(const TimeTravelRestoreView& view) {
        return QTest::qWaitFor(
            [&] {
                f.executor->runPending();
                const auto& search = f.vm->snapshotSearch();
                return !view.searchTimer()->isActive() && !f.vm->isSearchingSnapshots() && search &&
                       search->query == view.searchField()->text().toStdString() &&
                       search->deletedOnly == view.deletedOnlyToggle()->isChecked() && view.shownHits() == search->hits;
            },
            60'000);
    }
};

int rowNamed(const TimeTravelRestoreView& view, const std::string& folderPath) {
    const auto& folders = view.shownListing().folderPaths;
    const auto at = std::find(folders.begin(), folders.end(), folderPath);
    return at == folders.end() ? -1 : int(at - folders.begin());
}

}  // namespace

TEST(TimeTravelView, BrowsingSelectingAndSwitchingModesKeepsTheBrowsingState) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm);
    view.resize(1100, 640);
    view.show();
    settle(view);

    EXPECT_EQ(view.timelineTitle()->text(), "Snapshots (2)");
    EXPECT_EQ(view.timelineStates()->currentIndex(), int(TimelineContent::list));
    ASSERT_EQ(view.timelineRows().size(), 2u);
    // The plan's vault is encrypted: each row carries the lock.
    EXPECT_TRUE(view.timelineRows().front()->findChild<QLabel*>("lockSymbol"));
    EXPECT_EQ(view.explorerStates()->currentIndex(), 1);
    EXPECT_EQ(view.planPicker()->currentText(), "Docs");
    EXPECT_TRUE(view.restoreButton()->isVisible());
    EXPECT_EQ(view.restoreButton()->text(), "Restore All…");
    // Without the operation handed in, "Original Path" is not offered.
    EXPECT_FALSE(view.originalPathButton()->isVisible());
    EXPECT_TRUE(view.sizeLine()->text().startsWith("Logical: "));

    // The top level holds the source folder; open it, then its docs folder.
    ASSERT_EQ(view.shownListing().folderPaths, std::vector<std::string>{"source-Docs"});
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::open);
    EXPECT_EQ(view.uiState().currentFolderPrefix, "source-Docs");
    ASSERT_EQ(view.breadcrumbButtons().size(), 2u);
    view.clickFileRow(rowNamed(view, "source-Docs/docs"), TimeTravelRestoreView::FileRowPart::open);
    EXPECT_EQ(view.uiState().currentFolderPrefix, "source-Docs/docs");
    // Natural order: note-2 before note-10; the newest snapshot has no note-0.
    ASSERT_EQ(view.fileList()->rowCount(), 19);
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::checkbox);
    EXPECT_EQ(view.uiState().selectedPaths, std::set<std::string>{"source-Docs/docs/note-1.txt"});
    EXPECT_EQ(view.restoreButton()->text(), "Restore (1)…");
    saveOnGround(view, "time-travel.png");

    // Modes change nothing else.
    for (std::size_t mode : {1u, 2u, 0u}) {
        view.modeButtons()[mode]->click();
        settle(view);
        EXPECT_EQ(view.modeContent()->currentIndex(), int(mode));
        EXPECT_EQ(view.uiState().currentFolderPrefix, "source-Docs/docs");
        EXPECT_EQ(view.uiState().selectedPaths.size(), 1u);
    }
    // A crumb leads back up, keeping the selection.
    view.breadcrumbButtons().front()->click();
    EXPECT_EQ(view.uiState().currentFolderPrefix, "");
    EXPECT_EQ(view.uiState().selectedPaths.size(), 1u);

    // Choosing a snapshot empties the selection and returns to the top.
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::open);
    view.chooseTimelineRow(1);
    EXPECT_TRUE(view.uiState().selectedPaths.empty());
    EXPECT_EQ(view.uiState().currentFolderPrefix, "");
    EXPECT_EQ(t.f.vm->selectedSnapshot()->id, t.f.vm->snapshots()[1].id);
    t.settleModel();
    settle(view);
    ASSERT_EQ(view.shownListing().folderPaths, std::vector<std::string>{"source-Docs"});
}

// A card's click chooses its snapshot, a pin button's click pins it and a crumb's click leads up:
// each refreshes the tab while the click is handled, and the cards and crumbs that stay are the
// same widgets, showing the change, with the clicked one among them.
TEST(TimeTravelView, CardsAndCrumbsStayThroughTheRefreshTheirClicksBring) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm, makeTimeTravelActions(*t.f.vm));
    view.resize(1100, 640);
    view.show();
    settle(view);
    const std::vector<QWidget*> cards = view.timelineRows();
    ASSERT_EQ(cards.size(), 2u);
    VaelButton* newestPin = view.pinButton();
    ASSERT_TRUE(newestPin && newestPin->isVisible());

    QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(t.f.vm->selectedSnapshot()->id, t.f.vm->snapshots()[1].id);
    EXPECT_EQ(view.timelineRows(), cards);
    QPointer<VaelButton> olderPin = view.pinButton();
    ASSERT_TRUE(olderPin);
    EXPECT_NE(olderPin.data(), newestPin);
    EXPECT_TRUE(cards[1]->isAncestorOf(olderPin));
    settle(view);
    EXPECT_FALSE(newestPin->isVisible()) << "only the chosen snapshot's card offers its actions";
    EXPECT_FALSE(cards[1]->findChild<QLabel*>("pinSymbol")->isVisible());

    olderPin->click();
    ASSERT_TRUE(t.f.drain([&] { return t.f.vm->snapshots()[1].isPinned; }));
    settle(view);
    EXPECT_EQ(view.timelineRows(), cards);
    EXPECT_EQ(view.pinButton(), olderPin.data());
    EXPECT_EQ(olderPin->text(), "Unpin");
    EXPECT_TRUE(cards[1]->findChild<QLabel*>("pinSymbol")->isVisible());

    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::open);
    view.clickFileRow(rowNamed(view, "source-Docs/docs"), TimeTravelRestoreView::FileRowPart::open);
    const std::vector<VaelButton*> crumbs = view.breadcrumbButtons();
    ASSERT_EQ(crumbs.size(), 3u);
    QPointer<VaelButton> deepest = crumbs[2];
    crumbs[1]->click();
    EXPECT_EQ(view.uiState().currentFolderPrefix, "source-Docs");
    EXPECT_EQ(view.breadcrumbButtons(), (std::vector<VaelButton*>{crumbs[0], crumbs[1]}));
    EXPECT_EQ(crumbs[1]->text(), "source-Docs");
    ASSERT_TRUE(deepest) << "a crumb that went is deleted only once the events are handled";
    EXPECT_FALSE(deepest->isVisibleTo(&view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(deepest);
}

TEST(TimeTravelView, RestoreOfTheTickedFileFromTheOlderSnapshotWritesTheOlderContent) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm);
    view.resize(1100, 640);
    settle(view);
    view.chooseTimelineRow(1);
    t.settleModel();
    // A search text lists matching files of the whole snapshot, flat.
    QTest::keyClicks(view.searchField(), "note-1.txt");
    settle(view);
    ASSERT_EQ(view.fileList()->rowCount(), 1);
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::checkbox);
    ASSERT_EQ(view.restoreButton()->text(), "Restore (1)…");
    const std::filesystem::path target = t.f.dir / "restored";
    std::filesystem::create_directories(target);
    t.f.dialogs->pathAnswers.push_back(target.string());
    view.restoreButton()->click();
    ASSERT_TRUE(t.f.drainUntilIdle());
    EXPECT_EQ(readText(target / "source-Docs/docs/note-1.txt"), "alpha\nbeta\ngamma\n");
    // The selection stays after a restore.
    EXPECT_EQ(view.uiState().selectedPaths.size(), 1u);
}

TEST(TimeTravelView, TheProgramsOperationsShowTheirButtonsAndHistoryOpensTheSheet) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm, makeTimeTravelActions(*t.f.vm));
    VersionHistorySheetPresenter history(*t.f.vm, [&view]() -> QWidget* { return &view; });
    view.resize(1100, 640);
    view.show();
    settle(view);

    // The selected snapshot's row offers pin and delete.
    ASSERT_NE(view.pinButton(), nullptr);
    ASSERT_NE(view.deleteButton(), nullptr);
    EXPECT_TRUE(view.pinButton()->isVisible());
    EXPECT_TRUE(view.deleteButton()->isVisible());
    EXPECT_EQ(history.sheet(), nullptr);

    QTest::keyClicks(view.searchField(), "note-1.txt");
    settle(view);
    ASSERT_EQ(view.fileList()->rowCount(), 1);
    EXPECT_FALSE(view.originalPathButton()->isVisible());
    const auto placeOf = [&](QWidget* control) { return QRect(control->mapTo(&view, QPoint(0, 0)), control->size()); };
    const QRect picker = placeOf(view.conflictPolicyPicker());
    const QRect restore = placeOf(view.restoreButton());
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::checkbox);
    settle(view);
    // With a file ticked, "Original Path" is offered beside the restore, left of the controls
    // already there, which keep their places: a second click lands where the first did.
    EXPECT_TRUE(view.originalPathButton()->isVisible());
    EXPECT_EQ(placeOf(view.conflictPolicyPicker()), picker);
    EXPECT_EQ(placeOf(view.restoreButton()), restore);
    EXPECT_LT(placeOf(view.originalPathButton()).right(), picker.left());

    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::history);
    ASSERT_TRUE(t.f.drain([&] { return t.f.vm->versionHistoryPayload().has_value(); }));
    t.f.executor->runPending();
    QApplication::processEvents();
    FileVersionHistorySheet* sheet = history.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The file's two distinct revisions, newest first, each restorable.
    ASSERT_EQ(sheet->cards().size(), 2u);
    ASSERT_EQ(sheet->restoreButtons().size(), 2u);
    EXPECT_EQ(t.f.vm->versionHistoryPayload()->relativePath, "source-Docs/docs/note-1.txt");
    EXPECT_EQ(t.f.vm->versionHistoryPayload()->versions.front().snapshotID, t.f.vm->snapshots()[0].id);

    // The two newest revisions are compared through the view model's line diff.
    EXPECT_TRUE(t.f.drain([&] {
        QApplication::processEvents();
        return sheet->diffStates()->currentIndex() != int(LineDiffContent::loading);
    }));
    QApplication::processEvents();
    EXPECT_EQ(sheet->diffStates()->currentIndex(), int(LineDiffContent::lines));
    EXPECT_GT(sheet->diffList()->rowCount(), 0);

    // Restoring the older revision closes the sheet, then goes through the view model's restore
    // into a chosen folder.
    const std::filesystem::path target = t.f.dir / "revision";
    std::filesystem::create_directories(target);
    t.f.dialogs->pathAnswers.push_back(target.string());
    sheet->restoreButtons()[1]->click();
    EXPECT_FALSE(t.f.vm->versionHistoryPayload().has_value());
    EXPECT_EQ(history.sheet(), nullptr);
    ASSERT_EQ(t.f.dialogs->panels.size(), 1u);
    ASSERT_TRUE(t.f.drainUntilIdle());
    EXPECT_EQ(readText(target / "source-Docs/docs/note-1.txt"), "alpha\nbeta\ngamma\n");

    // Closing the sheet clears the payload, and the sheet goes.
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::history);
    ASSERT_TRUE(t.f.drain([&] { return t.f.vm->versionHistoryPayload().has_value(); }));
    t.f.executor->runPending();
    QApplication::processEvents();
    sheet = history.sheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(t.f.vm->versionHistoryPayload().has_value());
    EXPECT_EQ(history.sheet(), nullptr);
}

TEST(TimeTravelView, DiffPillsRowsAndTheBasePicker) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm);
    view.resize(1100, 640);
    view.show();
    view.modeButtons()[1]->click();
    ASSERT_TRUE(t.f.drain([&] {
        const auto& diff = t.f.vm->currentSnapshotDiff();
        return diff && diff->baseSnapshotID == t.f.vm->snapshots()[1].id;
    }));
    settle(view);
    ASSERT_EQ(view.diffPills().size(), 4u);
    EXPECT_EQ(view.diffPills()[0]->text(), "0 Added");
    EXPECT_EQ(view.diffPills()[1]->text(), "~1 Modified");
    EXPECT_EQ(view.diffPills()[2]->text(), "-1 Deleted");
    EXPECT_EQ(view.diffPills()[3]->text(), "0 Permissions or Time");
    EXPECT_EQ(view.diffList()->rowCount(), 2);
    ASSERT_EQ(view.diffBasePicker()->count(), 2);
    EXPECT_EQ(view.diffBasePicker()->currentText(), "Previous Snapshot (Auto)");
    saveOnGround(view, "time-travel-diff.png");
    // The older snapshot against the newer as base: the deleted file comes back as added.
    view.chooseTimelineRow(1);
    t.settleModel();
    view.diffBasePicker()->setCurrentIndex(1);
    emit view.diffBasePicker()->activated(1);
    const std::string newest = t.f.vm->snapshots()[0].id;
    ASSERT_TRUE(t.f.drain([&] {
        const auto& diff = t.f.vm->currentSnapshotDiff();
        return diff && diff->baseSnapshotID == newest;
    }));
    settle(view);
    EXPECT_EQ(t.f.vm->diffBaseSnapshotID(), t.f.vm->snapshots()[0].id);
    EXPECT_EQ(view.diffPills()[0]->text(), "+1 Added");
    EXPECT_EQ(view.diffPills()[2]->text(), "0 Deleted");
}

TEST(TimeTravelView, SearchRunsAMomentAfterTypingAndShowsTheNewestQuery) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm);
    view.resize(1100, 640);
    view.show();
    view.modeButtons()[2]->click();
    QTest::keyClicks(view.searchField(), "note-1");
    // Nothing is searched while typing goes on.
    EXPECT_TRUE(view.searchTimer()->isActive());
    QTest::keyClicks(view.searchField(), "9");
    ASSERT_TRUE(t.searchAnswered(view));
    settle(view);
    ASSERT_EQ(view.shownHits().size(), 1u);
    EXPECT_EQ(view.shownHits().front().fileName, "note-19.txt");
    EXPECT_EQ(view.searchCount()->text(), "1 match across 2 snapshots");

    // Blanks list every file, the deleted one first; the toggle keeps only it.
    view.searchField()->clear();
    QTest::keyClicks(view.searchField(), "  ");
    ASSERT_TRUE(t.searchAnswered(view));
    settle(view);
    EXPECT_EQ(view.shownHits().size(), 20u);
    view.deletedOnlyToggle()->click();
    ASSERT_TRUE(t.searchAnswered(view));
    settle(view);
    ASSERT_EQ(view.shownHits().size(), 1u);
    EXPECT_EQ(view.shownHits().front().fileName, "note-0.txt");
    EXPECT_FALSE(view.shownHits().front().existsInLatestSnapshot);
    saveOnGround(view, "time-travel-search.png");

    // No match: the message, never an error.
    QTest::keyClicks(view.searchField(), "zzz");
    ASSERT_TRUE(t.searchAnswered(view));
    settle(view);
    EXPECT_TRUE(view.shownHits().empty());
    EXPECT_TRUE(view.searchNoMatch()->text().startsWith("No matching historical files found."));
}

// Another plan with as many snapshots: the search runs again over its snapshots. The first plan's
// hits stayed, and their Restore pointed at snapshots the chosen plan does not have.
TEST(TimeTravelView, ChoosingAnotherPlanSearchesItsSnapshots) {
    TwoRuns t;
    const BackupPlan other = t.f.addPlan("Other");
    t.f.vm.reset();
    t.f.start();
    for (int run = 0; run < 2; ++run) {
        if (run) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        t.f.vm->runBackup(other);
        ASSERT_TRUE(t.f.drainUntilIdle());
        ASSERT_EQ(t.f.vm->history().front().status, BackupRunStatus::succeeded);
    }
    ASSERT_TRUE(t.f.drainCall([&](auto done) { t.f.vm->loadSnapshotsForPlan(t.plan, done); }));
    t.settleModel();
    TimeTravelRestoreView view(*t.f.vm);
    view.resize(1100, 640);
    view.show();
    view.modeButtons()[2]->click();
    QTest::keyClicks(view.searchField(), "note-19");
    ASSERT_TRUE(t.searchAnswered(view));
    settle(view);
    ASSERT_EQ(view.shownHits().size(), 1u);
    const GlobalVaultSearchHit docsHit = view.shownHits().front();

    emit view.planPicker()->activated(view.planPicker()->findText("Other"));
    ASSERT_TRUE(t.f.drain([&] { return t.f.vm->listedSnapshots().planID == other.id; }));
    t.settleModel();
    ASSERT_TRUE(t.searchAnswered(view));
    settle(view);
    ASSERT_EQ(t.f.vm->selectedPlan()->id, other.id);
    ASSERT_EQ(t.f.vm->snapshots().size(), 2u);
    ASSERT_EQ(view.shownHits().size(), 1u);
    const GlobalVaultSearchHit& hit = view.shownHits().front();
    EXPECT_NE(hit.relativePath, docsHit.relativePath);
    const auto& listed = t.f.vm->snapshots();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [&](const SnapshotSummary& snapshot) { return snapshot.id == hit.latestSnapshotID; }));
}

TEST(TimeTravelView, AFailedLoadShowsItsErrorAndNoStaleRows) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm);
    settle(view);
    ASSERT_EQ(view.timelineRows().size(), 2u);
    t.f.store->deleteAllSecrets(t.plan.id);
    view.reloadButton()->click();
    EXPECT_EQ(view.timelineStates()->currentIndex(), int(TimelineContent::loading));
    t.settleModel();
    settle(view);
    EXPECT_EQ(view.timelineStates()->currentIndex(), int(TimelineContent::error));
    EXPECT_FALSE(view.timelineError()->text().isEmpty());
    EXPECT_EQ(view.timelineTitle()->text(), "Snapshots (0)");
    EXPECT_TRUE(view.timelineRows().empty());
    EXPECT_EQ(view.explorerStates()->currentIndex(), 0);
}

TEST(TimeTravelView, ChoosingAPlanClearsSelectionAndFolderButKeepsQueryAndMode) {
    TwoRuns t;
    const BackupPlan other = t.f.addPlan("Other");
    t.f.vm.reset();
    t.f.start();
    ASSERT_TRUE(t.f.drainCall([&](auto done) { t.f.vm->loadSnapshotsForPlan(t.plan, done); }));
    t.settleModel();
    TimeTravelRestoreView view(*t.f.vm);
    settle(view);
    ASSERT_EQ(view.planPicker()->count(), 2);
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::checkbox);
    view.clickFileRow(0, TimeTravelRestoreView::FileRowPart::open);
    QTest::keyClicks(view.searchField(), "x");
    view.modeButtons()[1]->click();
    ASSERT_FALSE(view.uiState().selectedPaths.empty());
    emit view.planPicker()->activated(view.planPicker()->findText("Other"));
    EXPECT_TRUE(view.uiState().selectedPaths.empty());
    EXPECT_EQ(view.uiState().currentFolderPrefix, "");
    EXPECT_EQ(view.uiState().searchQuery, "x");
    EXPECT_EQ(view.uiState().explorerMode, TimeTravelExplorerMode::diff);
    EXPECT_EQ(t.f.vm->selectedPlan()->id, other.id);
}

TEST(TimeTravelRowList, OnlyTheRowsInViewAreBuilt) {
    TimeTravelRowList list(30, 4);
    list.resize(600, 400);
    list.setRows(100000, [](int, QPainter&, const QRect&) {});
    list.show();
    settle(list);
    list.grab();
    EXPECT_EQ(list.rowCount(), 100000);
    EXPECT_GT(list.rowsBuilt(), 0u);
    EXPECT_LT(list.rowsBuilt(), 40u);
    list.scrollToBottom();
    list.grab();
    EXPECT_LT(list.rowsBuilt(), 80u);
}

// Typing in Files mode filters the folder only; the row icons say what they open, a listed change
// opens that file's history, and the selected snapshot's delete button is drawn in its own tint.
TEST(TimeTravelView, FilesModeRowsAndChangesSayAndOpenWhatTheyShow) {
    TwoRuns t;
    TimeTravelRestoreView view(*t.f.vm, makeTimeTravelActions(*t.f.vm));
    VersionHistorySheetPresenter history(*t.f.vm, [&view]() -> QWidget* { return &view; });
    view.resize(1100, 640);
    view.show();
    settle(view);

    QTest::keyClicks(view.searchField(), "note-1.txt");
    settle(view);
    EXPECT_FALSE(view.searchTimer()->isActive());
    EXPECT_FALSE(t.f.vm->isSearchingSnapshots());
    ASSERT_EQ(view.fileList()->rowCount(), 1);

    // The icons sit left of the chunk count and the size, measured from the row's right edge.
    const int right = view.fileList()->viewport()->width();
    EXPECT_EQ(view.fileList()->toolTipAt(0, QPoint(right - 165, 15)), "Preview");
    EXPECT_EQ(view.fileList()->toolTipAt(0, QPoint(right - 193, 15)), "Version History");
    EXPECT_EQ(view.fileList()->toolTipAt(0, QPoint(80, 15)), "");

    ASSERT_NE(view.deleteButton(), nullptr);
    EXPECT_EQ(view.deleteButton()->symbolTint(),
              std::optional<QColor>(vaelQColor(timelineActions(false, VaelLanguage::en).deleteTint)));

    view.modeButtons()[1]->click();
    ASSERT_TRUE(t.f.drain([&] {
        const auto& diff = t.f.vm->currentSnapshotDiff();
        return diff && diff->baseSnapshotID == t.f.vm->snapshots()[1].id;
    }));
    settle(view);
    ASSERT_EQ(view.diffList()->rowCount(), 2);
    const auto& changes = t.f.vm->currentSnapshotDiff()->items;
    const auto modified = std::find_if(changes.begin(), changes.end(), [](const SnapshotDiffItem& item) {
        return item.kind == SnapshotDiffKind::modified;
    });
    ASSERT_NE(modified, changes.end());
    view.diffList()->clickRow(int(modified - changes.begin()), QPoint(60, 15));
    ASSERT_TRUE(t.f.drain([&] { return t.f.vm->versionHistoryPayload().has_value(); }));
    EXPECT_EQ(t.f.vm->versionHistoryPayload()->relativePath, modified->relativePath);
    t.f.executor->runPending();
    QApplication::processEvents();
    ASSERT_NE(history.sheet(), nullptr);
    QTest::keyClick(history.sheet(), Qt::Key_Escape);
}

TEST(TimeTravelView, AMirrorPlanShowsItsSafetyNetAndRestoresAKeptVersion) {
    namespace fs = std::filesystem;
    StudioFixture f;
    BackupPlan plan = f.makePlan("Mirror");
    plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    plan.ransomwareGuardEnabled = false;
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    const fs::path docs = fs::path(plan.sourcePaths.front()) / "docs";
    std::vector<std::string> revealed;
    f.adjustServices = [&](BackupStudioServices& s) {
        s.revealFolder = [&](const std::string& folder) { revealed.push_back(folder); };
    };
    f.start();
    const auto settleModel = [&] {
        f.executor->runPending();  // a load that selecting the plan posted
        EXPECT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
        f.executor->runPending();
    };
    // The safety net shown follows each run of the selected plan by itself.
    const auto mirror = [&] {
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
        ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
        settleModel();
    };
    mirror();
    TimeTravelRestoreView view(*f.vm);
    view.resize(1100, 640);
    f.vm->selectPlan(plan);
    settleModel();
    settle(view);
    MirrorSafetyNetView& net = *view.safetyNet();
    ASSERT_TRUE(net.isVisibleTo(&view));
    EXPECT_EQ(net.states()->currentIndex(), int(TimelineContent::empty));
    EXPECT_EQ(net.emptyText()->text(),
              "No earlier versions yet: a mirror run keeps here what it replaces or removes");

    writeTextFile(docs / "note-1.txt", "edited");
    fs::remove(docs / "note-2.txt");
    mirror();
    settle(view);
    EXPECT_EQ(net.title()->text(), "Earlier Versions (1)");
    ASSERT_EQ(net.runCards().size(), 1u);
    QPointer<QFrame> card = net.runCards().front();
    const std::vector<QCheckBox*> checks = net.fileChecks();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0]->text(), "note-1.txt");
    EXPECT_EQ(checks[1]->text(), "note-2.txt");
    EXPECT_EQ(net.restoreButton()->text(), "Restore Run");
    view.show();
    settle(view);
    const QPoint elsewhere = net.restoreElsewhereButton()->mapTo(&view, QPoint(0, 0));
    checks[0]->click();
    settle(view);
    EXPECT_EQ(net.restoreButton()->text(), "Restore 1 File");
    // The buttons beside it stay where they were.
    EXPECT_EQ(net.restoreElsewhereButton()->mapTo(&view, QPoint(0, 0)), elsewhere);

    // Back to the source, beside the file that replaced it; the card and the tick stay.
    net.restoreButton()->click();
    ASSERT_TRUE(f.drain([&] { return f.sawToast("Restored 1 earlier version.", false) && !f.vm->isLoadingSnapshots(); }));
    f.executor->runPending();
    settle(view);
    EXPECT_EQ(readText(docs / "note-1.txt"), "edited");
    EXPECT_EQ(readText(docs / "note-1 (restored 1).txt"), std::string(1001, 'b'));
    // The toast names the file to look for, not a pattern.
    EXPECT_TRUE(f.sawToast("Kept beside the file already there as \"note-1 (restored 1).txt\".", false));
    ASSERT_EQ(net.runCards().size(), 1u);
    EXPECT_EQ(net.runCards().front(), card.data());
    EXPECT_TRUE(net.fileChecks()[0]->isChecked());

    // The whole run into a folder the user picks, which is then shown.
    net.fileChecks()[0]->click();
    const fs::path target = f.dir / "picked";
    f.dialogs->pathAnswers.push_back(target.string());
    net.restoreElsewhereButton()->click();
    ASSERT_TRUE(f.drain([&] { return fs::exists(target / "source-Mirror/docs/note-2.txt"); }));
    EXPECT_EQ(readText(target / "source-Mirror/docs/note-2.txt"), std::string(1002, 'c'));
    EXPECT_EQ(readText(target / "source-Mirror/docs/note-1.txt"), std::string(1001, 'b'));
    EXPECT_TRUE(f.drain([&] { return !revealed.empty(); }));
    EXPECT_EQ(revealed, std::vector<std::string>{target.string()});
    // Reveal shows the chosen run's folder in the safety net.
    net.revealButton()->click();
    ASSERT_EQ(revealed.size(), 2u);
    EXPECT_EQ(fs::path(revealed[1]).parent_path(), fs::path(plan.destination.localPath) / "_VaelSafetyNet");
    EXPECT_EQ(fs::path(revealed[1]).filename().string(), *net.chosenRun());
}
