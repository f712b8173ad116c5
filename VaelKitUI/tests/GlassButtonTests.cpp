/*
 * Renders buttons and other glass parts into images and compares pixels with colours computed by
 * blending white over black. Button tests share one helper that fixes the font and the size, so
 * probe points land on known parts of the pill. Two button styles run through much of the same
 * checking, but they differ in how a press shows: the primary style eases over time, the glass
 * style changes at once. Tests that look into the easing install a manual clock before making the
 * button and step it by hand. A final test compares a whole composition with a stored picture.
 */
#include "GlassTestSupport.hpp"

#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Glass/VaelToastBanner.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace vael {
namespace {

using testing::colourNear;
using testing::over;
using testing::renderOver;

const QColor kBlack(0, 0, 0), kWhite(255, 255, 255);

// A default QSize is invalid and selects the button's own size hint. The font has to be set before
// the hint is read, because the hint is measured with it.
std::unique_ptr<VaelButton> makeButton(const QString& label, VaelButtonStyle style, QSize size = {}) {
    auto button = std::make_unique<VaelButton>(label, style);
    button->setFont(QFont("DejaVu Sans"));
    button->resize(size.isValid() ? size : button->sizeHint());
    return button;
}

TEST(ButtonStyles, SizeToOneLineOfTheirLabelPlusPadding) {
    struct Case {
        VaelButtonStyle style;
        qreal fontSize, horizontalPadding, verticalPadding;
        QFont::Weight weight;
    };
    // Font sizes here are in pixels. The check converts from points, so at 96 dots per inch a 9.75
    // point font gives 9.75 * 96 / 72 = 13.
    for (const Case& c : {Case{VaelPrimaryButtonStyle{}, 13, 14, 7, QFont::DemiBold},
                          Case{VaelGlassButtonStyle{false}, 12.5, 11, 6, QFont::Medium}}) {
        const auto button = makeButton("Back up now", c.style);
        const QFont font = button->labelFont();
        EXPECT_NEAR(font.pointSizeF() * button->logicalDpiY() / 72.0, c.fontSize, 1e-9);
        EXPECT_EQ(font.weight(), c.weight);
        EXPECT_EQ(font.family(), QFont("DejaVu Sans").family());
        const QFontMetricsF metrics(font);
        // Widget sizes are whole pixels while the metrics are fractional, hence the tolerance of
        // 1.
        EXPECT_NEAR(button->sizeHint().width(), metrics.horizontalAdvance("Back up now") + 2 * c.horizontalPadding, 1);
        EXPECT_NEAR(button->sizeHint().height(), metrics.height() + 2 * c.verticalPadding, 1);
        // A long label keeps one line's height.
        const auto longer = makeButton("A label far too long to fit on the narrow button it is given", c.style);
        EXPECT_EQ(longer->sizeHint().height(), button->sizeHint().height());
    }
}

TEST(ButtonStyles, CutALongLabelInsideItsPadding) {
    for (VaelButtonStyle style : {VaelButtonStyle(VaelPrimaryButtonStyle{}), VaelButtonStyle(VaelGlassButtonStyle{true})}) {
        // The style is a variant, and each alternative carries its own padding, so visit reads it
        // from whichever one is held.
        const qreal padding = std::visit([](const auto& s) { return s.horizontalPadding; }, style);
        const auto button = makeButton("A label far too long to fit on the narrow button it is given", style, QSize(120, 30));
        // The same button without text. A pixel that differs between the two pictures can only
        // come from the label.
        const auto rest = makeButton("", style, QSize(120, 30));
        const QImage withLabel = renderOver(*button), empty = renderOver(*rest);
        // The label never reaches into the side paddings or past the one line.
        int textColumns = 0;
        for (int x = 0; x < 120; ++x)
            for (int y = 0; y < 30; ++y) {
                if (withLabel.pixel(x, y) == empty.pixel(x, y)) continue;
                // One pixel of slack on each side allows for antialiased glyph edges. With a
                // padding of 14 the text may touch x from 13 to 106.
                EXPECT_GE(x, padding - 1);
                EXPECT_LT(x, 120 - padding + 1);
                ++textColumns;
                // One differing pixel is enough for a column, so textColumns counts columns and
                // not pixels.
                break;
            }
        // Guards against passing with nothing drawn. The room between the paddings is 120 - 28 =
        // 92 for the primary style, so a cut label should still fill more than 60 columns.
        EXPECT_GT(textColumns, 60);  // it drew the part that fits
    }
}

// A symbolic icon stands where a kit symbol would: the same room before the text, filled with the
// label's colour whatever its own colours are; a kit symbol set as well wins.
TEST(ButtonStyles, DrawAnIconsShapeInTheLabelColourWhereASymbolWouldBe) {
    // Strong red on a transparent ground: the shape lives in the alpha channel, and any of its own
    // colour that leaks through is easy to spot.
    QPixmap disc(32, 32);
    disc.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is used for an icon.
        QPainter painter(&disc);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::red);
        painter.drawEllipse(disc.rect());
    }
    struct Case {
        VaelButtonStyle style;
        VaelColor label;
    };
    for (const Case& c : {Case{VaelPrimaryButtonStyle{}, VaelColor{0, 0, 0, 0.9}},
                          Case{VaelGlassButtonStyle{false}, VaelGlassTokens::textPrimary}}) {
        const qreal padding = std::visit([](const auto& s) { return s.horizontalPadding; }, c.style);
        const auto plain = makeButton("Back up now", c.style);
        const auto bare = makeButton("", c.style, plain->sizeHint());
        auto withIcon = makeButton("Back up now", c.style);
        withIcon->setIcon(QIcon(disc));
        const QFont font = withIcon->labelFont();
        const qreal side = VaelButtonLabel::symbolSide(font);
        EXPECT_NEAR(withIcon->sizeHint().width(),
                    plain->sizeHint().width() + side + VaelButtonLabel::symbolSpacing(font), 1);
        // The smallest width keeps the icon and both paddings but no text, rounded up so that the
        // icon is not cut.
        EXPECT_EQ(withIcon->minimumSizeHint().width(), int(std::ceil(side + 2 * padding)));
        withIcon->resize(withIcon->sizeHint());
        // Same size as the button with the icon, so the fill can be read at the very pixel where
        // the icon is drawn.
        bare->resize(withIcon->size());

        // The disc's middle, at the leading end of the label, in the label's colour over the fill.
        const QImage image = renderOver(*withIcon), fill = renderOver(*bare);
        const QPoint middle(int(padding + side / 2), withIcon->height() / 2);
        const QColor label = vaelQColor(c.label);
        // The label colour is translucent, so its opaque version is blended over the fill with its
        // own alpha. For the primary style, black at 0.9 over a fill of about 245 leaves about 24.
        EXPECT_TRUE(colourNear(image, middle,
                               over(fill.pixelColor(middle), QColor(label.red(), label.green(), label.blue()), label.alphaF()),
                               4));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // Greys have equal red and green, while an untinted disc would show a difference
                // far above 40.
                const QColor pixel = image.pixelColor(x, y);
                ASSERT_LT(pixel.red() - pixel.green(), 40) << "the icon's own red at " << x << "," << y;
            }

        // The symbol is set first and the icon second, so an icon that arrives later must not
        // displace it. Both buttons keep the size of the plain label, which lets the pictures be
        // compared pixel for pixel.
        auto withBoth = makeButton("Back up now", c.style);
        withBoth->setSymbol(VaelSymbol::checkmark);
        auto symbolOnly = makeButton("Back up now", c.style, withBoth->size());
        symbolOnly->setSymbol(VaelSymbol::checkmark);
        withBoth->setIcon(QIcon(disc));
        EXPECT_EQ(renderOver(*withBoth), renderOver(*symbolOnly));
    }
}

