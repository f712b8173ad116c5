// The dashboard tab, offscreen, over a real view model and real local vaults.

#include "VaelBackupApp/Screens/Dashboard/DashboardOverviewView.hpp"
#include "VaelBackupApp/Screens/Dashboard/DashboardScoreRing.hpp"
#include "VaelBackupApp/Screens/Dashboard/DashboardWidgetParts.hpp"
#include "VaelBackupApp/Screens/Dashboard/ThroughputSparklineLeafView.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

using namespace vael;
using namespace vael::test;
using vael::test::StudioFixture;

namespace {

// Turns an export's bytes into a string, so that it can be compared with the text read back from
// the saved file.
template <class Bytes>
std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A progress record at a speed given in the sparkline's own unit: multiplying by
// bytesPerSampleUnit means that rate(5) is shown as "5.0 MB/s". Phase and fraction are fixed, as
// the tests vary the speed alone.
BackupProgressUpdate rate(double mbps) {
    BackupProgressUpdate u;
    u.phase = BackupPhase::chunkingAndStoring;
    u.bytesPerSecond = mbps * LiveBackupProgressState::bytesPerSampleUnit;
    u.fractionCompleted = 0.4;
    return u;
}

// A history entry that needs no real run. Its plan ID is random and so belongs to no plan of the
// test, and it ends three seconds after its start, which is the "3s" a history row shows as its
// duration.
BackupRunHistoryRecord record(const std::string& plan, Date at) {
    BackupRunHistoryRecord r;
    r.id = Uuid::random();
    r.planID = Uuid::random();
    r.planName = plan;
    r.startedAt = at;
    r.finishedAt = at + std::chrono::seconds(3);
    r.summaryMessage = "Backed up " + plan;
    return r;
}

}  // namespace

