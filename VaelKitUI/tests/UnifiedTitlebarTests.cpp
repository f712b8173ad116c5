/*
 * Runs the custom title bar on real Qt widgets, from the window's flags to the header and sidebar
 * that make room for its buttons. Configuring a window installs one strip of buttons, measuring
 * turns the shown buttons into a metrics record, and a store or an observer passes that record on
 * when it changes. The header and sidebar turn it into margins. The fixture builds a window with
 * both, to which a test can attach the store before showing it. Double clicks are tested with the
 * desktop's setting and the program's preference both under the test's control.
 */
#include "VaelKitUI/Titlebar/VaelTitlebarObserver.hpp"
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebar.hpp"

#include "Platform/DesktopSettings.hpp"
#include "Platform/UserDefaults.hpp"
#include "testsupport/TestSupport.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vael;
using M = VaelUnifiedTitlebarMetrics;

namespace {

QAbstractButton* button(QWidget* window, VaelWindowButton which) { return vaelStandardWindowButton(window, which); }

// Searches all descendants by object name, so a second strip left by a repeated configure call is
// counted wherever it sits.
int stripCount(QWidget* window) {
    return static_cast<int>(window->findChildren<QWidget*>(vaelUnifiedTitlebarIdentifier).size());
}

// Qt hides a shown window when its flags change, so configuring has to show it again, and the
// flags it already had must be carried over. The second, identical call must add nothing.
TEST(UnifiedTitlebar, ConfiguringAddsFramelessKeepsOtherFlagsAndInstallsOneStrip) {
    QWidget window(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    window.resize(600, 400);
    window.show();
    vaelConfigureUnifiedTitlebar(&window, VaelUnifiedTitlebarMode::unifiedHeader);
    vaelConfigureUnifiedTitlebar(&window, VaelUnifiedTitlebarMode::unifiedHeader);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt::Tool is a window type whose bits overlap with those of other types, so the whole type is
    // compared instead of testing for a flag.
    EXPECT_EQ(window.windowType(), Qt::Tool);
    EXPECT_TRUE(window.isVisible()) << "re-shown after its flags changed";
    EXPECT_EQ(stripCount(&window), 1);
    // Zoom ends at 66, and 66 plus the gap of 14 gives 80. The bottom at 33 plus 14 gives 47. The
    // 16 shows only in the full-screen results.
    EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 16, 14), (M{80, 26, 33, 47, false}));

    // Another mode still leaves one strip, but the buttons stand higher: the centre goes from 26
    // to 14 and the bottom from 33 to 21, so the top clearance is 21 + 14 = 35. The leading 80
    // does not depend on the mode.
    vaelConfigureUnifiedTitlebar(&window, VaelUnifiedTitlebarMode::fullHeightSidebar);
    EXPECT_EQ(stripCount(&window), 1);
    EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 16, 14), (M{80, 14, 21, 35, false}))
        << "the buttons sit in a plain title strip";
}

TEST(UnifiedTitlebar, MeasuresOnlyVisibleButtons) {
    QWidget window;
    window.resize(600, 400);
    vaelConfigureUnifiedTitlebar(&window, VaelUnifiedTitlebarMode::unifiedHeader);
    auto* close = button(&window, VaelWindowButton::close);
    auto* mini = button(&window, VaelWindowButton::miniaturize);
    auto* zoom = button(&window, VaelWindowButton::zoom);

    struct Case {
        const char* name;
        bool close, mini, zoom;
        M expected;
    };
    // With no button shown the record is the one for nothing measured: 93, and 23 + 14 = 37. Close
    // alone ends at 26, so the leading clearance is 26 + 14 = 40, while centre and bottom stay
    // because the buttons stand in one row.
    const Case cases[] = {
        {"all three", true, true, true, {80, 26, 33, 47, false}},
        {"none", false, false, false, {93, 26, 23, 37, false}},
        {"close only", true, false, false, {40, 26, 33, 47, false}},
    };
    for (const auto& c : cases) {
        close->setVisible(c.close);
        mini->setVisible(c.mini);
        zoom->setVisible(c.zoom);
        EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 16, 14), c.expected) << c.name;
    }

    // Close and a lowered zoom button: edge and bottom are maxima, the centre is the last button's.
    close->show();
    zoom->show();
    // A button is 14 high, so at y 30 its centre is 30 + 7 = 37, its bottom 30 + 14 = 44, and the
    // top clearance 44 + 14 = 58. Minimise is still hidden from the last case, and the edge stays
    // at 66 because only the height changed.
    zoom->move(zoom->x(), 30);
    EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 16, 14), (M{80, 37, 44, 58, false}));

    QWidget plain;
    EXPECT_EQ(vaelMeasureTitlebarMetrics(&plain, 16, 14), (M{93, 26, 23, 37, false})) << "never configured";
}