TEST(PrimaryButton, EasesIntoAndOutOfItsPressedLookOverTwelveHundredthsOfASecond) {
    // Declared before the button, so it is in place when the press starts its easing and is
    // destroyed after the button.
    testing::ManualAnimationClock clock;
    const auto button = makeButton("Go", VaelPrimaryButtonStyle{}, QSize(200, 30));
    // One probe lies in the fill, left of the text. The other lies one pixel inside the left end,
    // where the fill is only present while the pill has its full width.
    const QPoint fillProbe(12, 15), edgeProbe(1, 15);
    QImage image = renderOver(*button);
    EXPECT_TRUE(colourNear(image, fillProbe, over(kBlack, kWhite, 0.96)));
    EXPECT_TRUE(colourNear(image, edgeProbe, over(kBlack, kWhite, 0.96), 6));

    QTest::mousePress(button.get(), Qt::LeftButton, {}, QPoint(100, 15));
    EXPECT_TRUE(button->isDown());
    clock.advanceBy(60);
    // Ease-out: past halfway at half the time.
    EXPECT_GT(button->pressAmount(), 0.6);
    EXPECT_LT(button->pressAmount(), 0.95);
    // 60 + 59 = 119, one step short of the end, so the press must still be under way; the next
    // step completes it exactly.
    clock.advanceBy(59);
    EXPECT_LT(button->pressAmount(), 1);
    clock.advanceBy(1);
    EXPECT_EQ(button->pressAmount(), 1);
    image = renderOver(*button);
    // 98 % about the centre pulls the 200-wide pill 2 in from each side; the fill dims to 0.82.
    EXPECT_TRUE(colourNear(image, fillProbe, over(kBlack, kWhite, 0.82)));
    EXPECT_TRUE(colourNear(image, edgeProbe, kBlack, 6));
    EXPECT_TRUE(colourNear(image, {198, 15}, kBlack, 6));

    // The spy has to exist before the release, since that is when the click is emitted.
    QSignalSpy clicks(button.get(), &QAbstractButton::clicked);
    QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(100, 15));
    EXPECT_EQ(clicks.count(), 1);
    clock.advanceBy(120);
    EXPECT_EQ(button->pressAmount(), 0);
    image = renderOver(*button);
    EXPECT_TRUE(colourNear(image, fillProbe, over(kBlack, kWhite, 0.96)));
    EXPECT_TRUE(colourNear(image, edgeProbe, over(kBlack, kWhite, 0.96), 6));
}