// The ring's arc starts at twelve o'clock and runs clockwise over score/100 of the circle, in the
// score's colour: danger to 49, warning from 50 to 79, success from 80.
TEST(DashboardScoreRing, TheArcCoversTheScoreInItsColour) {
    struct Case {
        int score;
        VaelColor colour;
    };
    // The scores stand on both sides of each colour limit (49 and 50, 79 and 80), so a limit moved
    // by one fails here; 100 adds the full circle.
    for (const Case& c :
         {Case{49, VaelGlassTokens::danger}, Case{50, VaelGlassTokens::warning}, Case{79, VaelGlassTokens::warning},
          Case{80, VaelGlassTokens::success}, Case{100, VaelGlassTokens::success}}) {
        SCOPED_TRACE(c.score);
        BackupHealthSummary summary;
        summary.score = c.score;
        DashboardScoreRing ring;
        ring.setState(dashboardHeroState(summary, 0, VaelLanguage::en));
        QImage image(ring.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        // DrawChildren alone leaves out the widget's window background, so the black fill stays
        // wherever the ring paints nothing. The track's expected grey below depends on that
        // ground.
        ring.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QPointF centre = ring.ringRect().center();
        const qreal radius = ring.ringRect().width() / 2;
        // Reads the pixel on the ring's centre line at a fraction of the full turn. The angle
        // starts at pi/2 and falls, which runs clockwise: 0 is twelve o'clock, 0.25 gives angle 0,
        // three o'clock. The sine is subtracted because y grows downwards in an image.
        const auto at = [&](double fraction) {
            const double angle = std::numbers::pi / 2 - fraction * 2 * std::numbers::pi;
            return image.pixelColor(qRound(centre.x() + radius * std::cos(angle)),
                                    qRound(centre.y() - radius * std::sin(angle)));
        };
        const QColor colour = vaelQColor(c.colour);
        const double end = c.score / 100.0;
        // Samples near the start, in the middle and shortly before the end, clear of the arc's
        // ends: a score of 50 is read at 0.04, 0.25 and 0.44 of the turn.
        for (const double f : {0.04, end / 2, end - 0.06}) EXPECT_TRUE(near(at(f), colour)) << f;
        // A full circle leaves no track to look at. The largest other score here is 80, so the
        // track is read at 0.88 at most and does not wrap round into the arc's start.
        if (c.score < 100) {
            // Past the arc's round end only the track shows: surface2 over the black ground.
            const QColor track = at(end + 0.08);
            EXPECT_FALSE(near(track, colour)) << track.name().toStdString();
            EXPECT_TRUE(near(track, QColor(25, 25, 25), 12)) << track.name().toStdString();
        } else {
            EXPECT_TRUE(near(at(0.97), colour));
        }
    }
}

TEST(DashboardView, HeroTilesAndOnboardingFollowThePlans) {
    StudioFixture f;
    f.start();
    {
        // This view refers to the view model, so it lives in a block of its own and is gone before
        // f.start() is called a second time below.
        DashboardOverviewView view(*f.vm);
        view.resize(1000, 900);
        view.show();
        settle(view);

        // No plans: the onboarding card, no plan rows, the tiles at zero.
        EXPECT_TRUE(view.onboardingCard()->isVisible());
        EXPECT_FALSE(view.plansSection()->isVisible());
        EXPECT_EQ(view.createFirstPlanButton()->text(), "Create First Plan");
        ASSERT_EQ(view.tiles().size(), 4u);
        EXPECT_EQ(view.tiles()[0].value->text(), "0 / 0");
        EXPECT_EQ(view.tiles()[0].subtitle->text(), "0 AES-256 encrypted");
        EXPECT_EQ(view.tiles()[2].subtitle->text(), "0% saved in the latest snapshots");
        EXPECT_EQ(view.heroTitle()->text(), "Linux Backup Protection Score");
        EXPECT_FALSE(view.snapshotBadge()->isVisible());
        // The dashboard shows three tips at most, and fewer when the health summary has fewer.
        EXPECT_EQ(view.tipLabels().size(), std::min<std::size_t>(3, f.vm->healthSummary().advisorTipsEN.size()));
        // The drive scan is what learns that access is granted, as it always is here.
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->initialLoad(done); }));
        EXPECT_FALSE(view.accessBanner()->isVisible());
    }

    // Two plans, one of them off; the first one already ran.
    BackupPlan ran = f.addPlan("Documents");
    BackupPlan off = f.addPlan("Music");
    off.isEnabled = false;
    ran.lastRunAt = std::chrono::system_clock::now() - std::chrono::minutes(5);
    ran.lastStoredBytes = 4096;
    // The changes above were made to local copies, so they reach the view only once saved. One
    // enabled plan of two gives the tile "1 / 2", while its subtitle counts both plans, the
    // disabled one included.
    f.store->savePlans({ran, off});
    f.localSnapshots = {"snap-1", "snap-2"};
    f.start();
    DashboardOverviewView withPlans(*f.vm);
    withPlans.resize(1000, 900);
    withPlans.show();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->initialLoad(done); }));
    settle(withPlans);
    EXPECT_FALSE(withPlans.onboardingCard()->isVisible());
    EXPECT_TRUE(withPlans.plansSection()->isVisible());
    EXPECT_EQ(withPlans.tiles()[0].value->text(), "1 / 2");
    EXPECT_EQ(withPlans.tiles()[0].subtitle->text(), "2 AES-256 encrypted");
    EXPECT_EQ(withPlans.snapshotBadge()->text(), "btrfs · 2");
    EXPECT_TRUE(withPlans.snapshotBadge()->isVisible());
    ASSERT_EQ(withPlans.planRows().size(), 2u);
    EXPECT_EQ(withPlans.planRows()[0].name->text(), "Documents");
    EXPECT_TRUE(withPlans.planRows()[0].lastRunColumn->isVisible());
    EXPECT_FALSE(withPlans.planRows()[0].lastRun->text().isEmpty());
    // "Music" has no last run, so its whole column is hidden instead of standing empty.
    EXPECT_FALSE(withPlans.planRows()[1].lastRunColumn->isVisible());
    // Being disabled does not take away the Run button: such a plan can still be started by hand.
    EXPECT_TRUE(withPlans.planRows()[1].run->isEnabled());
    EXPECT_EQ(withPlans.planRows()[1].detail->text().toStdString(), "1 source • " + off.destination.summaryText());
    renderOnGround(withPlans).save(artifact("dashboard.png"));
}

