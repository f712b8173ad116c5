/*
 * Tests the resize band of a frameless window at two levels. The first tests call its pure
 * geometry: which edges a point belongs to, and which rectangle a drag produces. The fixture tests
 * then send mouse events to a real window and watch the override cursor, the window geometry and
 * the number of presses that reach the content underneath. Each drag starts from the geometry the
 * previous one left, so the order of steps within a test matters.
 */
#include "VaelKitUI/Windowing/VaelWindowResizeBand.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using namespace vael;
using Band = VaelWindowResizeBand;

namespace {

constexpr Qt::Edges L = Qt::LeftEdge, R = Qt::RightEdge, T = Qt::TopEdge, B = Qt::BottomEdge;

TEST(WindowResizeBand, PointsToEdges) {
    const QSize window(400, 300);
    // The band is 6 pixels deep: x = 5 is in it and x = 6 is not. Within it, a point less than 16
    // pixels from a neighbouring edge counts as the corner, so (396, 284), 15 rows above the last
    // one, gives right and bottom, while (383, 3), 16 columns from the last one, gives only the
    // top. Points outside the window have no edges.
    const std::pair<QPoint, Qt::Edges> cases[] = {
        {{200, 150}, {}},     {{0, 150}, L},        {{5, 150}, L},        {{6, 150}, {}},
        {{399, 150}, R},      {{394, 150}, R},      {{393, 150}, {}},     {{200, 0}, T},
        {{200, 299}, B},      {{200, 293}, {}},     {{0, 0}, L | T},      {{399, 299}, R | B},
        {{3, 10}, L | T},     {{3, 16}, L},         {{10, 3}, L | T},     {{16, 3}, T},
        {{390, 3}, R | T},    {{383, 3}, T},        {{3, 290}, L | B},    {{396, 284}, R | B},
        {{-1, 10}, {}},       {{400, 10}, {}},      {{10, 300}, {}},
    };
    for (const auto& [at, edges] : cases)
        EXPECT_EQ(Band::edgesAt(window, at), edges) << "at " << at.x() << ", " << at.y();

    // Too small for two bands side by side: each point goes to its nearer edge.
    EXPECT_EQ(Band::edgesAt(QSize(10, 10), QPoint(2, 2)), L | T);
    // Column 8 is 1 pixel from the last column and 8 from the first, so right wins over left; the
    // rows work the same way.
    EXPECT_EQ(Band::edgesAt(QSize(10, 10), QPoint(8, 8)), R | B);
}

TEST(WindowResizeBand, ResizedGeometryKeepsTheOppositeEdgesAndTheSizeLimits) {
    const QRect start(100, 100, 400, 300);
    const QSize minimum(200, 150), maximum(800, 600);
    // Only the delta along a dragged edge's own axis counts, so 999 downwards does nothing to a
    // right-edge drag. When a limit stops a left drag, the left edge is derived from the fixed
    // right one: 400 - 300 would be 100 wide, so the width becomes 200 and x becomes 500 - 200 =
    // 300.
    const struct {
        Qt::Edges edges;
        QPoint delta;
        QRect expected;
    } cases[] = {
        {R, {50, 999}, {100, 100, 450, 300}},
        {L, {50, 0}, {150, 100, 350, 300}},
        {L, {300, 0}, {300, 100, 200, 300}},  // stops at the minimum width, right edge in place
        {L | T, {-20, -30}, {80, 70, 420, 330}},
        {B, {0, 400}, {100, 100, 400, 600}},  // stops at the maximum height
        {R | B, {-500, -500}, {100, 100, 200, 150}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Band::resizedGeometry(start, c.edges, c.delta, minimum, maximum), c.expected)
            << int(c.edges) << " by " << c.delta.x() << ", " << c.delta.y();
}

// A frameless window whose content covers its edges, on a platform without a system resize
// (offscreen), so the band resizes by hand.
class ResizeBandWindow : public ::testing::Test {
protected:
    class Content : public QWidget {
    public:
        int presses = 0;

    protected:
        // Does not call the base class, whose handler would ignore the press and let it travel on
        // to the parent.
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    };

    void SetUp() override {
        window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window->setGeometry(100, 100, 400, 300);
        window->setMinimumSize(200, 150);
        auto* column = new QVBoxLayout(window.get());
        // With the default margins the content would stop short of the edges, and the press counts
        // would say nothing about the band.
        column->setContentsMargins(0, 0, 0, 0);
        content = new Content;
        column->addWidget(content);
        band = Band::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }
    // Null until the native window exists, so it is used only after show(). Events sent to the
    // QWindow take the route of real input, through Qt's own choice of the receiving widget.
    QWindow* handle() const { return window->windowHandle(); }
    // The override cursor belongs to the whole application; an arrow stands here for no override,
    // which is why the tests for its removal compare the pointer with null instead.
    static Qt::CursorShape cursor() {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c ? c->shape() : Qt::ArrowCursor;
    }

    std::unique_ptr<QWidget> window;
    Content* content = nullptr;
    Band* band = nullptr;
};

TEST_F(ResizeBandWindow, EdgesShowTheirCursorsAndDragTheWindowsEdgesByHand) {
    EXPECT_EQ(Band::install(window.get()), band) << "one band a window";
    QTest::mouseMove(handle(), QPoint(399, 150));
    EXPECT_EQ(cursor(), Qt::SizeHorCursor);
    QTest::mouseMove(handle(), QPoint(2, 2));
    EXPECT_EQ(cursor(), Qt::SizeFDiagCursor);
    QTest::mouseMove(handle(), QPoint(397, 298));
    EXPECT_EQ(cursor(), Qt::SizeFDiagCursor);
    QTest::mouseMove(handle(), QPoint(200, 1));
    EXPECT_EQ(cursor(), Qt::SizeVerCursor);
    QTest::mouseMove(handle(), QPoint(200, 150));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor is given back inside";

    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(399, 150));
    EXPECT_TRUE(band->isResizingByHand());
    QTest::mouseMove(handle(), QPoint(449, 170));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(449, 170));
    // The pointer went 50 right and 20 down; a right-edge drag takes the 50 and drops the 20.
    EXPECT_EQ(window->geometry(), QRect(100, 100, 450, 300));
    EXPECT_FALSE(band->isResizingByHand());