// A window that names its title-bar buttons has only those, as the window manager's frame would
// show them, and the measurement follows; any other window has all three.
TEST(UnifiedTitlebar, AWindowThatNamesItsButtonsHasOnlyThose) {
    struct Case {
        const char* name;
        Qt::WindowFlags flags;
        bool close, mini, zoom;
        double leading;
    };
    // With CustomizeWindowHint the window's button hints are taken literally. Without it a plain
    // Qt::Window names no buttons and still gets all three, as the first case shows.
    const Qt::WindowFlags customized = Qt::Window | Qt::CustomizeWindowHint;
    // A hidden button leaves its place empty. Close and minimise end at 46, so 46 + 14 = 60, but
    // close and zoom still give 66 + 14 = 80, since zoom does not move up into the gap.
    const Case cases[] = {
        {"not customized", Qt::Window, true, true, true, 80},
        {"close only", customized | Qt::WindowCloseButtonHint, true, false, false, 40},
        {"close and minimise", customized | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint, true, true,
         false, 60},
        {"close and zoom", customized | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint, true, false, true,
         80},
        {"none", customized, false, false, false, 93},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, c.flags);
        window.resize(600, 400);
        vaelConfigureUnifiedTitlebar(&window, VaelUnifiedTitlebarMode::unifiedHeader);
        // isHidden() reads the button's own state; isVisible() would also depend on the window
        // being on screen, which this test never asks for.
        EXPECT_EQ(!button(&window, VaelWindowButton::close)->isHidden(), c.close);
        EXPECT_EQ(!button(&window, VaelWindowButton::miniaturize)->isHidden(), c.mini);
        EXPECT_EQ(!button(&window, VaelWindowButton::zoom)->isHidden(), c.zoom);
        EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 16, 14).leadingClearance, c.leading);
    }
}

TEST(UnifiedTitlebar, FullScreenAndRightToLeftWindows) {
    QWidget window;
    window.resize(600, 400);
    vaelConfigureUnifiedTitlebar(&window, VaelUnifiedTitlebarMode::unifiedHeader);
    // Clearances count from the leading edge, so mirroring leaves the record as it was. Close ends
    // 26 from the left in a left-to-right window and here starts 26 from the right, at x = 600 -
    // 26 = 574.
    window.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 16, 14), (M{80, 26, 33, 47, false}));
    EXPECT_EQ(button(&window, VaelWindowButton::close)->mapTo(&window, QPoint(0, 0)).x(), 600 - 26)
        << "the buttons start at the leading (right) edge";

    // In full screen the button positions are ignored: leading and top clearance both become the
    // padding passed in, 16 and then 24, and the bottom is 0.
    window.showFullScreen();
    EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 16, 14), (M{16, 26, 0, 16, true}));
    EXPECT_EQ(vaelMeasureTitlebarMetrics(&window, 24, 14), (M{24, 26, 0, 24, true}));
}

// A value other than the exact words, even "minimize" in lower case or an empty string, acts like
// an unset preference and zooms.
TEST(UnifiedTitlebar, DoubleClickPreferenceIsExactAndCaseSensitive) {
    const std::pair<std::optional<std::string>, VaelDoubleClickAction> cases[] = {
        {std::nullopt, VaelDoubleClickAction::zoom},     {"Maximize", VaelDoubleClickAction::zoom},
        {"Minimize", VaelDoubleClickAction::miniaturize}, {"None", VaelDoubleClickAction::none},
        {"minimize", VaelDoubleClickAction::zoom},       {"none", VaelDoubleClickAction::zoom},
        {"", VaelDoubleClickAction::zoom},
    };
    for (const auto& [stored, expected] : cases) EXPECT_EQ(vaelDoubleClickActionFor(stored), expected) << stored.value_or("<unset>");
}