// A value too wide for its tile shrinks to 75 % of its size and is then cut.
TEST(DashboardView, ALongTileValueShrinksThenIsCut) {
    // A base size of 20 pixels and a least scale of 0.75 put the floor at 15 pixels, the number
    // the checks below rely on.
    dashboard::DashboardFittingLabel label(20, VaelColor::white(1), QFont::Bold, 0.75, Qt::ElideRight);
    label.setText("12345");
    // Four times the width the text needs: with room to spare the label keeps its full size.
    label.resize(QFontMetrics(label.font()).horizontalAdvance("12345") * 4, 30);
    EXPECT_EQ(label.shownPixelSize(), 20);
    EXPECT_EQ(label.shownText(), "12345");
    QFont at17 = label.font();
    at17.setPixelSize(17);
    at17.setBold(true);
    // The width is measured for the text at 17 pixels, plus one. At 20 pixels it does not fit, at
    // 15 it does, so the label has to settle in between without cutting anything.
    label.resize(QFontMetrics(at17).horizontalAdvance("12345") + 1, 30);
    EXPECT_LT(label.shownPixelSize(), 20);
    EXPECT_GE(label.shownPixelSize(), 15);
    EXPECT_EQ(label.shownText(), "12345");
    // Sixty digits do not fit even at the 15-pixel floor, so shrinking stops there and the end of
    // the text gives way to an ellipsis.
    label.setText(QString(60, QChar('9')));
    EXPECT_EQ(label.shownPixelSize(), 15);
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
}

// The sparkline exists only while the card is open, follows the progress state by itself, and
// draws the line 4 points inside its 54-point frame.
TEST(DashboardView, TheThroughputCardOpensTheSparklineAndSavesTheChoice) {
    StudioFixture f;
    f.addPlan("Documents");
    f.start();
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->initialLoad(done); }));
    // The test needs the graph closed at the start; otherwise the first click would close it.
    ASSERT_FALSE(f.vm->settings().showThroughputSparkline);
    DashboardOverviewView view(*f.vm);
    view.resize(1000, 900);
    view.show();
    settle(view);
    EXPECT_EQ(view.throughputHeader()->text(), "Live Throughput Graph");
    EXPECT_FALSE(view.sparkline());
    // The child search shows that the leaf has not been created at all, where a hidden one would
    // still be found.
    EXPECT_FALSE(view.findChild<ThroughputSparklineLeafView*>());

    // Opening the graph moves no row: it opens below everything else.
    const auto rowTop = [&] { return view.planRows().front().card->mapTo(&view, QPoint(0, 0)).y(); };
    const int closedTop = rowTop();
    QTest::mouseClick(view.throughputHeader(), Qt::LeftButton);
    settle(view);
    EXPECT_EQ(rowTop(), closedTop);
    EXPECT_TRUE(f.vm->settings().showThroughputSparkline);
    // The settings are read back from the store as well, since the view model's copy alone would
    // not show that the choice was written.
    EXPECT_TRUE(f.store->loadSettings().showThroughputSparkline);
    ASSERT_TRUE(view.sparkline());
    settle(view);
    EXPECT_EQ(view.sparkline()->state().emptyText, "Start a backup or restore to stream live MB/s throughput here.");
    EXPECT_EQ(view.sparkline()->height(), ThroughputSparklineLeafView::graphHeight);

    // Progress records reach the leaf straight from the progress state.
    LiveBackupProgressState& progress = f.vm->liveProgress();
    progress.begin(f.vm->plans().front().id, "Documents", BackupPhase::chunkingAndStoring);
    // One sample makes no line, so the leaf keeps its empty text until the second one arrives.
    progress.apply(rate(3));
    EXPECT_TRUE(view.sparkline()->state().emptyText);
    progress.apply(rate(5));
    settle(view);
    // Both figures come from the samples 3 and 5: the current rate is the last one and the peak
    // the highest, here the same.
    const ThroughputSparklineState& shown = view.sparkline()->state();
    EXPECT_FALSE(shown.emptyText);
    EXPECT_EQ(shown.currentRate, "5.0 MB/s");
    EXPECT_EQ(shown.peak, "Peak: 5.0 MB/s");
    const QRect graph = view.sparkline()->graphRect();
    EXPECT_EQ(graph.height(), 54);
    EXPECT_EQ(graph.width(), view.sparkline()->width());
    const std::vector<QPointF> points = view.sparkline()->linePoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].x(), graph.left(), 1e-9);
    // The 54-point frame less 4 points at top and bottom leaves 46 for the line, scaled to the
    // peak of 5. A rate of 3 rises 3/5 of 46, or 27.6, above the lower edge at 50, which puts it
    // 22.4 below the top.
    EXPECT_NEAR(points[0].y(), graph.top() + 22.4, 1e-9);
    // QRect::right() is the last column inside the rectangle, left + width - 1, so one is added to
    // reach the true right edge where the newest sample lies.
    EXPECT_NEAR(points[1].x(), graph.right() + 1, 1e-9);
    EXPECT_NEAR(points[1].y(), graph.top() + 4, 1e-9);
    // The line is drawn in the accent colour where the table puts it.
    QImage leaf(view.sparkline()->size(), QImage::Format_ARGB32);
    leaf.fill(Qt::black);
    view.sparkline()->render(&leaf);
    // With only two samples the line is one straight segment, so the midpoint of its ends must lie
    // on it.
    const QPointF middle = (points[0] + points[1]) / 2;
    EXPECT_TRUE(near(leaf.pixelColor(middle.toPoint()), dashboard::accent(), 60));
    // These two samples only give the saved picture more of a curve; no check reads them.
    progress.apply(rate(12.25));
    progress.apply(rate(8));
    renderOnGround(view).save(artifact("dashboard-running.png"));
    progress.finish();

    // Closing drops the leaf and writes the choice.
    QTest::mouseClick(view.throughputHeader(), Qt::LeftButton);
    // The view lets go of the leaf during the click itself, while the child search below waits
    // until pending events have been handled.
    EXPECT_FALSE(view.sparkline());
    QApplication::processEvents();
    EXPECT_FALSE(view.findChild<ThroughputSparklineLeafView*>());
    EXPECT_FALSE(f.store->loadSettings().showThroughputSparkline);
}

