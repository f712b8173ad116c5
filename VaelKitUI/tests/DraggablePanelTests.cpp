/*
 * Drives a floating panel and a tear-off region with synthetic mouse and key events and checks
 * what they report. Positions arrive on two separate paths: the event carries one, while the
 * widget asks an injected provider for the pointer, which the fixtures answer from their mouse
 * member. Callbacks append short strings to log, so one comparison covers both which reports came
 * and in what order. Drags also push an override cursor, and the probe shows whether it is popped
 * again on release, cancellation, hiding and destruction.
 */
#include "VaelKitUI/Panels/VaelDraggablePanel.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace vael;

namespace {

// Pushes a cursor of its own so a test can see that the stack is back where it was.
class CursorStackProbe {
public:
    // WaitCursor is the marker that has to be back on top after a drag: a missing pop would leave
    // ClosedHandCursor there, and one pop too many would remove the marker itself.
    CursorStackProbe() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorStackProbe() { QGuiApplication::restoreOverrideCursor(); }
    static Qt::CursorShape top() {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c ? c->shape() : Qt::ArrowCursor;
    }
};

std::string text(QPointF p) { return std::to_string(int(p.x())) + "," + std::to_string(int(p.y())); }

class DraggablePanel : public ::testing::Test {
protected:
    void SetUp() override {
        panel = std::make_unique<VaelDraggableFloatingPanel>(QRect(100, 100, 300, 200));
        button = new QPushButton("Go", panel.get());
        button->setGeometry(10, 10, 60, 30);
        lineEdit = new QLineEdit(panel.get());
        lineEdit->setGeometry(10, 50, 100, 24);
        textEdit = new QTextEdit(panel.get());
        textEdit->setGeometry(120, 50, 100, 60);
        slider = new QSlider(Qt::Horizontal, panel.get());
        slider->setGeometry(10, 120, 100, 20);
        scrollBar = new QScrollBar(Qt::Vertical, panel.get());
        scrollBar->setGeometry(280, 0, 16, 200);
        tearOff = new VaelTearOffDragRegion([](bool) {}, [](QPoint) {}, panel.get());
        tearOff->setGeometry(120, 150, 100, 40);

        panel->screenMouseLocationProvider = [this] { return mouse; };
        panel->onDragBegan = [this](QRectF f) { log.push_back("began " + text(f.topLeft())); };
        panel->onDragMoved = [this](QRectF f) { log.push_back("moved " + text(f.topLeft())); };
        panel->onDragEnded = [this](QPointF p) { log.push_back("ended " + text(p)); };
        panel->onDragCancelled = [this] { log.push_back("cancelled"); };
        panel->onEscapePressed = [this] { log.push_back("escape"); };
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // Event positions are window coordinates; the pointer the panel reads is `mouse` alone.
    void press(QPoint at) { QTest::mousePress(panel->windowHandle(), Qt::LeftButton, {}, at); }
    // mouse has to change before the event goes out, since the panel asks the provider when it
    // handles the move; in the other order it would see the previous position.
    void dragTo(QPoint at, QPointF pointer) {
        mouse = pointer;
        QTest::mouseMove(panel->windowHandle(), at);
    }
    void release(QPoint at) { QTest::mouseRelease(panel->windowHandle(), Qt::LeftButton, {}, at); }
    // Presses where no child lies and moves the pointer 20 down, so the panel's top goes from 100
    // to 120. The expected log holds only if the panel stands at (100, 100) beforehand. Clearing
    // it leaves the caller with just what follows the start.
    void startDrag() {
        mouse = {500, 500};
        press(QPoint(250, 20));
        dragTo(QPoint(250, 40), QPointF(500, 520));
        ASSERT_EQ(log, (std::vector<std::string>{"began 100,120", "moved 100,120"}));
        log.clear();
    }

    QPointF mouse{0, 0};
    std::vector<std::string> log;
    // Declared after mouse and log, so it is destroyed before them: a callback that ran during its
    // teardown would still find both alive.
    std::unique_ptr<VaelDraggableFloatingPanel> panel;
    QPushButton* button = nullptr;
    QLineEdit* lineEdit = nullptr;
    QTextEdit* textEdit = nullptr;
    QSlider* slider = nullptr;
    QScrollBar* scrollBar = nullptr;
    VaelTearOffDragRegion* tearOff = nullptr;
};

// The pointer travels 3, too little to start a drag, so the button gets its press and release and
// clicks. The next test starts a drag with a travel of 4.
TEST_F(DraggablePanel, SmallMovesLeaveAClickToTheButton) {
    QSignalSpy clicked(button, &QPushButton::clicked);
    mouse = {500, 500};
    press(QPoint(20, 20));
    dragTo(QPoint(22, 21), QPointF(503, 500));
    release(QPoint(22, 21));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(panel->pos(), QPoint(100, 100));
}

TEST_F(DraggablePanel, DragFromAButtonMovesThePanelAndNeverClicksIt) {
    CursorStackProbe probe;
    QSignalSpy clicked(button, &QPushButton::clicked);
    mouse = {500, 500};
    press(QPoint(20, 20));
    // Event positions that disagree with the pointer: only the pointer counts.
    dragTo(QPoint(200, 190), QPointF(500, 504));
    EXPECT_EQ(CursorStackProbe::top(), Qt::ClosedHandCursor);
    dragTo(QPoint(5, 5), QPointF(530, 510));
    release(QPoint(5, 5));
    // The platform repeats the last move before a release when the window moved under a still
    // pointer; a repeated step is the same report and carries no meaning.
    log.erase(std::unique(log.begin(), log.end()), log.end());
    // The panel's start plus the pointer's travel gives the position: from (500, 500) to (500,
    // 504) is (0, 4), hence 100,104, and to (530, 510) is (30, 10), hence 130,110.
    EXPECT_EQ(log, (std::vector<std::string>{"began 100,104", "moved 100,104", "moved 130,110", "ended 130,110"}));
    EXPECT_EQ(panel->pos(), QPoint(130, 110));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(button->isDown()) << "the button saw a release and stopped tracking";
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
}

TEST_F(DraggablePanel, ControlsThatTrackDragsKeepTheirPresses) {
    const std::vector<std::pair<const char*, QWidget*>> controls{
        {"text field", lineEdit},       {"inside a text view", textEdit->viewport()},
        {"slider", slider},            {"scroller", scrollBar},
        {"tear-off region", tearOff},
    };
    // The pointer travels 40, ten times what starts a drag from a button, yet the panel has to
    // stay put. The release ends the round, so the next control starts with no mouse button held.
    for (const auto& [name, control] : controls) {
        const QPoint at = control->mapTo(panel.get(), QPoint(5, 5));
        mouse = {500, 500};
        press(at);
        dragTo(at + QPoint(30, 0), QPointF(540, 500));
        release(at + QPoint(30, 0));
        EXPECT_TRUE(log.empty()) << name;
        EXPECT_EQ(panel->pos(), QPoint(100, 100)) << name;
    }
}

TEST_F(DraggablePanel, EscapeCancelsADragBeforeReportingItself) {
    CursorStackProbe probe;
    QTest::keyClick(panel.get(), Qt::Key_Escape);
    EXPECT_EQ(log, std::vector<std::string>{"escape"});
    log.clear();
    startDrag();
    QTest::keyClick(panel.get(), Qt::Key_Escape);
    EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "escape"}));
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
    log.clear();
    // The mouse button is still held after the cancellation, and letting go of it must not add an
    // end to a drag already reported as cancelled.
    release(QPoint(250, 40));
    EXPECT_TRUE(log.empty()) << "no end after a cancellation";
}