TEST(PrimaryButton, ReleasedMidPressEasesBackFromWhereItIs) {
    testing::ManualAnimationClock clock;
    const auto button = makeButton("Go", VaelPrimaryButtonStyle{});
    QTest::mousePress(button.get(), Qt::LeftButton, {}, button->rect().center());
    clock.advanceBy(30);
    const qreal reached = button->pressAmount();
    ASSERT_GT(reached, 0);
    ASSERT_LT(reached, 1);
    // Connected only now, so it records the way back and none of the rising values. Twelve steps
    // of 10 below cover the full 120 even if the return takes the whole duration.
    QSignalSpy changes(button.get(), &VaelButton::pressAmountChanged);
    QTest::mouseRelease(button.get(), Qt::LeftButton, {}, button->rect().center());
    for (int step = 0; step < 12; ++step) clock.advanceBy(10);
    // No jump to the full press and back: the way back falls steadily from where the press had got.
    qreal previous = reached;
    // The signal's first argument is the new amount. Starting from the value reached, a single
    // larger value, such as a jump to 1, fails the check.
    for (const QList<QVariant>& change : changes) {
        EXPECT_LE(change.at(0).toReal(), previous);
        previous = change.at(0).toReal();
    }
    EXPECT_EQ(button->pressAmount(), 0);
}