TEST(DashboardView, PlanRowsRunAndRestoreTheirPlan) {
    StudioFixture f;
    const BackupPlan first = f.addPlan("Documents");
    const BackupPlan second = f.addPlan("Photos");
    f.start();
    DashboardOverviewView view(*f.vm);
    view.resize(1000, 900);
    view.show();
    settle(view);
    ASSERT_EQ(view.planRows().size(), 2u);
    EXPECT_TRUE(view.historyEmptyText()->isVisible());
    EXPECT_EQ(view.historyEmptyText()->text(), "No backup runs recorded yet.");
    EXPECT_FALSE(view.csvButton()->isVisible());

    // The second row is clicked, so a button wired to the wrong plan, such as the first, would
    // show in the history.
    QTest::mouseClick(view.planRows()[1].run, Qt::LeftButton);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_EQ(f.vm->history().size(), 1u);
    EXPECT_EQ(f.vm->history().front().planName, "Photos");
    settle(view);
    ASSERT_EQ(view.historyRows().size(), 1u);
    EXPECT_EQ(view.historyRows()[0].planName->text(), "Photos");
    EXPECT_TRUE(view.csvButton()->isVisible());
    EXPECT_FALSE(view.historyEmptyText()->isVisible());
    // The run's row now says when it ran.
    ASSERT_EQ(view.planRows().size(), 2u);
    EXPECT_TRUE(view.planRows()[1].lastRunColumn->isVisible());
    EXPECT_FALSE(view.planRows()[0].lastRunColumn->isVisible());

    // Restoring the row that did not just run shows that the selected plan comes from the row
    // clicked and is not left over from the run.
    QTest::mouseClick(view.planRows()[0].restore, Qt::LeftButton);
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::timeTravel);
    ASSERT_TRUE(f.vm->selectedPlanID());
    EXPECT_EQ(*f.vm->selectedPlanID(), first.id);
    (void)second;
}