TEST(UnifiedTitlebar, DesktopDoubleClickSettingsMapToWindowActions) {
    using A = VaelDoubleClickAction;
    // A::none and nullopt differ: the first is a setting that is understood and does nothing, the
    // second leaves the choice to the program's preference. So "menu" and "toggle-shade" are
    // recognised, yet have no effect on the window.
    const std::pair<std::string, std::optional<A>> cases[] = {
        {"toggle-maximize", A::zoom},   {"toggle-maximize-horizontally", A::zoom},
        {"toggle-maximize-vertically", A::zoom}, {"minimize", A::miniaturize},
        {"lower", A::lower},            {"none", A::none},
        {"menu", A::none},              {"toggle-shade", A::none},
        {"Minimize", std::nullopt},     {"", std::nullopt},
        {"some-future-action", std::nullopt},
    };
    for (const auto& [setting, expected] : cases) EXPECT_EQ(vaelDesktopDoubleClickAction(setting), expected) << setting;
}

TEST(UnifiedTitlebar, StoreIgnoresEqualReports) {
    // A new store already holds the default record, so reporting the same values is no change. Of
    // the two equal reports after that, only the first emits.
    VaelTitlebarMetricsStore store;
    QSignalSpy spy(&store, &VaelTitlebarMetricsStore::metricsChanged);
    store.update(M{93, 26, 33, 37, false});
    EXPECT_EQ(spy.count(), 0);
    store.update(M{80, 26, 33, 47, false});
    store.update(M{80, 26, 33, 47, false});
    EXPECT_EQ(spy.count(), 1);
}

// A shown window whose root carries the metrics store, with a header row (a button and free
// space) and a sidebar.
class TitlebarWindow : public ::testing::Test {
protected:
    // The window is neither shown nor given a store here, so a test can look at it before either
    // happens. Widgets added to its layout belong to the window, so the fixture's plain pointers
    // hold only as long as it lives. The desktop setting is pinned to "none there", or the
    // machine's own would decide what a double click does.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 600, 300);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        header = new VaelUnifiedHeaderBar(52, 16, 8, QColor(0, 0, 0, 46));
        headerButton = new QPushButton("Run");
        header->contentLayout()->addWidget(headerButton);
        header->contentLayout()->addStretch(1);
        column->addWidget(header);
        sidebar = new QWidget;
        vaelSidebarTitlebarClearance(sidebar, 8);
        column->addWidget(sidebar, 1);
        setDesktopSetting(std::nullopt);
    }
    // The replaced reader is not part of the fixture and would stay in force for later tests.
    void TearDown() override { platform::setDesktopSettingsForTesting(nullptr); }
    // What the desktop's settings hold for the double-click key; nothing is a desktop without it.
    void setDesktopSetting(std::optional<std::string> value) {
        // The value is captured by copy, so the reader stays usable after this call returns. It
        // answers one schema and key; other lookups find nothing.
        platform::setDesktopSettingsForTesting(
            [value](std::string_view schema, std::string_view key) -> std::optional<std::string> {
                if (schema == vaelDesktopWindowPreferencesSchema && key == vaelDesktopDoubleClickKey) return value;
                return std::nullopt;
            });
    }
    // The spy must exist before show(), because the first measurement can be reported while the
    // window is being exposed. If it has already come, waiting would run into the timeout for a
    // second report, hence the check of the count.
    void showWithStore() {
        store = vaelUnifiedTitlebarWindow(window.get(), VaelUnifiedTitlebarMode::unifiedHeader, 16, 14);
        QSignalSpy spy(store, &VaelTitlebarMetricsStore::metricsChanged);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        if (spy.count() == 0) {
            ASSERT_TRUE(spy.wait());
        }
    }
    // No value removes the key instead of storing an empty string, so the test takes the path of a
    // preference that was never set.
    void setPreference(const std::optional<std::string>& value) {
        if (value)
            platform::UserDefaults::standard().setString(vaelDoubleClickActionKey, *value);
        else
            platform::UserDefaults::standard().remove(vaelDoubleClickActionKey);
    }
    // 40 in from the right is past the padding of 16 and over the stretch, so the event goes to
    // the header and not to its button.
    QPoint freeSpot() const { return QPoint(header->width() - 40, header->height() / 2); }

    // Declared first, so it is set up before the window and outlives it: members are destroyed in
    // reverse order.
    test::TestHome home;
    std::unique_ptr<QWidget> window;
    VaelUnifiedHeaderBar* header = nullptr;
    QPushButton* headerButton = nullptr;
    QWidget* sidebar = nullptr;
    VaelTitlebarMetricsStore* store = nullptr;
};

