/*
 * Checks the emblem drawings from dispatch down to single pixels: which family answers for an
 * identity, whether the tables list it once, and what lands in the image. Two tones run through
 * the tests: white glass, where details can be cut out of a shape, and a flat tone, where they are
 * painted in colour. Images come from the renderer or from a painter set up here. Box coordinates
 * become pixels through pixelOf() for renderer images and through a plain factor of 2 for the
 * shared shapes.
 */
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"
#include "VaelKitUI/Emblems/VaelEmblemArtwork.hpp"
#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"
#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vael {
namespace {

using Family = bool (*)(VaelAppIdentity, QPainter&, const VaelEmblemTone&);

struct FamilyRow {
    const char* name;
    Family draw;
    int first;
    int last;
};

// Both bounds are inclusive and the rows adjoin, 26 to 27 and 42 to 43, since a position is the
// numeric value of the enum. An identity numbered 76 would match no row and leave the count of
// drawing families at 0, so the bounds have to follow a change in the enum.
constexpr std::array<FamilyRow, 3> kFamilies{{
    {"productivity", VaelEmblemArtworkProductivity::draw, 0, 26},
    {"media", VaelEmblemArtworkMedia::draw, 27, 42},
    {"system-and-network", VaelEmblemArtworkSystemNet::draw, 43, 75},
}};

const VaelEmblemTone& flatTone() {
    static const VaelEmblemTone tone = VaelEmblemTone::flatLight(QColor(40, 70, 160), QColor(240, 150, 40));
    return tone;
}

std::string nameOf(VaelAppIdentity identity) { return std::string(rawValue(identity)); }

// A busy background, so that an erasing or painting family would show.
QImage backdrop(int side) {
    // With a side of 64, x * 4 runs from 0 to 252 without wrapping, so neighbouring pixels differ.
    // Alpha 200 leaves room both ways: erasing lowers it and painting over it raises it.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixelColor(x, y, QColor(x * 4 % 256, y * 4 % 256, 120, 200));
    return image;
}

TEST(EmblemArtwork, ExactlyOneFamilyDrawsEachPositionAndTheOthersTouchNothing) {
    constexpr int side = 64;
    const QImage untouched = backdrop(side);
    for (VaelAppIdentity identity : allAppIdentities()) {
        const int position = static_cast<int>(identity);
        int drew = 0;
        for (const FamilyRow& family : kFamilies) {
            SCOPED_TRACE(nameOf(identity) + " asked of " + family.name);
            // The copy shares its pixels only until painting on it detaches it, so untouched keeps
            // the backdrop for the comparison.
            QImage image = untouched;
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setTransform(VaelEmblemRenderer::emblemBoxTransform(side));
            const bool inRange = position >= family.first && position <= family.last;
            // The return value and the pixels are checked separately, since a family could decline
            // an identity and still have painted.
            EXPECT_EQ(family.draw(identity, painter, VaelEmblemTone::whiteGlass()), inRange);
            painter.end();
            if (inRange) {
                ++drew;
                EXPECT_NE(image, untouched);
            } else {
                EXPECT_EQ(image, untouched);
            }
        }
        EXPECT_EQ(drew, 1) << nameOf(identity);
    }
}

// The three group tables and the model tables together list each identity exactly once.
TEST(EmblemArtwork, EveryIdentityHasExactlyOneRoutine) {
    // Starts at zero throughout: an identity missing from the tables stays at 0 and one listed
    // twice reaches 2, and both fail the check for 1.
    std::array<int, kVaelAppIdentityCount> listed{};
    for (auto table : {emblems::mediaModelEmblems(), emblems::systemNetModelEmblems(), emblems::identityEmblemsA(),
                       emblems::identityEmblemsB(), emblems::identityEmblemsC()})
        for (const auto& row : table) {
            ++listed[static_cast<std::size_t>(row.identity)];
            EXPECT_NE(row.draw, nullptr) << nameOf(row.identity);
        }
    for (VaelAppIdentity identity : allAppIdentities())
        EXPECT_EQ(listed[static_cast<std::size_t>(identity)], 1) << nameOf(identity);
}

TEST(EmblemArtwork, EveryEmblemDrawsSomethingAndTheSamePixelsEachTime) {
    for (const VaelEmblemTone* tone : {&VaelEmblemTone::whiteGlass(), &flatTone()})
        for (VaelAppIdentity identity : allAppIdentities()) {
            SCOPED_TRACE(nameOf(identity) + (tone->isWhiteGlass() ? " glass" : " flat"));
            const QImage first = VaelEmblemRenderer::renderBitmap(identity, 48, *tone);
            const QImage second = VaelEmblemRenderer::renderBitmap(identity, 48, *tone);
            EXPECT_EQ(first, second);
            int covered = 0;
            for (int y = 0; y < first.height(); ++y)
                for (int x = 0; x < first.width(); ++x) covered += qAlpha(first.pixel(x, y)) > 0;
            // 48 * 48 / 20 is 115 in whole numbers, so an emblem has to touch more than 115 of the
            // 2304 pixels, about 5 %.
            EXPECT_GT(covered, 48 * 48 / 20);
        }
}

TEST(EmblemArtwork, EveryRoutineLeavesThePainterStateAsItFoundIt) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QTransform box = VaelEmblemRenderer::emblemBoxTransform(32);
    painter.setTransform(box);
    // Colour, width and line style differ from the painter's defaults, so a routine that resets
    // the pen instead of restoring it is noticed too.
    const QPen pen(QColor(9, 8, 7), 2.5, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(QColor(1, 2, 3));
    for (const VaelEmblemTone* tone : {&VaelEmblemTone::whiteGlass(), &flatTone()})
        for (VaelAppIdentity identity : allAppIdentities()) {
            SCOPED_TRACE(nameOf(identity));
            ASSERT_TRUE(VaelEmblemRenderer::drawFlatEmblem(identity, painter, *tone));
            EXPECT_EQ(painter.transform(), box);
            EXPECT_EQ(painter.pen(), pen);
            EXPECT_EQ(painter.brush().color(), QColor(1, 2, 3));
            EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
        }
}

// Pixel of a box point in a `side` square rendering.
QPoint pixelOf(QPointF boxPoint, int side) {
    return VaelEmblemRenderer::emblemBoxTransform(side).map(boxPoint).toPoint();
}

int alphaAt(const QImage& image, QPointF boxPoint) { return qAlpha(image.pixel(pixelOf(boxPoint, image.width()))); }

TEST(EmblemArtwork, OwnEmblemInWhiteGlassIsAShieldWithTheClockErased) {
    const QImage image = VaelEmblemRenderer::renderBitmap(VaelAppIdentity::vaelBackup, 64, VaelEmblemTone::whiteGlass());
    struct Probe {
        const char* where;
        QPointF box;
        int alpha;
    };
    // 250 is 0.98 of 255, rounded, and marks the intact shield; 0 on the dial, hands and arrow
    // means they are cut right through it. The dial is open at its top, where the shield remains,
    // and the hub has a partial 184, about 0.72 of 255.
    const Probe probes[] = {
        {"shield near its top point", {50, 26}, 250},
        {"shield below the dial", {50, 70}, 250},
        {"shield left of the dial", {33, 50}, 250},
        {"gap at the top of the dial", {50, 37}, 250},
        {"dial at the bottom", {50, 61.5}, 0},
        {"dial on the right", {62.5, 49}, 0},
        {"dial on the left", {37.5, 49}, 0},
        {"arrow head", {42.5, 41.5}, 0},
        {"hour hand", {50, 44.5}, 0},
        {"minute hand", {54.2, 51.8}, 0},
        {"hub", {50, 49.5}, 184},
        {"outside, left of the shield", {24, 50}, 0},
        {"outside, below the tip", {50, 80}, 0},
        {"outside, above the top", {50, 19}, 0},
        {"image corner", {16.5, 16.5}, 0},
    };
    for (const Probe& probe : probes) EXPECT_NEAR(alphaAt(image, probe.box), probe.alpha, 3) << probe.where;
    const QColor hub = image.pixelColor(pixelOf({50, 49.5}, 64));
    EXPECT_EQ(hub.rgb() & 0xFFFFFF, 0xFFFFFFu);
}

TEST(EmblemArtwork, OwnEmblemInAFlatTonePaintsTheClockInTheLightColour) {
    const QImage image = VaelEmblemRenderer::renderBitmap(VaelAppIdentity::vaelBackup, 128, flatTone());
    const auto at = [&](QPointF box) { return image.pixelColor(pixelOf(box, 128)); };
    EXPECT_EQ(at({50, 70}), flatTone().primaryColor());
    // The dial is the light colour at 0.92 over the primary colour, fully covered.
    const QColor dial = at({50, 61.5});
    EXPECT_EQ(dial.alpha(), 255);
    // Worked out, red is 218.96 + 3.2, about 222, and blue is 227.24 + 12.8, about 240. The same
    // spot has alpha 0 in white glass, while here it is painted over the shield and stays opaque.
    EXPECT_NEAR(dial.red(), 0.92 * 238 + 0.08 * 40, 2);
    EXPECT_NEAR(dial.blue(), 0.92 * 247 + 0.08 * 160, 2);
    EXPECT_EQ(at({50, 44.5}), QColor(238, 241, 247));
    EXPECT_EQ(at({50, 49.5}), flatTone().accentColor());
    EXPECT_EQ(at({24, 50}).alpha(), 0);
}

TEST(EmblemArtwork, SharedShapesPaintTheirPartsWithTheTonesPaints) {
    const auto draw = [](void (*shape)(QPainter&, const VaelEmblemTone&), const VaelEmblemTone& tone) {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(QTransform::fromScale(2, 2));  // box unit = 2 pixels, y down
        shape(painter, tone);
        return image;
    };
    // The factor 2 has to match the scale set in draw: box (50, 45) is read at pixel (100, 90).
    const auto alpha = [](const QImage& image, QPointF box) { return image.pixelColor((box * 2).toPoint()).alpha(); };
    const VaelEmblemTone& glass = VaelEmblemTone::whiteGlass();

    const QImage screen = draw(VaelFlatDraw::displayFrame, glass);
    EXPECT_NEAR(alpha(screen, {50, 45}), 0.16 * 255, 2);  // the screen's fill
    EXPECT_NEAR(alpha(screen, {21, 45}), 0.98 * 255, 2);  // its outline
    EXPECT_NEAR(alpha(screen, {50, 72.3}), 0.82 * 255, 2);  // the stand
    EXPECT_NEAR(alpha(draw(VaelFlatDraw::displayFrame, flatTone()), {50, 45}), 0.11 * 255, 2);

    const QImage sheet = draw(VaelFlatDraw::foldedSheet, glass);
    EXPECT_NEAR(alpha(sheet, {40, 50}), 0.98 * 255, 2);
    EXPECT_NEAR(alpha(sheet, {60, 33}), 0.98 * 0.45 * 255, 2);  // the fold erased to 55 %
    EXPECT_EQ(alpha(sheet, {70, 25}), 0);                      // cut off by the fold
    // Pixel (120, 66) is box (60, 33), the fold probed above, which the flat tone shows in its
    // accent colour instead of thinning it.
    EXPECT_EQ(draw(VaelFlatDraw::foldedSheet, flatTone()).pixelColor(120, 66), flatTone().accentColor());

    for (const VaelEmblemTone* tone : {&glass, &flatTone()}) {
        const QImage shield = draw(VaelFlatDraw::splitShield, *tone);
        // Pixel (80, 90) is box (40, 45), on the left half, which has the full primary paint; the
        // right half is at 0.46, an alpha of about 117. Both tones have to meet these values.
        EXPECT_EQ(shield.pixelColor(80, 90).rgba(), tone->primaryColor().rgba());
        EXPECT_NEAR(alpha(shield, {60, 45}), 0.46 * 255, 2);
        EXPECT_EQ(alpha(shield, {50, 45}), 0);  // the gap along the middle
    }
}

}  // namespace
}  // namespace vael