// A plan whose drive is not plugged in: "Run" turns into the view model's error toast.
TEST(DashboardView, RunningAPlanOnAMissingDriveShowsTheError) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Travel");
    // The plan names a drive and a mount folder that are not there. makePlan's result is changed
    // before it is saved, so the view model loads the plan in this state.
    plan.destination.kind = BackupDestinationKind::externalDrive;
    plan.destination.volumeName = "Unplugged SSD";
    plan.destination.localPath = "/media/nobody/Unplugged SSD";
    plan.destination.volumeSubpath = "Vault";
    f.store->savePlans({plan});
    f.start();
    DashboardOverviewView view(*f.vm);
    view.show();
    settle(view);
    ASSERT_EQ(view.planRows().size(), 1u);
    // The click is not refused up front: the run starts and fails, and so leaves both an error
    // toast and a failed entry in the history.
    QTest::mouseClick(view.planRows()[0].run, Qt::LeftButton);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_FALSE(f.toasts.empty());
    // A recorded toast is a pair of its message and whether it is an error.
    EXPECT_TRUE(f.toasts.back().second) << f.toasts.back().first;
    ASSERT_FALSE(f.vm->history().empty());
    EXPECT_EQ(f.vm->history().front().status, BackupRunStatus::failed);
}

TEST(DashboardView, HistoryShowsEightRowsExportsAllAndClears) {
    StudioFixture f;
    f.store = f.makeStore(f.secrets);
    const Date t = std::chrono::system_clock::now() - std::chrono::hours(1);
    // The records go in before f.start(), so that the view model finds them there. All twelve have
    // the same start time, so their order can come only from the order of appending: the last,
    // "plan-11", is shown first.
    for (int i = 0; i < 12; ++i) f.store->appendHistory(record("plan-" + std::to_string(i), t), 200);
    f.start();
    DashboardOverviewView view(*f.vm);
    view.resize(1000, 900);
    view.show();
    settle(view);
    ASSERT_EQ(view.historyRows().size(), 8u);
    EXPECT_EQ(view.historyRows()[0].planName->text(), "plan-11");
    EXPECT_EQ(view.historyRows()[0].duration->text(), "3s");
    EXPECT_EQ(view.csvButton()->text(), "CSV");
    EXPECT_EQ(view.jsonButton()->text(), "JSON");
    EXPECT_EQ(view.clearButton()->text(), "Clear");

    // Both exports hold all twelve runs, as the command-line export writes them.
    const std::filesystem::path csv = f.dir / "exported.csv", json = f.dir / "exported.json";
    // The save panels take these answers in turn, so the CSV button has to be clicked before the
    // JSON one.
    f.dialogs->pathAnswers = {csv.string(), json.string()};
    QTest::mouseClick(view.csvButton(), Qt::LeftButton);
    QTest::mouseClick(view.jsonButton(), Qt::LeftButton);
    ASSERT_EQ(f.dialogs->panels.size(), 2u);
    EXPECT_EQ(f.dialogs->panels[0].proposedName, "vaelbackup-history.csv");
    EXPECT_EQ(f.dialogs->panels[1].proposedName, "vaelbackup-history.json");
    EXPECT_EQ(readText(csv), asText(BackupSystemAndExport::exportHistoryCSV(f.vm->history())));
    EXPECT_EQ(readText(json), asText(BackupSystemAndExport::exportHistoryJSON(f.vm->history())));
    // Exporting only reads: the history is as long as before.
    EXPECT_EQ(f.vm->history().size(), 12u);

    // "Clear" asks first; the user agrees.
    f.dialogs->alertAnswers = {0};
    QTest::mouseClick(view.clearButton(), Qt::LeftButton);
    settle(view);
    ASSERT_EQ(f.dialogs->alerts.size(), 1u);
    EXPECT_EQ(f.dialogs->alerts.front().message, "Clear the Run History?");
    EXPECT_TRUE(view.historyRows().empty());
    // The stored history must be empty too, or the cleared runs would come back at the next start.
    EXPECT_TRUE(f.store->loadHistory().empty());
    EXPECT_TRUE(view.historyEmptyText()->isVisible());
    EXPECT_FALSE(view.clearButton()->isVisible());
    EXPECT_FALSE(view.csvButton()->isVisible());
}

