/*
 * Checks the brand mark at two levels: the outline points of its pieces, and the widget itself,
 * read back as an image through grabbed(). The style, together with a resolver for the current
 * app, decides whether the widget holds an emblem child or shows the suite mark. The image tests
 * then probe single pixels for transparency, shading and scaling.
 */
#include "VaelKitUI/Brand/VaelBrandMark.hpp"
#include "VaelKitUI/Emblems/VaelAppEmblem.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>

namespace vael {
namespace {

// grab() renders a widget that was never shown, and the conversion fixes the pixel format whatever
// the platform's pixmaps use.
QImage grabbed(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

int lightness(const QImage& image, QPointF at) { return image.pixelColor(at.toPoint()).lightness(); }

TEST(EmblemBrandMark, GeometryPiecesHaveTheirFirstPointsAndExtents) {
    struct Extent {
        const VaelBrandMarkGeometry::Piece* piece;
        QPointF first;
        double minX, maxX, minY, maxY;
    };
    // Rows have to stay in the order of allPieces(), because the loop compares them by index. The
    // extents run from 1.81 to 62.19, so the pieces lie inside the view box of 64.
    const Extent extents[] = {
        {&VaelBrandMarkGeometry::topRightPiece, {31.95, 3.93}, 20.96, 60.73, 3.93, 43.59},
        {&VaelBrandMarkGeometry::leftPiece, {17.69, 12.39}, 1.81, 29.83, 12.39, 59.01},
        {&VaelBrandMarkGeometry::bottomRightPiece, {31.95, 38.1}, 16.28, 62.19, 38.1, 60.07},
    };
    const auto& all = VaelBrandMarkGeometry::allPieces();
    for (std::size_t i = 0; i < 3; ++i) {
        const Extent& e = extents[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i], *e.piece);
        EXPECT_EQ(e.piece->front(), e.first);
        const auto [minX, maxX] = std::minmax_element(e.piece->begin(), e.piece->end(),
                                                      [](QPointF a, QPointF b) { return a.x() < b.x(); });
        const auto [minY, maxY] = std::minmax_element(e.piece->begin(), e.piece->end(),
                                                      [](QPointF a, QPointF b) { return a.y() < b.y(); });
        EXPECT_DOUBLE_EQ(minX->x(), e.minX);
        EXPECT_DOUBLE_EQ(maxX->x(), e.maxX);
        EXPECT_DOUBLE_EQ(minY->y(), e.minY);
        EXPECT_DOUBLE_EQ(maxY->y(), e.maxY);
    }
    EXPECT_EQ(VaelBrandMarkGeometry::viewBoxSize, 64);
}

TEST(EmblemBrandMark, StylesChooseBetweenAnEmblemAndTheSuiteMark) {
    const auto none = [] { return std::optional<VaelAppIdentity>(); };
    const auto backup = [] { return std::optional(VaelAppIdentity::vaelBackup); };
    struct Case {
        const char* what;
        VaelBrandMarkStyle style;
        VaelBrandMark::IdentityResolver resolver;
        std::optional<VaelAppIdentity> shown;
    };
    // The suite row passes a resolver that does name an app, which shows that this style ignores
    // the answer; like the unresolved row, it ends without an identity.
    const Case cases[] = {
        {"app", VaelBrandMarkStyle::app(VaelAppIdentity::vaelChart), none, VaelAppIdentity::vaelChart},
        {"current app resolved", VaelBrandMarkStyle::currentApp(), backup, VaelAppIdentity::vaelBackup},
        {"current app unresolved", VaelBrandMarkStyle::currentApp(), none, std::nullopt},
        {"suite", VaelBrandMarkStyle::zantherSuite(), backup, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaelBrandMark mark(20, c.style, nullptr, c.resolver);
        EXPECT_EQ(mark.shownIdentity(), c.shown);
        EXPECT_EQ(mark.size(), QSize(20, 20));
        const auto* emblem = mark.findChild<VaelAppEmblem*>();
        // Stopping here on a mismatch keeps the code below from reading an empty shown.
        ASSERT_EQ(emblem != nullptr, c.shown.has_value());
        if (emblem) {
            EXPECT_EQ(emblem->app(), *c.shown);
            EXPECT_EQ(emblem->emblemSize(), 20);
            EXPECT_FALSE(emblem->asTemplate());
        }
    }
}

TEST(EmblemBrandMark, SuiteMarkIsLightTopLeftDarkBottomRightWithASheenAcrossTheDiagonal) {
    VaelBrandMark mark(64, VaelBrandMarkStyle::zantherSuite());
    const QImage image = grabbed(mark);
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.pixelColor(QPoint(1, 1)).alpha(), 0);      // no background
    EXPECT_EQ(image.pixelColor(QPoint(62, 2)).alpha(), 0);
    EXPECT_EQ(image.pixelColor(QPoint(40, 30)).alpha(), 255);  // inside the top-right piece

    EXPECT_GT(lightness(image, {12, 26}), lightness(image, {56, 52}));  // left piece against bottom right
    // Off the sheen band the body shade alone shows: x + y = 61 and 89 sit at 0.48 and 0.70 of
    // the body gradient.
    const auto expectNear = [](QColor got, QColor want) {
        EXPECT_NEAR(got.red(), want.red(), 3);
        EXPECT_NEAR(got.green(), want.green(), 3);
        EXPECT_NEAR(got.blue(), want.blue(), 3);
    };
    // Pixel (10, 50) has its centre at (10.5, 50.5), which sums to 61, and 61 / 128 is 0.48, with
    // 128 being x + y at the far corner of the 64 square. Pixel (58, 30) gives 89 / 128, or 0.70,
    // and is darker.
    expectNear(image.pixelColor(QPoint(10, 50)), QColor(240, 243, 247));
    expectNear(image.pixelColor(QPoint(58, 30)), QColor(224, 229, 236));
    // Equal body shade (same x + y), but only the first lies on the sheen band (x = y).
    EXPECT_GT(lightness(image, {32, 32}), lightness(image, {48, 16}) + 3);
}

TEST(EmblemBrandMark, SuiteMarkScalesWithItsSize) {
    VaelBrandMark large(64, VaelBrandMarkStyle::zantherSuite());
    VaelBrandMark small(32, VaelBrandMarkStyle::zantherSuite());
    const QImage big = grabbed(large);
    const QImage half = grabbed(small);
    ASSERT_EQ(half.size(), QSize(32, 32));
    for (QPoint p : {QPoint(20, 15), QPoint(6, 18), QPoint(24, 26), QPoint(1, 30), QPoint(30, 1)}) {
        // p * 2 is the same place in the image of twice the size, such as (20, 15) and (40, 30).
        // The wide alpha tolerance of 60 allows for edge pixels that are covered differently at
        // the two sizes.
        EXPECT_NEAR(half.pixelColor(p).alpha(), big.pixelColor(p * 2).alpha(), 60) << p.x() << "," << p.y();
        EXPECT_NEAR(half.pixelColor(p).lightness(), big.pixelColor(p * 2).lightness(), 12) << p.x() << "," << p.y();
    }
}

TEST(EmblemBrandMark, SizeZeroIsAnEmptyView) {
    VaelBrandMark mark(0, VaelBrandMarkStyle::zantherSuite());
    EXPECT_EQ(mark.size(), QSize(0, 0));
    // An empty widget has no area to render, so grab() gives back a null pixmap.
    EXPECT_TRUE(mark.grab().isNull());
}

}  // namespace
}  // namespace vael