    // (QTest takes the point (0, 0) for "the middle".)
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(1, 1));
    // Taken before the move, because the drag shifts the window's origin and the same local point
    // would then mean another place on the screen.
    const QPoint to = handle()->mapToGlobal(QPoint(-29, 401));  // down past the minimum height
    QTest::mouseMove(handle(), QPoint(-29, 401));
    // The window has moved under the pointer: the release is where the pointer is.
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, handle()->mapFromGlobal(to));
    // The delta is (-30, 400). The left edge goes from 100 to 70, making the width 480. The height
    // would be 300 - 400, so it stops at 150, and with the bottom held at 400 the top lands on
    // 250.
    EXPECT_EQ(window->geometry(), QRect(70, 250, 480, 150));

    EXPECT_EQ(content->presses, 0) << "presses in the band never reach the content";
    QTest::mouseClick(handle(), Qt::LeftButton, {}, QPoint(200, 75));
    EXPECT_EQ(content->presses, 1);
    EXPECT_EQ(window->geometry(), QRect(70, 250, 480, 150));
}

TEST_F(ResizeBandWindow, MaximisedAndFixedSizeWindowsHaveNoBand) {
    window->setFixedSize(400, 300);
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(399, 150));
    EXPECT_FALSE(band->isResizingByHand());
    // With equal minimum and maximum sizes the band lets the press through, although the point
    // lies on the right edge.
    EXPECT_EQ(content->presses, 1);
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(399, 150));

    // Lifts the fixed size first; otherwise the check below would pass because of it and prove
    // nothing about the maximised state.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->showMaximized();
    QTest::mouseMove(handle(), QPoint(1, 150));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