// One ticker, running only while the tab is shown, brings "how long ago" up to date.
TEST(DashboardView, TheTickerKeepsRelativeDatesCurrent) {
    StudioFixture f;
    BackupPlan plan = f.makePlan("Documents");
    const Date ranAt = *IsoDate::parseSeconds("2026-12-14T10:00:00Z");
    plan.lastRunAt = ranAt;
    f.store->savePlans({plan});
    f.start();
    Date now = ranAt + std::chrono::minutes(2);
    DashboardOverviewView view(*f.vm);
    // The clock captures `now` by reference, so moving that variable on later moves the view's
    // time without any waiting.
    view.setNow([&] { return now; });
    // The rows are there before the view is first shown; only the ticker waits for that.
    ASSERT_EQ(view.planRows().size(), 1u);
    const QString before = view.planRows()[0].lastRun->text();
    EXPECT_EQ(before.toStdString(), dashboardRelativeDate(ranAt, now));

    EXPECT_FALSE(view.relativeDateTicker()->isActive());
    view.show();
    settle(view);
    EXPECT_TRUE(view.relativeDateTicker()->isActive());
    // The interval is in milliseconds: half a minute.
    EXPECT_EQ(view.relativeDateTicker()->interval(), 30'000);
    // A single timer serves the whole view, however many rows show a relative date.
    EXPECT_EQ(view.findChildren<QTimer*>().size(), 1);
    now += std::chrono::hours(3);
    // Fires the ticker by hand instead of waiting for half a minute. The direct connection makes
    // the call run before invokeMethod returns, so the new text can be read on the next line.
    ASSERT_TRUE(QMetaObject::invokeMethod(view.relativeDateTicker(), "timeout", Qt::DirectConnection));
    EXPECT_EQ(view.planRows()[0].lastRun->text().toStdString(), dashboardRelativeDate(ranAt, now));
    EXPECT_NE(view.planRows()[0].lastRun->text(), before);
    view.hide();
    EXPECT_FALSE(view.relativeDateTicker()->isActive());
}

// A run finishing moves the plan's row on (when it ran, what it stored) while the Run button that
// started it still holds the focus: the rows stay, and so do the button and its focus.
TEST(DashboardView, ARunFinishingUpdatesTheRowsInPlaceUnderTheFocusedRunButton) {
    StudioFixture f;
    for (const char* name : {"Documents", "Photos", "Music"}) f.addPlan(name);
    f.start();
    DashboardOverviewView view(*f.vm);
    view.resize(1000, 900);
    view.show();
    // Keyboard focus exists only in the active window, so the test waits for activation before it
    // relies on focusWidget().
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    settle(view);
    // A copy of the rows, whose widget pointers are compared after the run: equal pointers mean
    // that the widgets were updated and not built anew.
    const std::vector<DashboardOverviewView::PlanRow> before = view.planRows();
    ASSERT_EQ(before.size(), 3u);

    QTest::mouseClick(before[0].run, Qt::LeftButton);
    // Without the focus on the button at this point, the check after the run would prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), before[0].run);
    ASSERT_TRUE(f.drainUntilIdle());
    settle(view);
    ASSERT_EQ(view.planRows().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(view.planRows()[i].card, before[i].card) << i;
        EXPECT_EQ(view.planRows()[i].run, before[i].run) << i;
    }
    EXPECT_TRUE(view.planRows()[0].lastRunColumn->isVisible());
    EXPECT_FALSE(view.planRows()[1].lastRunColumn->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), before[0].run);
    ASSERT_EQ(view.historyRows().size(), 1u);
    EXPECT_EQ(view.historyRows()[0].planName->text(), "Documents");
}