// The default record's 93 becomes the header's left margin, and the sidebar adds its own 8 to the
// top clearance: 37 + 8 = 45.
TEST_F(TitlebarWindow, WithoutAStoreHeaderAndSidebarUseTheDefaultRecord) {
    EXPECT_EQ(header->contentsMargins(), QMargins(93, 8, 16, 8));
    EXPECT_EQ(sidebar->contentsMargins().top(), 45);
    EXPECT_GE(header->minimumHeight(), 52);
}

TEST_F(TitlebarWindow, MeasuredMetricsReachTheHeaderAndSidebarAlsoInFullScreen) {
    showWithStore();
    EXPECT_EQ(store->metrics(), (M{80, 26, 33, 47, false}));
    EXPECT_EQ(header->contentsMargins(), QMargins(80, 8, 16, 8));
    EXPECT_EQ(sidebar->contentsMargins().top(), 55);

    // A new spy makes wait() answer to the full-screen report and not to the first one. The
    // sidebar's margin then falls from 47 + 8 = 55 to 16 + 8 = 24.
    QSignalSpy spy(store, &VaelTitlebarMetricsStore::metricsChanged);
    window->showFullScreen();
    ASSERT_TRUE(spy.wait());
    EXPECT_EQ(header->contentsMargins().left(), 16);
    EXPECT_EQ(sidebar->contentsMargins().top(), 24);
}

// The desktop's setting where it has one it understands, else the program's preference.
TEST_F(TitlebarWindow, DoubleClickOnTheHeaderFollowsThePreference) {
    showWithStore();
    struct Case {
        std::optional<std::string> desktop;
        std::optional<std::string> preference;
        Qt::WindowStates expected;
    };
    // A desktop "none" wins over an unset preference, which would zoom. An unknown desktop action
    // is passed over, so there the preference decides.
    const Case cases[] = {
        {std::nullopt, "Minimize", Qt::WindowMinimized},
        {std::nullopt, "None", Qt::WindowNoState},
        {std::nullopt, "minimize", Qt::WindowMaximized},
        {std::nullopt, std::nullopt, Qt::WindowMaximized},
        {"minimize", "None", Qt::WindowMinimized},
        {"toggle-maximize", "None", Qt::WindowMaximized},
        {"none", std::nullopt, Qt::WindowNoState},
        {"some-future-action", "None", Qt::WindowNoState},
        {"some-future-action", "Minimize", Qt::WindowMinimized},
    };
    for (const auto& c : cases) {
        // Each case starts from a normal window; one left minimised or maximised by the case
        // before would blur the result.
        window->showNormal();
        setDesktopSetting(c.desktop);
        setPreference(c.preference);
        QTest::mouseDClick(header, Qt::LeftButton, {}, freeSpot());
        EXPECT_EQ(window->windowState(), c.expected)
            << c.desktop.value_or("<no setting>") << " / " << c.preference.value_or("<unset>");
    }
}

