/*
 * Checks how the glass widgets paint, size themselves and pass on input. Most tests size a widget,
 * draw it off-screen with renderOver and probe single pixels with colourNear, against colours
 * blended by over from the same tokens and opacities the design uses. The corner shapes are tested
 * as bare paths, by asking which points they contain. The click test needs a real exposed window,
 * because Qt itself has to choose the widget under the pointer. A widget must have its size before
 * it is rendered, since the image takes that size.
 */
#include "GlassTestSupport.hpp"

#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Glass/VaelToastBanner.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace vael {
namespace {

using testing::colourNear;
using testing::over;
using testing::renderOver;

// Replaces the colour's own alpha with 1, because over expects an opaque bottom colour.
QColor opaque(VaelColor c) { return vaelQColor({c.red, c.green, c.blue, 1}); }
// Linear blend between two gradient stops: t = 0 gives a, t = 1 gives b, rounded to 8 bits per
// channel.
QColor mix(QColor a, QColor b, double t) { return over(a, b, t); }

TEST(ContinuousCorners, CornersBendEarlierAndTighterThanACircle) {
    const QRectF box(0, 0, 500, 400);
    const QPainterPath path = vaelContinuousRoundedRect(box, 100);
    // The different corner curve must not shrink the shape: it still reaches all four sides of the
    // box.
    EXPECT_EQ(path.boundingRect(), box);
    EXPECT_TRUE(path.contains(box.center()));
    // On the diagonal a circular corner of radius 100 passes 29.3 from the corner, the continuous
    // one about 30.5: a point between lies inside the first only, at all four corners.
    QPainterPath circular;
    circular.addRoundedRect(box, 100, 100);
    for (QPointF probe : {QPointF(30, 30), QPointF(470, 30), QPointF(470, 370), QPointF(30, 370)}) {
        EXPECT_TRUE(circular.contains(probe)) << probe.x() << "," << probe.y();
        EXPECT_FALSE(path.contains(probe)) << probe.x() << "," << probe.y();
    }
    // The straight edge runs between 1.53 radii from each corner.
    EXPECT_TRUE(path.contains(QPointF(160, 0.2)));
    // With radius 100 the curves end 153 from a corner, so the bottom edge is straight from x =
    // 153 to 347 and the left one from y = 153 to 247. The probes at 340 and 160 lie 7 inside
    // those ends, 0.2 from the edge.
    EXPECT_TRUE(path.contains(QPointF(340, 399.8)));
    EXPECT_TRUE(path.contains(QPointF(0.2, 160)));
}

TEST(ContinuousCorners, SmallShapesFallBackToCircularCornersAndCapsules) {
    const QRectF pill(0, 0, 120, 30);
    const QPainterPath capsule = vaelContinuousCapsule(pill);
    EXPECT_EQ(capsule.boundingRect(), pill);
    EXPECT_TRUE(capsule.contains(QPointF(15, 15)));
    EXPECT_TRUE(capsule.contains(QPointF(60, 0.5)));
    // The end cap has radius 15 around (15, 15). This point is 12 away on both axes, about 17 in a
    // straight line, so it falls outside.
    EXPECT_FALSE(capsule.contains(QPointF(3, 3)));
    // Square corners for radius 0; the empty rectangle draws nothing.
    EXPECT_TRUE(vaelContinuousRoundedRect(pill, 0).contains(QPointF(0.2, 0.2)));
    EXPECT_TRUE(vaelContinuousRoundedRect(QRectF(5, 5, 0, 10), 4).isEmpty());
    // An inset capsule is still a capsule of the smaller box.
    EXPECT_EQ(vaelContinuousRoundedRectInset(pill, kVaelCapsuleRadius, 0.5).boundingRect(), pill.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Carries the palette as the test parameter, so the gradient is checked with the stops of each
// one.
class GroundBackground : public ::testing::TestWithParam<VaelProductPalette> {};

TEST_P(GroundBackground, GlowsAtTheTopLeadingCornerAndNowhereBeyondItsRadius) {
    const VaelProductPalette palette = GetParam();
    const VaelGroundStops stops = groundStops(palette);
    VaelGroundBackground ground(palette);
    // On a 600 square a pixel's place along the diagonal is (x + y) / 1200, which the fractions
    // below rely on; the middle stop sits at 0.5.
    ground.resize(600, 600);
    QImage image = renderOver(ground);
    const QColor white(255, 255, 255);
    EXPECT_TRUE(colourNear(image, {0, 0}, over(opaque(stops.topLeft), white, 0.09)));
    EXPECT_TRUE(colourNear(image, {599, 599}, opaque(stops.bottomRight)));
    // 530 along the top edge: past the glow, so only the ground, 0.4417 of the way down the
    // diagonal (0.883 from the first stop to the middle one).
    EXPECT_TRUE(colourNear(image, {530, 0}, mix(opaque(stops.topLeft), opaque(stops.middle), 0.883)));
    // 300 along the same edge (halfway from the first stop to the middle one) the glow still
    // brightens the ground.
    const QColor plain = mix(opaque(stops.topLeft), opaque(stops.middle), 0.5);
    // Only the direction is checked here, as the expected value leaves the glow out.
    EXPECT_GT(image.pixelColor(300, 0).lightness(), plain.lightness());

    // Right to left the leading corner is the top-right one.
    ground.setLayoutDirection(Qt::RightToLeft);
    image = renderOver(ground);
    EXPECT_TRUE(colourNear(image, {599, 0}, over(opaque(stops.topLeft), white, 0.09)));
    // The gradient is mirrored along with the glow: the top-left pixel is now 599 from the first
    // stop's corner, so it shows the middle stop, and it is too far away for the glow to reach.
    EXPECT_TRUE(colourNear(image, {0, 0}, opaque(stops.middle)));
    EXPECT_TRUE(colourNear(image, {0, 599}, opaque(stops.bottomRight)));
}

// The palette's raw value becomes the test's name suffix; GoogleTest needs these to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryPalette, GroundBackground, ::testing::ValuesIn(allProductPalettes()),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

// Stands in for whatever lies under the ground and counts the presses that reach it.
class PressRecorder : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

TEST(GroundBackgroundInput, ClicksReachTheControlsAboveAndTheWidgetsBelow) {
    PressRecorder window;
    window.resize(200, 200);
    auto* ground = new VaelGroundBackground(VaelProductPalette::deepCobalt, &window);
    ground->setGeometry(window.rect());
    auto* onGround = new QPushButton("inside", ground);
    onGround->setGeometry(10, 10, 80, 30);
    // Created after the ground, so it is stacked above it although the ground covers the whole
    // window.
    auto* sibling = new QPushButton("above", &window);
    sibling->setGeometry(10, 100, 80, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QSignalSpy insideClicks(onGround, &QPushButton::clicked);
    QSignalSpy aboveClicks(sibling, &QPushButton::clicked);
    // The click goes to the native window rather than to a button, so Qt's own hit testing picks
    // the receiver. Sent straight to the button, it would pass even with the ground in the way.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(30, 110));
    EXPECT_EQ(insideClicks.count(), 1);
    EXPECT_EQ(aboveClicks.count(), 1);
    EXPECT_EQ(window.presses, 0);
    // A press on bare ground falls through to the window under it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(150, 170));
    EXPECT_EQ(window.presses, 1);
}

// A fixed size hint makes the card's expected sizes exact, independent of fonts and style.
class FixedContent : public QWidget {
public:
    QSize sizeHint() const override { return {100, 40}; }
};

TEST(GlassCard, HugsItsPaddedContent) {
    VaelGlassCard hugging(0, 12, new FixedContent);
    EXPECT_EQ(hugging.sizeHint(), QSize(100, 40));
    VaelGlassCard padded(12, 12, new FixedContent);
    // Padding counts on both sides: 100 + 2 * 12 = 124 and 40 + 2 * 12 = 64.
    EXPECT_EQ(padded.sizeHint(), QSize(124, 64));
    padded.resize(padded.sizeHint());
    // The card is never shown, so rendering is what settles its content's geometry; the image is
    // not needed.
    renderOver(padded);
    EXPECT_EQ(padded.content()->geometry(), QRect(12, 12, 100, 40));
}

// cornerFilled says whether the card's extreme corner pixel carries the border or is cut away by
// the radius.
struct CardProbe {
    const char* name;
    qreal cornerRadius;
    bool cornerFilled;
};

TEST(GlassCard, BorderLiesOnItsOutermostPixelsAndCornersFollowTheRadius) {
    const QColor black(0, 0, 0), white(255, 255, 255);
    // The fill comes to grey 15 and the border, laid over the fill, to 49. Both gaps are far wider
    // than colourNear's tolerance of 3, so the three colours cannot be confused.
    const QColor fill = over(black, white, 0.06);
    const QColor border = over(fill, white, 0.14);
    for (const CardProbe& c : {CardProbe{"rounded", 16, false}, CardProbe{"square", 0, true}}) {
        SCOPED_TRACE(c.name);
        QWidget host;
        host.resize(160, 100);
        // The host leaves 10 pixels around the card, so the pixels just outside it can be probed.
        // The card covers x 10 to 149 and y 10 to 89.
        auto* card = new VaelGlassCard(0, c.cornerRadius, new FixedContent, &host);
        card->setGeometry(10, 10, 140, 80);
        const QImage image = renderOver(host);
        // Along each edge's middle: nothing outside, the full border on the edge, the fill inside.
        for (auto [outside, edge, inside] : {std::tuple{QPoint(80, 9), QPoint(80, 10), QPoint(80, 11)},
                                             std::tuple{QPoint(80, 90), QPoint(80, 89), QPoint(80, 88)},
                                             std::tuple{QPoint(9, 50), QPoint(10, 50), QPoint(11, 50)},
                                             std::tuple{QPoint(150, 50), QPoint(149, 50), QPoint(148, 50)}}) {
            EXPECT_TRUE(colourNear(image, outside, black));
            EXPECT_TRUE(colourNear(image, edge, border));
            EXPECT_TRUE(colourNear(image, inside, fill));
        }
        EXPECT_TRUE(colourNear(image, {10, 10}, c.cornerFilled ? border : black));
        EXPECT_TRUE(colourNear(image, {149, 89}, c.cornerFilled ? border : black));
    }
}

TEST(GlassInputField, DrawsTheGlassSurfaceWhateverTheFieldsState) {
    QLineEdit field("typed text");
    field.setFont(QFont("DejaVu Sans"));
    // The field is styled in place and the same pointer comes back.
    EXPECT_EQ(vaelGlassInputField(&field, 8, 10, 6), &field);
    field.resize(220, 32);
    EXPECT_FALSE(field.hasFrame());
    EXPECT_EQ(field.textMargins(), QMargins(10, 6, 10, 6));
    // Points are converted to pixels at the field's own resolution: at 96 dpi, 12.5 pixels are
    // 9.375 points.
    EXPECT_NEAR(field.font().pointSizeF() * field.logicalDpiY() / 72.0, 12.5, 1e-9);
    EXPECT_EQ(field.palette().color(QPalette::Text), vaelQColor(VaelGlassTokens::textPrimary));

    const QColor black(0, 0, 0), white(255, 255, 255);
    const QColor fill = over(black, white, 0.10);
    const QImage enabled = renderOver(field);
    EXPECT_TRUE(colourNear(enabled, {0, 0}, black));  // rounded corner
    EXPECT_TRUE(colourNear(enabled, {0, 16}, over(fill, white, 0.14)));
    EXPECT_TRUE(colourNear(enabled, {4, 16}, fill));
    EXPECT_TRUE(colourNear(enabled, {219, 16}, over(fill, white, 0.14)));
    // The text is drawn, in near-white, over the glass.
    int brightest = 0;
    // Scans the middle row from the left text margin. The fill is about 26 and the border about
    // 58, so a value above 200 can come from the text alone.
    for (int x = 10; x < 120; ++x) brightest = std::max(brightest, enabled.pixelColor(x, 16).lightness());
    EXPECT_GT(brightest, 200);

    // Disabling must not change a single pixel, so the images are compared exactly, without a
    // tolerance.
    field.setEnabled(false);
    EXPECT_EQ(renderOver(field), enabled);
}

struct ToastCase {
    bool isError;
    QPointF solidPoint;  // within the symbol's square, in fractions of its side
    VaelColor colour;
};

TEST(ToastBanner, ShowsTheStatusSymbolInItsColourAndTheMessageInWhite) {
    // Over mid grey both the dark fill and the cut-away corner show; over black they would look
    // alike.
    const QColor grey(128, 128, 128);
    for (const ToastCase& c : {ToastCase{true, {0.25, 0.8}, VaelGlassTokens::warning},
                               ToastCase{false, {0.5, 0.1}, VaelGlassTokens::success}}) {
        SCOPED_TRACE(c.isError ? "error" : "success");
        VaelToastBanner toast("Backup finished", c.isError);
        toast.setFont(QFont("DejaVu Sans"));
        toast.resize(toast.sizeHint());
        const QImage image = renderOver(toast, grey);

        const QRectF symbol = toast.symbolRect();
        // Turns the fraction of the symbol's square into an image pixel, so the probe follows the
        // symbol's size and place.
        const QPoint solid = (symbol.topLeft() + QPointF(c.solidPoint.x() * symbol.width(), c.solidPoint.y() * symbol.height())).toPoint();
        EXPECT_TRUE(colourNear(image, solid, vaelQColor(c.colour)));

        // Message pixels are greys from the dark fill up to pure white, never tinted.
        const QRect message = toast.messageRect().toAlignedRect().intersected(image.rect());
        int brightest = 0, tint = 0;
        for (int y = message.top(); y <= message.bottom(); ++y)
            for (int x = message.left(); x <= message.right(); ++x) {
                const QColor p = image.pixelColor(x, y);
                brightest = std::max(brightest, p.red());
                // A pure grey has equal channels, so the largest gap between neighbouring channels
                // measures any tint.
                tint = std::max({tint, std::abs(p.red() - p.green()), std::abs(p.green() - p.blue())});
            }
        EXPECT_GE(brightest, 250);
        EXPECT_LE(tint, 2);

        // Inside the capsule, the black fill (the shadow beneath darkens it a little more); its
        // top-left corner is cut away.
        const QColor fill = over(grey, QColor(0, 0, 0), 0.84);
        // Probes the empty padding 4 pixels left of the symbol, at mid height. The fill works out
        // to grey 20, and the wider tolerance of 7 leaves room for the shadow.
        EXPECT_TRUE(colourNear(image, QPoint(int(symbol.left()) - 4, image.height() / 2), fill, 7));
        EXPECT_GT(image.pixelColor(0, 0).lightness(), fill.lightness() + 30);
    }
}

TEST(ToastBanner, SizesToItsMessageWithItsPadding) {
    VaelToastBanner shortToast("Saved", false), longToast("Saved to the vault on the backup drive", false);
    EXPECT_EQ(shortToast.sizeHint().height(), longToast.sizeHint().height());
    EXPECT_GT(longToast.sizeHint().width(), shortToast.sizeHint().width());
    shortToast.resize(shortToast.sizeHint());
    EXPECT_DOUBLE_EQ(shortToast.symbolRect().left(), 16);
    EXPECT_DOUBLE_EQ(shortToast.messageRect().left(), 16 + shortToast.symbolRect().width() + 8);
    // The width is in whole pixels while the rectangles are fractional, hence the tolerance of 1.
    EXPECT_NEAR(shortToast.messageRect().right(), shortToast.width() - 16, 1);

    // Right to left, the symbol leads from the right edge and the message follows to its left.
    const QRectF symbol = shortToast.symbolRect(), message = shortToast.messageRect();
    shortToast.setLayoutDirection(Qt::RightToLeft);
    EXPECT_DOUBLE_EQ(shortToast.symbolRect().right(), shortToast.width() - 16);
    EXPECT_DOUBLE_EQ(shortToast.symbolRect().width(), symbol.width());
    EXPECT_DOUBLE_EQ(shortToast.messageRect().right(), shortToast.symbolRect().left() - 8);
    EXPECT_DOUBLE_EQ(shortToast.messageRect().width(), message.width());
    const QImage image = renderOver(shortToast);
    // Same solid spot as in the success case above, checking that the painting moved with the
    // reported rectangle.
    const QPoint solid = (shortToast.symbolRect().topLeft() + QPointF(0.5, 0.1) * shortToast.symbolRect().width()).toPoint();
    EXPECT_TRUE(colourNear(image, solid, vaelQColor(VaelGlassTokens::success)));
}

}  // namespace
}  // namespace vael