TEST_F(DraggablePanel, LosingFocusCancelsOnceAndRestoresTheCursorStack) {
    CursorStackProbe probe;
    panel->activateWindow();
    // The panel has to be active first, otherwise activating the other window would take nothing
    // away from it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    startDrag();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(log, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
}

// Runs three phases on one panel: hidden after a press alone, hidden during a drag, and destroyed
// during a drag. Only the second reports a cancellation, but the cursor has to be back after both
// drags.
TEST_F(DraggablePanel, HidingOrDestroyingMidDragGivesTheCursorBack) {
    CursorStackProbe probe;
    mouse = {500, 500};
    press(QPoint(250, 20));
    panel->hide();
    EXPECT_TRUE(log.empty()) << "armed only: nothing to cancel";
    release(QPoint(250, 20));

    panel->show();
    startDrag();
    panel->hide();
    EXPECT_EQ(log, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
    release(QPoint(250, 40));

    log.clear();
    // startDrag() expects to begin from (100, 100), so the panel is put back there, whatever
    // position the cancelled drag left it in.
    panel->move(100, 100);
    panel->show();
    startDrag();
    panel.reset();
    EXPECT_TRUE(log.empty()) << "a panel being destroyed reports nothing";
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
}

// A host window of 300 x 200 at (100, 100) with a tear-off region; the pointer is `mouse`.
class TearOffRegion : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->setGeometry(100, 100, 300, 200);
        region = new VaelTearOffDragRegion([this](bool out) { log.push_back(out ? "out" : "in"); },
                                           [this](QPoint p) { log.push_back("drop " + text(p)); }, host.get());
        region->setGeometry(0, 0, 300, 40);
        region->screenMouseLocationProvider = [this] { return mouse; };
        region->performHaptic = [this](VaelHapticPattern p) {
            log.push_back(p == VaelHapticPattern::alignment ? "haptic alignment" : "haptic level");
        };
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // Read once the window is exposed, because frameGeometry() includes the decoration and
        // placement the window system gives it; the tests compute pointer positions from this.
        frame = host->frameGeometry();
    }
    void press() {
        mouse = frame.topLeft() + QPoint(20, 20);
        QTest::mousePress(region, Qt::LeftButton, {}, QPoint(20, 20));
    }
    void dragTo(QPoint pointer) {
        mouse = pointer;
        QTest::mouseMove(region, QPoint(21, 21));
    }
    void release() { QTest::mouseRelease(region, Qt::LeftButton, {}, QPoint(21, 21)); }

    std::unique_ptr<QWidget> host;
    VaelTearOffDragRegion* region = nullptr;
    QRect frame;
    QPoint mouse;
    std::vector<std::string> log;
};