TEST_F(TitlebarWindow, FreePartsMoveTheWindowAndButtonsKeepTheirClicks) {
    showWithStore();
    // With "None" and no desktop setting the double click below changes nothing, so a new position
    // can only come from the drag.
    setPreference("None");
    const QPoint start = window->pos();
    QSignalSpy clicked(headerButton, &QPushButton::clicked);
    QTest::mouseClick(headerButton, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(window->pos(), start);

    // A third click right after a double click drags like a single one.
    QTest::mouseDClick(header, Qt::LeftButton, {}, freeSpot());
    QTest::mousePress(header, Qt::LeftButton, {}, freeSpot());
    QTest::mouseMove(header, freeSpot() + QPoint(25, 15));
    QTest::mouseRelease(header, Qt::LeftButton, {}, freeSpot() + QPoint(25, 15));
    EXPECT_EQ(window->pos(), start + QPoint(25, 15));
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

TEST_F(TitlebarWindow, TrafficLightsActOnTheirWindow) {
    showWithStore();
    QTest::mouseClick(vaelStandardWindowButton(window.get(), VaelWindowButton::zoom), Qt::LeftButton);
    EXPECT_TRUE(window->isMaximized());
    QTest::mouseClick(vaelStandardWindowButton(window.get(), VaelWindowButton::zoom), Qt::LeftButton);
    EXPECT_FALSE(window->isMaximized());
    QTest::mouseClick(vaelStandardWindowButton(window.get(), VaelWindowButton::miniaturize), Qt::LeftButton);
    EXPECT_TRUE(window->isMinimized());
    // The window was just minimised, so it is brought back before its close button is tried.
    window->showNormal();
    QTest::mouseClick(vaelStandardWindowButton(window.get(), VaelWindowButton::close), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

TEST(TitlebarObserver, ReportsOnlyChangesAndDetachesCleanly) {
    std::vector<M> reports;
    auto first = std::make_unique<QWidget>();
    first->resize(500, 300);
    QWidget second;
    second.resize(700, 300);
    detail::VaelTitlebarObserver observer;
    // Set before the first attach, which reports at once. The observer is declared after `reports`
    // and is destroyed before it, so the captured reference stays valid.
    observer.onMetricsChange = [&](const M& m) { reports.push_back(m); };

    observer.attach(first.get());
    ASSERT_EQ(reports.size(), 1u) << "the first report always reaches the callback";
    EXPECT_EQ(reports[0], (M{80, 26, 33, 47, false}));
    EXPECT_EQ(stripCount(first.get()), 1) << "attaching configures the window";

    observer.attach(first.get());
    first->resize(520, 320);
    // Delivers the events posted to the observer now, so a measurement it has put off is done
    // before the count is read. Otherwise an unchanged count would prove nothing.
    QCoreApplication::sendPostedEvents(&observer);
    EXPECT_EQ(reports.size(), 1u) << "same window and unchanged metrics";

    // A record is compared with the last one reported, whichever window that came from, so a
    // second window with the same numbers stays silent.
    observer.attach(&second);
    EXPECT_EQ(stripCount(&second), 1);
    EXPECT_EQ(reports.size(), 1u) << "a new window with equal metrics";

    // Mirroring alone gives an equal record, so zoom is hidden as well to make the new one differ:
    // minimise ends at 46, and 46 + 14 = 60.
    second.setLayoutDirection(Qt::RightToLeft);
    vaelStandardWindowButton(&second, VaelWindowButton::zoom)->hide();
    QCoreApplication::sendPostedEvents(&observer);
    ASSERT_EQ(reports.size(), 2u) << "a direction change re-measures";
    EXPECT_EQ(reports[1], (M{60, 26, 33, 47, false}));

    observer.attach(nullptr);
    EXPECT_EQ(observer.observedWindow(), nullptr);
    // With zoom back the record would be 80 again and not the 60 last reported, so an observer
    // still attached would have something to say.
    vaelStandardWindowButton(&second, VaelWindowButton::zoom)->show();
    second.resize(710, 300);
    QCoreApplication::sendPostedEvents(&observer);
    EXPECT_EQ(reports.size(), 2u) << "detached: no more reports";

    observer.attach(first.get());
    ASSERT_EQ(reports.size(), 3u) << "back to the first window, whose metrics differ from the last report";
    first.reset();
    observer.reportCurrentMetrics();  // the window is gone: nothing to measure
    EXPECT_EQ(reports.size(), 3u);
}

}  // namespace

namespace {

TEST_F(TitlebarWindow, ButtonsAreColouredOnlyInTheActiveWindow) {
    showWithStore();
    window->activateWindow();
    // Activation comes through the event loop, so the colour is sampled only once the window is
    // known to be active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* close = vaelStandardWindowButton(window.get(), VaelWindowButton::close);
    const QColor active = close->grab().toImage().pixelColor(close->width() / 2, close->height() / 2);
    EXPECT_GT(active.red(), 230);
    EXPECT_LT(active.green(), 120);

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const QColor inactive = close->grab().toImage().pixelColor(close->width() / 2, close->height() / 2);
    EXPECT_LT(std::abs(inactive.red() - inactive.green()), 10) << "grey";
}

TEST_F(TitlebarWindow, HeaderPaintsItsBackgroundBehindFreeSpace) {
    // An opaque colour lets the grabbed pixels be compared exactly; the fixture's own header is
    // translucent.
    auto* solid = new VaelUnifiedHeaderBar(52, 16, 8, QColor(10, 20, 30));
    window->layout()->addWidget(solid);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage image = solid->grab().toImage();
    EXPECT_EQ(image.pixelColor(solid->width() - 5, solid->height() / 2), QColor(10, 20, 30));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(10, 20, 30)) << "the padding is painted too";
}

}  // namespace
