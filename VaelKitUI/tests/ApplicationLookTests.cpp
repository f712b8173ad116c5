/*
 * Checks the look of real widgets by grabbing them as images and measuring pixels, and their
 * behaviour by sending keys, clicks and wheel notches. Where a test needs the application-wide
 * look, a scoped object applies it and puts the former style, colours, sheet and font back
 * afterwards. The focus ring tests use a window with a palette of their own, in which the ring has
 * a colour that is easy to find. The wheel test compares scroll positions and control values
 * before and after a notch.
 */
#include "VaelKitUI/Style/VaelApplicationLook.hpp"

#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Style/VaelFocusRing.hpp"
#include "VaelKitUI/tests/WheelNotch.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace vael;
using vael::testing::wheelNotchOver;

namespace {

// Applies the look for one test and gives the application back as it was.
class AppliedLook {
public:
    explicit AppliedLook(VaelProductPalette palette)
        : style_(QApplication::style()->name()), palette_(QApplication::palette()),
          sheet_(qApp->styleSheet()), font_(QApplication::font()) {
        // Set before the look is applied, so the tests do not depend on the desktop's font.
        QApplication::setFont(QFont("DejaVu Sans"));
        vaelApplyApplicationLook(*qApp, palette);
    }
    ~AppliedLook() {
        qApp->setStyleSheet(sheet_);
        // Comes before the palette because setStyle() may reset the application's colours, which
        // would undo an earlier setPalette(). The application takes ownership of the created
        // style.
        QApplication::setStyle(QStyleFactory::create(style_));
        QApplication::setPalette(palette_);
        QApplication::setFont(font_);
    }

private:
    QString style_;
    QPalette palette_;
    QString sheet_;
    QFont font_;
};

// Weighted brightness in whole numbers from 0 to 255, since the weights add up to 1000. For the
// colour (71, 22, 69) the sum is 42009, which gives 42.
int luminance(QColor c) { return (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000; }

// How a region reads: its median brightness (the fill), its brightest pixel (the text) and the
// share of near-white pixels.
struct Tones {
    int median = 0;
    int brightest = 0;
    double whiteShare = 0;
};

Tones tonesOf(const QImage& image, QRect region) {
    std::vector<int> values;
    // Clipped to the image so that pixelColor() is never asked for a point outside it. A region
    // that misses the image altogether gives all zeros, which lightOnDark() rejects for lack of
    // bright text.
    region &= image.rect();
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) values.push_back(luminance(image.pixelColor(x, y)));
    if (values.empty()) return {};
    const auto white = std::count_if(values.begin(), values.end(), [](int v) { return v > 225; });
    // Finds the middle value without sorting everything; with an even number of pixels it is the
    // upper of the two middle ones.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return {values[values.size() / 2], *std::max_element(values.begin(), values.end()),
            double(white) / double(values.size())};
}

::testing::AssertionResult lightOnDark(const QImage& image, QRect region, int minimumText = 190) {
    const Tones t = tonesOf(image, region);
    // The median stands for the fill, as text covers less than half of a region. The white share
    // catches what the median misses: a white box over 30% of a dark region leaves the median dark
    // but fails at 0.30.
    if (t.median < 110 && t.brightest >= minimumText && t.whiteShare < 0.25) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "median " << t.median << ", brightest " << t.brightest << ", white share "
                                         << t.whiteShare;
}

QImage grabbed(QWidget& widget) {
    // The widget may never have been shown, so it is polished and laid out by hand. Without that
    // the children's geometry, which the callers read afterwards, would not be settled.
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    return widget.grab().toImage();
}

TEST(ApplicationLook, StandardWidgetsReadLightOnDarkOnEveryPalette) {
    for (VaelProductPalette palette : allProductPalettes()) {
        SCOPED_TRACE(std::string(rawValue(palette)));
        // Declared before the widgets of this round, so they are destroyed while the look is still
        // applied.
        AppliedLook look(palette);
        VaelGroundBackground ground(palette);
        ground.resize(420, 260);
        auto* column = new QVBoxLayout(&ground);
        auto* push = new QPushButton("Back Up Now");
        auto* combo = new QComboBox;
        combo->addItems({"Daily at 02:00", "Hourly"});
        auto* group = new QGroupBox("Destination");
        auto* inside = new QVBoxLayout(group);
        inside->addWidget(new QLineEdit("~/Documents"));
        // Left alignment keeps the button at its own width; stretched across the column, its
        // region would hold far more fill than text.
        column->addWidget(push, 0, Qt::AlignLeft);
        column->addWidget(combo, 0, Qt::AlignLeft);
        column->addWidget(group);
        const QImage image = grabbed(ground);

        EXPECT_TRUE(lightOnDark(image, push->geometry())) << "push button";
        EXPECT_TRUE(lightOnDark(image, combo->geometry())) << "combo box";
        // The title sits on the group's top border, above its frame.
        const QRect title(group->x(), group->y(), group->width() / 2, group->fontMetrics().height() + 2);
        // Asks for less brightness than the usual 190, so a title in a dimmer text colour passes.
        EXPECT_TRUE(lightOnDark(image, title, 150)) << "group box title";
        EXPECT_TRUE(lightOnDark(image, group->geometry())) << "group box with a line edit";

        QMenu menu;
        menu.addAction("Verify Vault");
        menu.addAction("Restore…");
        menu.addSeparator();
        menu.addAction("Quit")->setEnabled(false);
        // The menu never pops up, so it has to be given its size before it is grabbed.
        menu.adjustSize();
        EXPECT_TRUE(lightOnDark(grabbed(menu), QRect(QPoint(0, 0), menu.size()))) << "menu";
    }
}

