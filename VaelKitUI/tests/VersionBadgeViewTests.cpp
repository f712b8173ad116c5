/*
 * Checks a version badge in two ways: by the text, font and size it reports, and by the pixels it
 * paints. For the pixels, the widget is drawn without being shown into an image with an opaque
 * ground, and the expected colours are computed by stacking translucent white in the same order:
 * fill over ground, then border or text over the fill. Comparisons leave a few steps per channel
 * for rounding and antialiasing.
 */
#include "VaelKitUI/Versioning/VaelVersionBadgeView.hpp"

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>

#include <cmath>

using namespace vael;

namespace {

const QColor kGround(20, 24, 40);

// The badge painted over an opaque dark ground, as it sits on the glass views.
QImage paintOnGround(VaelVersionBadgeView& view) {
    view.resize(view.sizeHint());
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(kGround);
    // DrawChildren alone leaves out DrawWindowBackground, which render() includes by default, so
    // no window background hides the ground that has to show through the translucent fill.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// `over` at `opacity` composited on the ground, per channel.
int blended(int over, int ground, double opacity) {
    return static_cast<int>(std::lround(over * opacity + ground * (1 - opacity)));
}

void expectNear(const QColor& actual, const QColor& expected, int tolerance, const char* where) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << where;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << where;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << where;
}

}  // namespace

TEST(VersionBadgeView, ShowsTheVersionWithOrWithoutTheBuild) {
    VaelVersionBadgeView withBuild({{"1.4.2", "142"}, true});
    VaelVersionBadgeView withoutBuild({{"1.4.2", "142"}, false});
    EXPECT_EQ(withBuild.text(), QStringLiteral("v1.4.2 (142)"));
    EXPECT_EQ(withoutBuild.text(), QStringLiteral("v1.4.2"));

    const QFont font = VaelVersionBadgeView::badgeFont();
    // QFontInfo describes the font that was matched, not the one requested, so this fails where
    // the family is not available.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_TRUE(QFontInfo(font).fixedPitch());
    const QFontMetricsF metrics(font);
    EXPECT_EQ(withBuild.sizeHint().width(),
              static_cast<int>(std::ceil(metrics.horizontalAdvance("v1.4.2 (142)") + 14)));
    EXPECT_EQ(withBuild.sizeHint().height(), static_cast<int>(std::ceil(metrics.height() + 5)));
    EXPECT_GT(withBuild.sizeHint().width(), withoutBuild.sizeHint().width());
}

TEST(VersionBadgeView, PaintsACapsuleWithItsBorderInsideTheEdge) {
    VaelVersionBadgeView view({{"1.4.2", "142"}, true});
    const QImage image = paintOnGround(view);
    const int w = image.width(), h = image.height();
    const QColor fill(blended(255, kGround.red(), 0.10), blended(255, kGround.green(), 0.10),
                      blended(255, kGround.blue(), 0.10));
    // The border (white 0.14) lies over the fill (white 0.10).
    const double borderOverFill = 0.14;
    // In the green channel the fill is 255 * 0.10 + 24 * 0.90 = 47.1, so 47, and the border 255 *
    // 0.14 + 47 * 0.86 = 76.12, so 76.
    const QColor border(blended(255, fill.red(), borderOverFill), blended(255, fill.green(), borderOverFill),
                        blended(255, fill.blue(), borderOverFill));

    expectNear(image.pixelColor(0, 0), kGround, 1, "corner outside the capsule");
    expectNear(image.pixelColor(w - 1, h - 1), kGround, 1, "opposite corner");
    expectNear(image.pixelColor(w / 2, 0), border, 3, "top edge");
    expectNear(image.pixelColor(w / 2, h - 1), border, 3, "bottom edge");
    // The rounded ends are h / 2 wide, so this column is just past the curve and row 1 just below
    // the border. The next point is its mirror image: w - 1 - (h / 2 + 1).
    expectNear(image.pixelColor(h / 2 + 1, 1), fill, 3, "just inside the top border, left of the text");
    expectNear(image.pixelColor(w - h / 2 - 2, h - 2), fill, 3, "just inside the bottom border");

    // The text is the brightest thing in the badge: white at 0.72 somewhere in the middle band.
    int brightest = 0;
    for (int x = 7; x < w - 7; ++x)
        for (int y = 2; y < h - 2; ++y) brightest = std::max(brightest, image.pixelColor(x, y).red());
    // About 196 in red. One pixel that a glyph covers almost fully is enough to reach it.
    EXPECT_NEAR(brightest, blended(255, fill.red(), 0.72), 12);
}