// Dragging out of a held button lifts its pressed look; dragging back presses it again.
TEST(PrimaryButton, FollowsThePointerLeavingAndReturningWhileHeld) {
    testing::ManualAnimationClock clock;
    const auto button = makeButton("Go", VaelPrimaryButtonStyle{}, QSize(100, 30));
    QTest::mousePress(button.get(), Qt::LeftButton, {}, QPoint(50, 15));
    clock.advanceBy(120);
    EXPECT_EQ(button->pressAmount(), 1);
    // Built by hand to report the left button as held during the move; QAbstractButton ignores
    // moves without it. x = 300 is well outside the 100 wide button.
    QMouseEvent outside(QEvent::MouseMove, QPointF(300, 15), button->mapToGlobal(QPointF(300, 15)), Qt::NoButton,
                        Qt::LeftButton, {});
    QCoreApplication::sendEvent(button.get(), &outside);
    EXPECT_FALSE(button->isDown());
    clock.advanceBy(120);
    EXPECT_EQ(button->pressAmount(), 0);
    QMouseEvent inside(QEvent::MouseMove, QPointF(50, 15), button->mapToGlobal(QPointF(50, 15)), Qt::NoButton,
                       Qt::LeftButton, {});
    QCoreApplication::sendEvent(button.get(), &inside);
    clock.advanceBy(120);
    EXPECT_EQ(button->pressAmount(), 1);
}

struct GlassCase {
    bool active;
    bool pressed;
};

TEST(GlassButton, FillAndBorderFollowTheActiveFlagAndPressFadesAtOnce) {
    for (const GlassCase& c : {GlassCase{false, false}, GlassCase{false, true}, GlassCase{true, false}, GlassCase{true, true}}) {
        SCOPED_TRACE(std::string(c.active ? "active" : "inactive") + (c.pressed ? ", pressed" : ""));
        const auto button = makeButton("Verify", VaelGlassButtonStyle{c.active}, QSize(160, 28));
        const double fillOpacity = c.active ? 0.16 : 0.10;
        const double borderOpacity = c.active ? 0.28 : 0.14;
        // Two blends in a row: the border lies over the fill, not over the bare ground. Inactive,
        // the fill is about 26 and the border about 58; active, they are about 41 and 101.
        const QColor fill = over(kBlack, kWhite, fillOpacity);
        const QColor border = over(fill, kWhite, borderOpacity);
        const QImage rest = renderOver(*button);
        EXPECT_TRUE(colourNear(rest, {10, 14}, fill));
        EXPECT_TRUE(colourNear(rest, {0, 14}, border));
        EXPECT_TRUE(colourNear(rest, {80, 0}, border));
        // The corner of the widget lies outside the rounded shape, so the ground shows through.
        EXPECT_TRUE(colourNear(rest, {0, 0}, kBlack));
        if (!c.pressed) continue;

        QTest::mousePress(button.get(), Qt::LeftButton, {}, QPoint(80, 14));
        EXPECT_EQ(button->pressAmount(), 1);  // no animation
        const QImage pressed = renderOver(*button);
        // The whole button, label included, at 78 % opacity over black.
        int worst = 0;
        for (int y = 0; y < pressed.height(); ++y)
            for (int x = 0; x < pressed.width(); ++x) {
                // Each pixel of the resting picture is faded towards black and compared with the
                // pressed one, which covers fill, border and text alike. A gap of 2 is allowed for
                // rounding.
                const QColor want = over(kBlack, rest.pixelColor(x, y), 0.78), got = pressed.pixelColor(x, y);
                worst = std::max({worst, std::abs(want.red() - got.red()), std::abs(want.blue() - got.blue())});
            }
        EXPECT_LE(worst, 2);
        // A press must not disturb the active flag stored in the style.
        EXPECT_EQ(std::get<VaelGlassButtonStyle>(button->buttonStyle()).isActive, c.active);
        QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(80, 14));
        EXPECT_EQ(button->pressAmount(), 0);
        EXPECT_EQ(renderOver(*button), rest);
    }
}