TEST(ApplicationLook, PaletteComesFromTheTokensAndTheProductPalette) {
    const QPalette p = vaelApplicationPalette(VaelProductPalette::deepCoral);
    EXPECT_EQ(p.color(QPalette::Window), QColor(71, 22, 69)) << "the ground's middle stop";
    EXPECT_EQ(p.color(QPalette::Highlight), QColor(244, 114, 208)) << "the palette's accent";
    EXPECT_EQ(p.color(QPalette::WindowText), QColor::fromRgbF(1, 1, 1, 0.96f));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor::fromRgbF(1, 1, 1, 0.5f));
    // Colours of windows of their own are opaque: nothing shows through a menu or a tool tip.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::ToolTipBase, QPalette::Highlight})
        EXPECT_EQ(p.color(role).alpha(), 255) << role;
    EXPECT_LT(luminance(p.color(QPalette::HighlightedText)), 80) << "dark text on the bright accent";
}

// Two glass buttons and a glass field in a card (room for the rings), in a shown, active window.
class FocusRing : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout;
        first = new VaelButton("Verify", VaelGlassButtonStyle{false});
        second = new VaelButton("Back Up Now", VaelPrimaryButtonStyle{});
        field = vaelGlassInputField(new QLineEdit("plan"), 8, 10, 6);
        row->addWidget(first);
        row->addWidget(second);
        row->addWidget(field);
        auto* content = new QWidget;
        content->setLayout(row);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);  // wider than a ring, so one ring never reaches the next widget's probe
        auto* column = new QVBoxLayout(window.get());
        column->addWidget(new VaelGlassCard(12, 12, content));
        QPalette palette = window->palette();
        // Magenta on black occurs nowhere else in the window, so one pixel is enough to recognise
        // the ring. The children inherit both colours from the window's palette.
        palette.setColor(QPalette::Highlight, kRing);
        palette.setColor(QPalette::Window, Qt::black);
        window->setPalette(palette);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A pixel on the ring's line, left of the widget's vertical middle, in window coordinates.
    bool ringShownAround(QWidget* widget) {
        // Grabs the whole window, because the ring is drawn outside the widget's own rectangle.
        // The probe goes left from the widget's edge by the gap and half the ring's width, rounded
        // to a pixel.
        const QImage image = window->grab().toImage();
        const QPoint left = widget->mapTo(window.get(), QPoint(0, widget->height() / 2));
        const int ringMiddle = int(VaelFocusRing::gap + VaelFocusRing::width / 2 + 0.5);
        const QColor c = image.pixelColor(left - QPoint(ringMiddle, 0));
        // Limits instead of an exact match, so a slightly blended magenta still counts.
        return c.red() > 200 && c.green() < 60 && c.blue() > 200;
    }

    inline static const QColor kRing{255, 0, 255};
    std::unique_ptr<QWidget> window;
    VaelButton* first = nullptr;
    VaelButton* second = nullptr;
    QLineEdit* field = nullptr;
};

TEST_F(FocusRing, ShowsAfterKeyboardFocusAndNotAfterAClick) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(ringShownAround(focused)) << "focus that came with the window is not keyboard focus";

    // Tab through all three; each shows the ring in turn, and only the focused one does.
    for (QWidget* expected : std::vector<QWidget*>{second, field, first}) {
        // Covers the case where the window's first focus is already on the second button: the Tab
        // press is skipped there, and the walk goes on from that widget.
        if (QApplication::focusWidget() == expected) continue;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), expected);
        EXPECT_TRUE(ringShownAround(expected)) << expected->metaObject()->className();
        for (QWidget* other : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(field)})
            if (other != expected) {
                EXPECT_FALSE(ringShownAround(other));
            }
    }

    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), second);
    EXPECT_FALSE(ringShownAround(second)) << "a click gives focus without the ring";
    // The first button had the ring from the last Tab, so the click must also have taken that one
    // away.
    EXPECT_FALSE(ringShownAround(first));

    QTest::keyClick(second, Qt::Key_Backtab);
    EXPECT_TRUE(ringShownAround(QApplication::focusWidget()));
}

