/*
 * Drives a floating panel controller through showing, toggling, hiding and dragging real windows,
 * then checks the panel's geometry and how often a dismissal is reported. The fixture swaps the
 * real screens and pointer for fixed values, which makes the expected positions exact. Controllers
 * built by the fixture report into one shared counter and read one shared pointer position. Tests
 * about focus first wait for the panel to become active, since focus can only be lost once it has
 * been gained.
 */
#include "VaelKitUI/Panels/VaelFloatingPanel.hpp"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using namespace vael;

namespace {

class FloatingPanel : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so a controller must not outlive it; the tests hold
    // theirs in locals. Centring works from the second rectangle of a screen and ends 40 above its
    // middle: on the first screen x is (1000 - 240) / 2 = 380 and y is (760 - 120) / 2 - 40 = 280.
    std::unique_ptr<VaelFloatingPanelController> make(bool dismissOnResignKey) {
        auto c = std::make_unique<VaelFloatingPanelController>(QSize(240, 120), dismissOnResignKey,
                                                               [this] { ++dismissals; });
        c->screensProvider = [] {
            return std::vector<VaelScreenArea>{{QRect(0, 0, 1000, 800), QRect(0, 0, 1000, 760)},
                                               {QRect(1000, 0, 600, 400), QRect(1000, 20, 600, 380)}};
        };
        c->mouseLocationProvider = [this] { return mouse; };
        return c;
    }
    static QWidget* label() { return new QLabel("content"); }

    // Activates another window and waits until the panel has been told it lost focus.
    void takeFocusAway() {
        // A second call replaces the window of the first. If the assertion below fails, it returns
        // from this helper only and the calling test carries on.
        other = std::make_unique<QWidget>();
        other->resize(50, 50);
        other->show();
        other->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
    }

    int dismissals = 0;
    QPoint mouse{10, 10};
    std::unique_ptr<QWidget> other;
};

TEST_F(FloatingPanel, HideWithoutAPanelStillReportsADismissal) {
    auto c = make(true);
    c->hide();
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(c->panel(), nullptr);
    EXPECT_FALSE(c->isVisible());
}

TEST_F(FloatingPanel, ToggleShowsThenHidesWithOneDismissal) {
    auto c = make(false);
    c->toggle(true, std::nullopt, label);
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(dismissals, 0);
    c->toggle(true, std::nullopt, label);
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(dismissals, 1);
}

TEST_F(FloatingPanel, HidingAFocusedPanelThatDismissesOnFocusLossReportsOnce) {
    auto c = make(true);
    QSignalSpy spy(c.get(), &VaelFloatingPanelController::dismissed);
    c->show(true, std::nullopt, label);
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->panel()));
    c->hide();
    EXPECT_EQ(dismissals, 1);
    // Let the focus loss that the hide caused arrive, then make sure it added nothing.
    takeFocusAway();
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(FloatingPanel, LosingFocusDismissesOnlyWhenAskedAndEscapeAlwaysDoes) {
    auto dismissing = make(true);
    QSignalSpy spy(dismissing.get(), &VaelFloatingPanelController::dismissed);
    dismissing->show(true, std::nullopt, label);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dismissing->panel()));
    takeFocusAway();
    // The dismissal may have arrived already while waiting for the other window. wait() only
    // notices new signals, so calling it then would time out.
    if (spy.count() == 0) {
        ASSERT_TRUE(spy.wait());
    }
    EXPECT_FALSE(dismissing->isVisible());
    EXPECT_EQ(dismissals, 1);

    // The first controller counted into the same variable, so the second one needs a fresh start.
    dismissals = 0;
    auto staying = make(false);
    staying->show(true, std::nullopt, label);
    ASSERT_TRUE(QTest::qWaitForWindowActive(staying->panel()));
    takeFocusAway();
    EXPECT_TRUE(staying->isVisible());
    EXPECT_EQ(dismissals, 0);

    // The key event is sent to the panel itself, so it arrives although another window is active.
    QTest::keyClick(staying->panel(), Qt::Key_Escape);
    EXPECT_FALSE(staying->isVisible());
    EXPECT_EQ(dismissals, 1);
}