TEST_F(TearOffRegion, MovesUnderEightPointsChangeNothing) {
    CursorStackProbe probe;
    press();
    host->move(2000, 2000);  // the pointer is now far outside the host, but has moved only 7 points
    mouse += QPoint(7, 0);
    QTest::mouseMove(region, QPoint(22, 21));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor) << "no cursor pushed below the threshold";
    release();
    EXPECT_TRUE(log.empty());
}

// Reports come when the state flips: leaving gives a haptic and then out, coming back gives in
// alone. The last move ends at the centre, so the release finds the pointer inside and adds no
// drop.
TEST_F(TearOffRegion, LeavingAndComingBackReportsEachCrossingWithoutADrop) {
    CursorStackProbe probe;
    press();
    dragTo(QPoint(frame.right() + 3, frame.top() + 20));  // 3 points outside counts as inside
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(CursorStackProbe::top(), Qt::ClosedHandCursor);
    dragTo(QPoint(frame.right() + 60, frame.top() + 20));
    dragTo(QPoint(frame.center()));
    dragTo(QPoint(frame.left() - 40, frame.top()));
    dragTo(QPoint(frame.center()));
    release();
    EXPECT_EQ(log, (std::vector<std::string>{"haptic alignment", "out", "in", "haptic alignment", "out", "in"}));
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
}

TEST_F(TearOffRegion, ReleasingOutsideReportsBackInsideThenTheDropPoint) {
    CursorStackProbe probe;
    press();
    dragTo(QPoint(900, 700));
    // The pointer moves on without a move event, so the expected 910,705 shows that the drop point
    // is read at the release and not kept from (900, 700).
    mouse = QPoint(910, 705);
    release();
    EXPECT_EQ(log, (std::vector<std::string>{"haptic alignment", "out", "in", "haptic level", "drop 910,705"}));
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
}

TEST_F(TearOffRegion, HidingOrDestroyingMidDragGivesTheCursorBack) {
    CursorStackProbe probe;
    press();
    dragTo(QPoint(900, 700));
    host->hide();
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
    host->show();
    press();
    dragTo(QPoint(900, 700));
    // Deleting a child widget also takes it out of its parent's list, so the host does not delete
    // it a second time.
    delete region;
    EXPECT_EQ(CursorStackProbe::top(), Qt::WaitCursor);
    EXPECT_EQ(log.back(), "out") << "a destroyed region reports nothing more";
}

// A layout normally raises a window's minimum size to what its content needs, and here 60 wide
// letters and eight more rows need more than 280 by 120. The panel has to keep its given size and
// also accept a smaller one.
TEST(DraggablePanelSize, KeepsTheSizeItIsGivenWhateverItsContentAsksFor) {
    VaelDraggableFloatingPanel panel(QRect(200, 200, 280, 120));
    auto* column = new QVBoxLayout(&panel);
    column->addWidget(new QLabel(QString(60, QLatin1Char('W'))));
    for (int i = 0; i < 8; ++i) column->addWidget(new QLabel("row"));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Layout requests are posted events, so they are delivered here; otherwise the size could be
    // read before the layout has acted on it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(panel.size(), QSize(280, 120));
    panel.resize(200, 90);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(panel.size(), QSize(200, 90));
}

}  // namespace