// Hiding the card walks its children, the ring's widget among them, while the focused button's
// hide event takes the ring away.
TEST_F(FocusRing, GoesQuietlyWhenTheCardAroundItIsHidden) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(ringShownAround(focused));
    auto* ring = focused->findChild<VaelFocusRing*>();
    ASSERT_TRUE(ring);
    // A QPointer turns null when the widget is deleted, which makes the deletion visible below.
    QPointer<QWidget> ringWidget = ring->ringWidget();
    auto* card = window->findChild<VaelGlassCard*>();
    ASSERT_TRUE(ringWidget && card->isAncestorOf(ringWidget));

    card->hide();
    EXPECT_FALSE(ring->isShown());
    // The ring reports itself gone at once, but its widget is deleted only with the deferred
    // deletions delivered here. Deleting it at once would remove a child while Qt is still walking
    // the card's children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ringWidget);
    card->show();
    // The Tab reason stands in for a real key press, so the ring is expected again.
    focused->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ringShownAround(focused));
}

TEST_F(FocusRing, ComesBackWithTheWindowsActivation) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(ringShownAround(focused));
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(ringShownAround(focused)) << "an inactive window has no keyboard focus to show";
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_EQ(QApplication::focusWidget(), focused);
    // Activation alone gives no ring, as the first test shows; it returns here because the widget
    // had it when the window lost its activation.
    EXPECT_TRUE(ringShownAround(focused));
}

}  // namespace

namespace {

// A form taller than its scroll area, with a value control of each kind that takes the wheel, a
// spin box in the middle of the page, and a combo box outside any scroll area.
struct ScrollingForm {
    // Owns all the other widgets once the layouts have taken them in, so the plain pointers below
    // need no deletion.
    QWidget window;
    QScrollArea* scroll = new QScrollArea;
    QComboBox* combo = new QComboBox;
    QSpinBox* spin = new QSpinBox;
    QSlider* slider = new QSlider(Qt::Horizontal);
    QComboBox* outside = new QComboBox;

    ScrollingForm() {
        auto* page = new QWidget;
        auto* rows = new QVBoxLayout(page);
        combo->addItems({"Local / NAS Folder", "External SSD / USB", "SFTP (SSH)"});
        outside->addItems({"Daily", "Weekly"});
        spin->setRange(1, 65535);
        spin->setValue(22);
        slider->setRange(0, 100);
        slider->setValue(50);
        rows->addWidget(combo);
        // Three gaps of 400 make the page at least 1200 high in a window of 300, so there is room
        // to scroll down from each control, the last one included.
        rows->addSpacing(400);
        rows->addWidget(spin);
        rows->addSpacing(400);
        rows->addWidget(slider);
        rows->addSpacing(400);
        scroll->setWidget(page);
        scroll->setWidgetResizable(true);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(outside);
        column->addWidget(scroll);
        window.resize(320, 300);
        window.show();
        // Lets the layout and the scroll range settle before a test reads them.
        QApplication::processEvents();
    }
    int scrolled() const { return scroll->verticalScrollBar()->value(); }
};

}  // namespace

// Scrolling a long form past a value control scrolls the form and leaves the value alone; the
// control takes the wheel once the user has given it the focus.
TEST(ApplicationLook, InsideAScrollAreaTheWheelScrollsThePageUnlessTheControlHasTheFocus) {
    AppliedLook look(VaelProductPalette::deepEmerald);
    ScrollingForm form;
    for (QWidget* control : std::initializer_list<QWidget*>{form.combo, form.spin, form.slider}) {
        SCOPED_TRACE(control->metaObject()->className());
        form.scroll->ensureWidgetVisible(control);
        QApplication::processEvents();
        // Read after the control has been brought into view, so that the difference comes from the
        // wheel alone.
        const int before = form.scrolled();
        wheelNotchOver(control);
        EXPECT_GT(form.scrolled(), before) << "the page scrolls";
        EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";
        // Qt gives combo and spin boxes a policy that also takes focus from the wheel; with
        // StrongFocus just Tab and clicks do.
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
    }
    EXPECT_EQ(form.combo->currentIndex(), 0);
    EXPECT_EQ(form.spin->value(), 22);
    EXPECT_EQ(form.slider->value(), 50);

    form.scroll->ensureWidgetVisible(form.spin);
    form.spin->setFocus();
    const int before = form.scrolled();
    wheelNotchOver(form.spin);
    // One notch lowers the value by one step, from 22 to 21, and the page must stay where it is.
    EXPECT_EQ(form.spin->value(), 21) << "a focused control takes the wheel";
    EXPECT_EQ(form.scrolled(), before);

    // Outside a scroll area nothing changes: there is no page to scroll instead.
    wheelNotchOver(form.outside);
    // One notch moves from "Daily" to "Weekly", though the box has no focus.
    EXPECT_EQ(form.outside->currentIndex(), 1);
}
