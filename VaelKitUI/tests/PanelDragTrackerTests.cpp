/*
 * Checks how a panel drag is told apart from a click, against a fake host that records each
 * effect. A press arms the tracker, movement of at least four points from the press starts the
 * drag, and a release or reset ends it. The returned Delivery says whether the content still gets
 * the event: movement below the threshold passes through, while events of a running drag are
 * swallowed. Host effects and callbacks share one log, so their order is checked as well.
 */
#include "VaelKitUI/Panels/VaelPanelDragTracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vael;
using Delivery = VaelPanelDragTracker::Delivery;

namespace {

// A panel of 200 x 100 at (50, 60) with a pointer the test moves; every effect is logged in order.
class FakeHost : public VaelPanelDragTracker::Host {
public:
    QPointF mouse{0, 0};
    QRectF frameRect{50, 60, 200, 100};
    // Pushes minus pops: it must be back at 0 after each drag, or the closed hand would stay on
    // the cursor stack.
    int cursorDepth = 0;
    std::vector<std::string> log;

    QPointF screenMouseLocation() override { return mouse; }
    QRectF frame() override { return frameRect; }
    // Moves the stored rectangle and keeps its size, so the next frame() call reports the new
    // place as a real window would.
    void setFrameOrigin(QPointF origin) override { frameRect.moveTopLeft(origin); }
    void pushClosedHandCursor() override { ++cursorDepth; log.push_back("push"); }
    void popCursor() override { --cursorDepth; log.push_back("pop"); }
    void deliverFarAwayRelease() override { log.push_back("far release"); }
};

class PanelDragTracker : public ::testing::Test {
protected:
    void SetUp() override {
        tracker.onDragBegan = [this](QRectF f) { host.log.push_back("began " + text(f.topLeft())); };
        tracker.onDragMoved = [this](QRectF f) { host.log.push_back("moved " + text(f.topLeft())); };
        tracker.onDragEnded = [this](QPointF p) { host.log.push_back("ended " + text(p)); };
        tracker.onDragCancelled = [this] { host.log.push_back("cancelled"); };
    }
    // Coordinates are cut to whole numbers to keep log entries short; the logged positions in
    // these tests are whole anyway.
    static std::string text(QPointF p) { return std::to_string(int(p.x())) + "," + std::to_string(int(p.y())); }
    Delivery dragTo(double x, double y) {
        host.mouse = {x, y};
        return tracker.leftMouseDragged();
    }
    void pressAt(double x, double y, bool onControl = false) {
        host.mouse = {x, y};
        EXPECT_EQ(tracker.leftMouseDown(onControl), Delivery::deliver) << "a press always reaches the content";
    }

    FakeHost host;
    VaelPanelDragTracker tracker{host};
};

TEST_F(PanelDragTracker, MovesBelowTheThresholdReachTheContentAndStartNoDrag) {
    pressAt(10, 10);
    // 3 points away, then 2.9 on the next line: each distance is measured from the press and not
    // added up, so neither reaches 4.
    EXPECT_EQ(dragTo(13, 10), Delivery::deliver);
    EXPECT_EQ(dragTo(10, 12.9), Delivery::deliver);
    EXPECT_EQ(tracker.leftMouseUp(), Delivery::deliver);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.frameRect.topLeft(), QPointF(50, 60));
    EXPECT_FALSE(tracker.isArmed());
}

TEST_F(PanelDragTracker, ThresholdOfFourPointsIsInclusiveAndOffsetsCountFromThePress) {
    pressAt(10, 10);
    EXPECT_EQ(dragTo(10, 14), Delivery::swallow);  // exactly 4 points
    EXPECT_EQ(dragTo(30, 5), Delivery::swallow);
    // The first drag is 4 points down, so the origin 50,60 becomes 50,64 and both began and moved
    // are reported. The second is 20 right and 5 up from the press, giving 70,55.
    EXPECT_EQ(host.log, (std::vector<std::string>{"push", "began 50,64", "moved 50,64", "moved 70,55"}));
    EXPECT_EQ(host.cursorDepth, 1) << "pushed once per drag";
}

TEST_F(PanelDragTracker, DiagonalOffsetsUseTheEuclideanLength) {
    pressAt(0, 0);
    // Neither coordinate reaches 4 on either line, so a test per axis would not start the drag at
    // 2.9.
    EXPECT_EQ(dragTo(2.8, 2.8), Delivery::deliver);  // 3.96 points
    EXPECT_EQ(dragTo(2.9, 2.9), Delivery::swallow);  // 4.10 points
}

TEST_F(PanelDragTracker, ReleaseEndsTheControlsTrackingBeforeReportingTheOrigin) {
    pressAt(10, 10);
    dragTo(40, 30);
    host.log.clear();
    EXPECT_EQ(tracker.leftMouseUp(), Delivery::swallow);
    // The drag went 30 right and 20 down, so the panel ends at 80,80. The cursor is restored and
    // the far release delivered before the owner hears of the end.
    EXPECT_EQ(host.log, (std::vector<std::string>{"pop", "far release", "ended 80,80"}));
    EXPECT_EQ(host.cursorDepth, 0);
    EXPECT_FALSE(tracker.isArmed());
    EXPECT_FALSE(tracker.isDragging());
}

TEST_F(PanelDragTracker, PressOnAControlThatTracksDragsNeverArms) {
    pressAt(10, 10, /*onControl=*/true);
    EXPECT_EQ(dragTo(100, 100), Delivery::deliver);
    EXPECT_EQ(tracker.leftMouseUp(), Delivery::deliver);
    EXPECT_TRUE(host.log.empty());
}

TEST_F(PanelDragTracker, ResetCancelsOnlyAStartedDragAndRestoresTheCursorStack) {
    pressAt(10, 10);
    tracker.resetDragState(true);
    EXPECT_TRUE(host.log.empty()) << "armed without a drag: no callback";
    EXPECT_EQ(dragTo(50, 50), Delivery::deliver) << "reset disarms";

    pressAt(10, 10);
    dragTo(20, 20);
    host.log.clear();
    tracker.resetDragState(true);
    tracker.resetDragState(true);
    EXPECT_EQ(host.log, (std::vector<std::string>{"pop", "cancelled"})) << "cancelled exactly once";
    EXPECT_EQ(host.cursorDepth, 0);
    EXPECT_EQ(tracker.leftMouseUp(), Delivery::deliver) << "no drag left to end";

    pressAt(10, 10);
    dragTo(20, 20);
    host.log.clear();
    tracker.resetDragState(false);
    EXPECT_EQ(host.log, (std::vector<std::string>{"pop"}));
}

TEST_F(PanelDragTracker, NewPressDuringADragDropsItSilently) {
    pressAt(10, 10);
    dragTo(20, 20);
    host.log.clear();
    pressAt(100, 100);
    EXPECT_EQ(host.log, (std::vector<std::string>{"pop"}));
    EXPECT_TRUE(tracker.isArmed());
    EXPECT_FALSE(tracker.isDragging());
    // Two points from the new press; measured from the old one at 10,10 it would be far past the
    // threshold and start a drag.
    EXPECT_EQ(dragTo(102, 100), Delivery::deliver) << "re-armed from the new press";
}

}  // namespace