TEST_F(FloatingPanel, PlacesAtTheAnchorOnTheScreenUnderThePointerOrWhereItWas) {
    auto c = make(false);
    // The anchor wins over centring: bottom-left corners meet.
    c->show(true, QRect(300, 400, 80, 20), label);
    // The anchor's bottom edge is at 400 + 20 = 420, so a panel 120 high has its top at 300.
    EXPECT_EQ(c->panel()->geometry(), QRect(300, 300, 240, 120));

    // No anchor, no centring: an existing panel stays put.
    c->show(false, std::nullopt, label);
    EXPECT_EQ(c->panel()->pos(), QPoint(300, 300));

    mouse = QPoint(1200, 100);  // on the second screen
    c->show(true, std::nullopt, label);
    // Centred on the second screen: 1000 + (600 - 240) / 2 = 1180 across and 20 + (380 - 120) / 2
    // - 40 = 110 down.
    EXPECT_EQ(c->panel()->pos(), QPoint(1180, 110));

    mouse = QPoint(-50, 5000);  // outside every screen: the primary one
    c->show(true, std::nullopt, label);
    EXPECT_EQ(c->panel()->pos(), QPoint(380, 280));
}

TEST_F(FloatingPanel, ASecondShowRebuildsTheContentWithoutADismissal) {
    auto c = make(false);
    QPointer<QWidget> first;
    c->show(true, std::nullopt, [&] { return (first = label()).data(); });
    // Spoils both size and position, so the next show has to restore each of them.
    c->panel()->resize(400, 400);
    c->panel()->move(7, 7);
    QPointer<QWidget> second;
    c->show(true, std::nullopt, [&] { return (second = label()).data(); });
    EXPECT_TRUE(first.isNull()) << "the previous content is discarded";
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(c->panel()->isAncestorOf(second));
    EXPECT_EQ(c->panel()->size(), QSize(240, 120));
    EXPECT_EQ(c->panel()->pos(), QPoint(380, 280));
    EXPECT_EQ(dismissals, 0);
}

TEST_F(FloatingPanel, BackgroundMovesTheWindowButHostedContentDoesNot) {
    auto c = make(false);
    QPointer<QWidget> hosted;
    c->show(false, QRect(100, 220, 10, 10), [&] {
        auto* box = new QWidget;
        box->setMinimumSize(240, 120);
        hosted = new VaelFirstClickHostingView(new QLabel("hosted"), box);
        // Covers x from 0 to 99 of the content, which leaves bare background at x = 200 for the
        // second drag.
        hosted->setGeometry(0, 0, 100, 120);
        return box;
    });
    QWidget* panel = c->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const QPoint start = panel->pos();

    QTest::mousePress(hosted, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(hosted, QPoint(60, 40));
    QTest::mouseRelease(hosted, Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_EQ(panel->pos(), start);

    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(200, 60));
    QTest::mouseMove(panel, QPoint(230, 70));
    // The point is relative to the panel, which has already moved by now; the release must not
    // shift it again.
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(230, 70));
    EXPECT_EQ(panel->pos(), start + QPoint(30, 10));
}

TEST_F(FloatingPanel, KeepsItsSizeWhateverItsContentAsksFor) {
    auto c = make(false);
    c->show(false, QRect(100, 220, 10, 10), [] {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->addWidget(new QLabel(QString(60, QLatin1Char('W'))));  // wider than the panel
        for (int i = 0; i < 8; ++i) column->addWidget(new QLabel("row"));  // and taller
        return box;
    });
    QWidget* panel = c->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QCoreApplication::sendPostedEvents();  // the content's layout requests
    EXPECT_EQ(panel->size(), QSize(240, 120));
    // The native window is checked too, as it could differ from the widget's own idea of its size.
    EXPECT_EQ(panel->windowHandle()->size(), QSize(240, 120));
}

}  // namespace
