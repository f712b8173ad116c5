/*
 * Checks the colours that emblems are drawn with and the helpers that put them on a painter. A
 * tone turns a role such as primary or soft into a paint, which is either a colour with its own
 * alpha or a cutout that erases what lies beneath, and fill and stroke apply that paint to a path.
 * The white glass tone cuts details out, while the flat tone paints them. Tests that look at the
 * result draw on a small transparent image, end the painter and then read single pixels.
 */
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"
#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vael {
namespace {

// The two colours differ clearly, so a role that took the accent instead of the primary would be
// noticed.
const VaelEmblemTone& flat() {
    static const VaelEmblemTone tone = VaelEmblemTone::flatLight(QColor(30, 90, 200), QColor(250, 180, 20));
    return tone;
}

// QColor::rgb() leaves the alpha out, so alpha is checked separately. QColor keeps it in 16 bits,
// in steps of about 0.000015, which the tolerance of 0.0001 allows for.
void expectColor(const VaelFlatPaint& paint, const QColor& rgbOf, double alpha, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(paint.isCutout());
    EXPECT_EQ(paint.colorValue.rgb(), rgbOf.rgb());
    EXPECT_NEAR(paint.colorValue.alphaF(), alpha, 1e-4);
}

// The cutout strength is a plain number that never passes through a QColor, so it can be compared
// far more tightly than a colour's alpha.
void expectCutout(const VaelFlatPaint& paint, double alpha, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(paint.isCutout());
    EXPECT_NEAR(paint.cutoutAlpha, alpha, 1e-9);
}

TEST(EmblemTone, WhiteGlassIsWhiteWithAlphaSetNotMultiplied) {
    const VaelEmblemTone& glass = VaelEmblemTone::whiteGlass();
    EXPECT_TRUE(glass.isWhiteGlass());
    // Both calls must return the same object, so callers may keep the reference.
    EXPECT_EQ(&glass, &VaelEmblemTone::whiteGlass());
    const QColor white(255, 255, 255);
    expectColor(glass.primary(), white, 0.98, "primary");
    expectColor(glass.accent(), white, 0.72, "accent");
    expectColor(glass.mid(), white, 0.46, "mid");
    expectColor(glass.soft(), white, 0.16, "soft");
    expectColor(glass.stroke(), white, 0.42, "stroke");
    // The argument replaces the tone's alpha. Multiplying would give 0.98 * 0.3 = 0.294 instead of
    // 0.3.
    expectColor(glass.primaryAlpha(0.3), white, 0.3, "primaryAlpha");
    expectColor(glass.accentAlpha(0.9), white, 0.9, "accentAlpha");
    // This strength is used as it stands, without the boost that cutout() adds, which would make
    // it 0.989.
    expectCutout(glass.onPrimaryAccent(), 0.86, "onPrimaryAccent");
}

TEST(EmblemTone, FlatTonePaintsDetailsInsteadOfErasingThem) {
    const VaelEmblemTone& tone = flat();
    EXPECT_FALSE(tone.isWhiteGlass());
    expectColor(tone.primary(), tone.primaryColor(), 1.0, "primary");
    expectColor(tone.mid(), tone.primaryColor(), 0.46, "mid");
    expectColor(tone.soft(), tone.primaryColor(), 0.11, "soft");
    expectColor(tone.stroke(), tone.primaryColor(), 0.28, "stroke");
    expectColor(tone.accentAlpha(0.5), tone.accentColor(), 0.5, "accentAlpha");
    // The same role that erases in white glass is an opaque accent colour here.
    expectColor(tone.onPrimaryAccent(), tone.accentColor(), 1.0, "onPrimaryAccent");
}

TEST(EmblemTone, CutoutIsBoostedAndClampedOnlyInWhiteGlass) {
    struct Case {
        double requested;
        double glassCutout;
    };
    // In white glass the request is multiplied by 1.15 and held between 0.55 and 1. So 0.5 gives
    // 0.575, 0.3 gives 0.345 and is raised to 0.55, and 0.9 gives 1.035 and is lowered to 1.
    for (const Case& c : {Case{0.0, 0.55}, Case{0.3, 0.55}, Case{0.5, 0.575}, Case{0.55, 0.6325},
                          Case{0.86, 0.989}, Case{0.9, 1.0}, Case{1.0, 1.0}}) {
        const std::string what = "cutout(" + std::to_string(c.requested) + ")";
        expectCutout(VaelEmblemTone::whiteGlass().cutout(c.requested), c.glassCutout, what + " glass");
        // The flat tone paints one fixed light colour and keeps the requested alpha, even 0,
        // without boost or floor.
        expectColor(flat().cutout(c.requested), QColor(0xEE, 0xF1, 0xF7), c.requested, what + " flat");
    }
}

// A paint applied to a shape must not leak its colour, composition mode or pen into later shapes.
TEST(EmblemTone, FillAndStrokeLeaveThePainterAsTheyFoundIt) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Pen, brush, mode and transform are all set to unusual values, so a helper that merely reset
    // the painter to its defaults would fail.
    const QPen pen(QColor(1, 2, 3), 7, Qt::DashLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(QColor(4, 5, 6));
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const QTransform transform = QTransform::fromTranslate(3, 4);
    painter.setTransform(transform);

    const QPainterPath shape = VaelFlatDraw::ellipse(5, 5, 20, 20);
    const std::function<void()> uses[] = {
        [&] { VaelFlatDraw::fill(painter, shape, VaelFlatPaint::color(Qt::red)); },
        [&] { VaelFlatDraw::fill(painter, shape, VaelFlatPaint::cutout(0.5)); },
        [&] { VaelFlatDraw::stroke(painter, shape, VaelFlatPaint::color(Qt::red), 3.4); },
        [&] { VaelFlatDraw::stroke(painter, shape, VaelFlatPaint::cutout(1.0), 3.4); },
    };
    // The four uses share one painter that is not reset between them, and the state is compared
    // after each, so the trace shows which one changed it.
    for (const auto& use : uses) {
        use();
        EXPECT_EQ(painter.pen(), pen);
        EXPECT_EQ(painter.brush().color(), QColor(4, 5, 6));
        EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Plus);
        EXPECT_EQ(painter.transform(), transform);
    }
}