TEST(ButtonStyles, OnlyThePillTakesPresses) {
    for (VaelButtonStyle style : {VaelButtonStyle(VaelPrimaryButtonStyle{}), VaelButtonStyle(VaelGlassButtonStyle{false})}) {
        const auto button = makeButton("Go", style, QSize(100, 30));
        QSignalSpy clicks(button.get(), &QAbstractButton::clicked);
        // (QTest reads the point (0, 0) as "the centre", so the top-left probe is (1, 1).)
        for (QPoint corner : {QPoint(1, 1), QPoint(99, 0), QPoint(0, 29), QPoint(98, 28)}) {
            QTest::mouseClick(button.get(), Qt::LeftButton, {}, corner);
            EXPECT_EQ(clicks.count(), 0) << corner.x() << "," << corner.y();
        }
        for (QPoint inside : {QPoint(50, 15), QPoint(1, 15), QPoint(50, 0)}) QTest::mouseClick(button.get(), Qt::LeftButton, {}, inside);
        EXPECT_EQ(clicks.count(), 3);
    }
}

TEST(ButtonStyles, SwitchingStyleMidPressLandsOnTheNewStylesPressedLook) {
    const auto button = makeButton("Go", VaelPrimaryButtonStyle{});
    QTest::mousePress(button.get(), Qt::LeftButton, {}, button->rect().center());
    // The primary press has barely begun when the style changes. The glass style has no easing, so
    // the amount must go straight to 1 and not continue the old animation.
    button->setButtonStyle(VaelGlassButtonStyle{true});
    EXPECT_EQ(button->pressAmount(), 1);
    QTest::mouseRelease(button.get(), Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(button->pressAmount(), 0);
}

// Code that holds a button down (setDown) reaches it only as a repaint; the pressed look follows.
TEST(ButtonStyles, PressedLookFollowsADownStateSetFromCode) {
    const auto button = makeButton("Go", VaelGlassButtonStyle{false}, QSize(80, 28));
    const QImage rest = renderOver(*button);
    button->setDown(true);
    // Rendering comes before pressAmount is read, because the repaint is what passes the down
    // state on.
    const QImage held = renderOver(*button);
    EXPECT_EQ(button->pressAmount(), 1);
    EXPECT_TRUE(colourNear(held, {10, 14}, over(kBlack, rest.pixelColor(10, 14), 0.78), 1));
    button->setDown(false);
    EXPECT_EQ(renderOver(*button), rest);
}

// One small picture of the glass set over a palette's ground, to catch what probes do not look at
// (the label's place, the corner shapes, the symbols).
TEST(GlassGolden, ComponentsOverTheGround) {
    VaelGroundBackground ground(VaelProductPalette::deepEmerald);
    // Set before the children are made and measured, since they inherit this font and their size
    // hints depend on it.
    ground.setFont(QFont("DejaVu Sans"));
    ground.resize(300, 120);
    auto* primary = new VaelButton("Back Up", VaelPrimaryButtonStyle{}, &ground);
    auto* glass = new VaelButton("Verify", VaelGlassButtonStyle{false}, &ground);
    auto* active = new VaelButton("Active", VaelGlassButtonStyle{true}, &ground);
    primary->setGeometry(QRect(QPoint(12, 12), primary->sizeHint()));
    // QRect::right() is the last column inside the rectangle, so adding 9 leaves a gap of 8. A
    // button at 12 that is 90 wide has right() at 101, and the next one starts at 110.
    glass->setGeometry(QRect(QPoint(primary->geometry().right() + 9, 12), glass->sizeHint()));
    active->setGeometry(QRect(QPoint(glass->geometry().right() + 9, 12), active->sizeHint()));
    auto* toast = new VaelToastBanner("Vault verified", false, &ground);
    toast->resize(toast->sizeHint());
    toast->move(12, 60);
    auto* card = new VaelGlassCard(8, 10, nullptr, &ground);
    card->setGeometry(200, 60, 80, 44);
    // grab() draws the ground with its children without a window being shown. Moving or resizing
    // any part above changes the picture, and the stored one has to change with it.
    EXPECT_TRUE(testing::matchesGolden(ground.grab().toImage(), "glass-components.png"));
}

}  // namespace
}  // namespace vael