// The view model changes while a row's Run is still being handled: here inside the passphrase
// prompt the click opened, as a run finishing (or the user elsewhere) would change it.
TEST(DashboardView, RowsFollowAChangeMadeWhileARunClickIsHandled) {
    struct Case {
        const char* name;
        std::function<void(StudioFixture&, const std::vector<BackupPlan>&)> change;
        std::vector<std::string> rowsAfter;
    };
    // The indexes follow the order in which the plans are added below: 0 is "Documents", 1 is
    // "Photos", whose Run is clicked, and 2 is "Music".
    const std::vector<Case> cases = {
        {"another plan's run finishes",
         [](StudioFixture& f, const std::vector<BackupPlan>& plans) {
             // A whole second run starts and ends inside the prompt, so the view follows its
             // progress and its new history while the first click is still on the stack.
             f.vm->runBackup(plans[0]);
             ASSERT_TRUE(f.drainUntilIdle());
         },
         {"Documents", "Photos", "Music"}},
        {"the clicked plan is renamed",
         [](StudioFixture& f, const std::vector<BackupPlan>& plans) {
             // The copy keeps the plan's ID, and rows are matched by ID, so the row should stay
             // and change only its name.
             BackupPlan renamed = plans[1];
             renamed.name = "Pictures";
             f.vm->saveEditedPlan(renamed, "", "", "");
         },
         {"Documents", "Pictures", "Music"}},
        {"another plan is removed",
         [](StudioFixture& f, const std::vector<BackupPlan>& plans) { f.vm->deletePlan(plans[0]); },
         {"Photos", "Music"}},
        {"the clicked plan is removed",
         [](StudioFixture& f, const std::vector<BackupPlan>& plans) { f.vm->deletePlan(plans[1]); },
         {"Documents", "Music"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f;
        std::vector<BackupPlan> plans = {f.addPlan("Documents"), f.addPlan("Photos", false), f.addPlan("Music")};
        f.start();
        DashboardOverviewView view(*f.vm);
        view.resize(1000, 900);
        view.show();
        settle(view);
        const std::vector<DashboardOverviewView::PlanRow> before = view.planRows();
        ASSERT_EQ(before.size(), 3u);
        // A QPointer turns null when its widget is deleted, so the test can ask whether the button
        // still exists without touching freed memory.
        QPointer<VaelButton> clicked = before[1].run;
        bool clickedAliveInside = false;
        // "Photos" has no stored passphrase: its Run asks for one, and the change lands meanwhile.
        f.dialogs->duringPrompt = [&] {
            c.change(f, plans);
            // Read right after the change, while the click is still being handled. Even when the
            // clicked plan was just removed, the button must still be whole here, because the
            // click's handler has yet to return through it.
            clickedAliveInside = clicked && clicked->text() == "Run";
        };
        // The prompt is answered within this call, so once it returns both the change and the
        // click are over and the rows can be compared.
        QTest::mouseClick(clicked, Qt::LeftButton);
        ASSERT_EQ(f.dialogs->prompts.size(), 1u);
        EXPECT_TRUE(clickedAliveInside);
        ASSERT_TRUE(clicked) << "deleted under its own click";

        std::vector<std::string> shown;
        for (const DashboardOverviewView::PlanRow& row : view.planRows()) {
            shown.push_back(row.name->text().toStdString());
            // The plan is looked up by the row's ID, not its name, so a row left behind by a
            // removed plan finds nothing, and a renamed plan must show its new name.
            const BackupPlan* plan = nullptr;
            for (const BackupPlan& p : f.vm->plans())
                if (p.id == row.planID) plan = &p;
            ASSERT_TRUE(plan) << "a row of a plan that is gone";
            EXPECT_EQ(plan->name, shown.back());
            // A plan that was shown before keeps its row.
            for (const DashboardOverviewView::PlanRow& old : before)
                if (old.planID == row.planID) EXPECT_EQ(old.card, row.card) << shown.back();
        }
        EXPECT_EQ(shown, c.rowsAfter);
        // Looks for the clicked button itself among the current rows: it should be missing only in
        // the case that removed its plan.
        const bool clickedRowStays = std::any_of(view.planRows().begin(), view.planRows().end(),
                                                 [&](const auto& row) { return row.run == clicked.data(); });
        EXPECT_EQ(clickedRowStays, std::string(c.name) != "the clicked plan is removed");
        // Carries out deletions put off with deleteLater at once, since no event loop is running
        // here to do so.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(bool(clicked), clickedRowStays) << "a removed row goes once its click is over";
    }
}

TEST(DashboardView, EverySymbolTheDashboardUsesHasAnIcon) {
    for (const std::string& name : dashboardSymbolNames()) {
        SCOPED_TRACE(name);
        // A symbol need not have a theme icon, but if it names one the file must exist. Either way
        // a pixmap must come out, so no symbol is drawn as nothing.
        if (const auto path = studioThemeIconPath(name)) {
            EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
        }
        EXPECT_FALSE(studioSymbolPixmap(name, 20, Qt::red).isNull());
    }
}