TEST(EmblemTone, CutoutErasesInProportionToItsAlphaAndNeverPaints) {
    QImage image(30, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    VaelFlatDraw::fill(painter, VaelFlatDraw::rect(0, 0, 20, 10), VaelFlatPaint::color(QColor(255, 255, 255)));
    VaelFlatDraw::fill(painter, VaelFlatDraw::rect(0, 0, 10, 10), VaelFlatPaint::cutout(1.0));
    VaelFlatDraw::fill(painter, VaelFlatDraw::rect(10, 0, 10, 10), VaelFlatPaint::cutout(0.5));
    VaelFlatDraw::fill(painter, VaelFlatDraw::rect(20, 0, 10, 10), VaelFlatPaint::cutout(1.0));  // over nothing
    painter.end();
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
    // A cutout of 0.5 leaves half of the opaque white: 255 * 0.5 = 127.5, with room for rounding.
    EXPECT_NEAR(image.pixelColor(15, 5).alpha(), 128, 2);
    EXPECT_EQ(image.pixelColor(25, 5).alpha(), 0);
}

TEST(EmblemTone, OverlappingSubpathsFillWithNonZeroWinding) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QPainterPath twice = VaelFlatDraw::path();
    twice.addRect(5, 5, 30, 30);
    twice.addRect(10, 10, 20, 20);  // same direction: winding 2 inside, still filled
    // Under this rule the doubly covered centre would be a hole, so the opaque pixel below proves
    // that fill() applies its own winding rule to the path.
    twice.setFillRule(Qt::OddEvenFill);
    VaelFlatDraw::fill(painter, twice, VaelFlatPaint::color(Qt::white));
    painter.end();
    EXPECT_EQ(image.pixelColor(20, 20).alpha(), 255);
}

// Box angles run clockwise on screen: an arc from -90 to 0 degrees is the upper-right quarter.
TEST(EmblemTone, ArcsRunThroughIncreasingAnglesClockwiseOnScreen) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double quarter = 1.5707963267948966;
    // arc() takes radians, while onCircle() below takes degrees.
    VaelFlatDraw::stroke(painter, VaelFlatDraw::arc({50, 50}, 30, -quarter, 0), VaelFlatPaint::color(Qt::white), 4);
    // Wrapping the end angle below the start still means increasing angles: three quarters.
    VaelFlatDraw::stroke(painter, VaelFlatDraw::arc({50, 50}, 10, quarter, 0), VaelFlatPaint::color(Qt::white), 4);
    painter.end();
    // With y growing downwards, -45 degrees lies up and to the right: 30 * cos 45 is 21.2, so the
    // point is near (71, 29).
    const QPointF upperRight = VaelFlatDraw::onCircle({50, 50}, 30, -45);
    EXPECT_EQ(image.pixelColor(upperRight.toPoint()).alpha(), 255);
    for (double degrees : {45.0, 135.0, -135.0})
        EXPECT_EQ(image.pixelColor(VaelFlatDraw::onCircle({50, 50}, 30, degrees).toPoint()).alpha(), 0) << degrees;
    // The inner arc runs from 90 to 360 degrees, so its gap is the quarter from 0 to 90, and 45
    // lies in the middle of it.
    EXPECT_EQ(image.pixelColor(VaelFlatDraw::onCircle({50, 50}, 10, 45).toPoint()).alpha(), 0);
    for (double degrees : {135.0, -135.0, -45.0})
        EXPECT_GT(image.pixelColor(VaelFlatDraw::onCircle({50, 50}, 10, degrees).toPoint()).alpha(), 200) << degrees;
}

// A part rotated by +90 degrees about its pivot turns from +x to +y (down on screen), the same
// sense as angles on a circle.
TEST(EmblemTone, RotatedPartsTurnLikeCircleAnglesAndRestoreTheTransform) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QTransform before = QTransform::fromTranslate(1, 1);
    painter.setTransform(before);
    {
        // The pivot (49, 49) is given in the painter's current coordinates. The translation by (1,
        // 1) moves it to (50, 50), the centre used by the checks below.
        VaelFlatDraw::RotatedPart part(painter, {49, 49}, 90);
        VaelFlatDraw::fill(painter, VaelFlatDraw::rect(0, -3, 30, 6), VaelFlatPaint::color(Qt::white));
    }
    // The part puts the transform back when its block ends, so this check has to stand outside the
    // block.
    EXPECT_EQ(painter.transform(), before);
    painter.end();
    // The bar runs 30 units along +x from the pivot. After the turn it points down, so the point
    // at distance 25 is (50, 75).
    const QPoint tip = (VaelFlatDraw::onCircle({50, 50}, 25, 90)).toPoint();
    EXPECT_EQ(image.pixelColor(tip).alpha(), 255);
    EXPECT_EQ(image.pixelColor(VaelFlatDraw::onCircle({50, 50}, 25, 0).toPoint()).alpha(), 0);
    EXPECT_EQ(image.pixelColor(VaelFlatDraw::onCircle({50, 50}, 25, -90).toPoint()).alpha(), 0);
}

}  // namespace
}  // namespace vael
