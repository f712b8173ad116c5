#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace vael {
namespace {

struct SymbolCase {
    const char* name;
    VaelSymbol symbol;
    std::vector<QPointF> filled;  // in fractions of the square
    std::vector<QPointF> empty;
};

// Each symbol is drawn where it should be and leaves its cut-outs and gaps open: a union where a
// subtraction was meant, or a fill where a stroke was, shows here.
TEST(Symbols, FillTheirShapesAndLeaveTheirCutOutsOpen) {
    const std::vector<SymbolCase> cases = {
        {"checkmark", VaelSymbol::checkmark, {{0.40, 0.78}, {0.62, 0.51}}, {{0.5, 0.15}, {0.2, 0.85}, {0.7, 0.8}}},
        {"checkmark.circle.fill", VaelSymbol::checkmarkCircleFill, {{0.5, 0.1}, {0.2, 0.3}, {0.5, 0.85}},
         {{0.44, 0.67}, {0.6, 0.48}, {0.05, 0.05}}},
        {"exclamationmark.triangle.fill", VaelSymbol::exclamationmarkTriangleFill, {{0.25, 0.8}, {0.7, 0.6}, {0.5, 0.2}},
         {{0.5, 0.45}, {0.5, 0.73}, {0.1, 0.2}, {0.9, 0.2}}},
        {"globe", VaelSymbol::globe, {{0.5, 0.04}, {0.04, 0.5}, {0.5, 0.5}, {0.5, 0.25}},
         {{0.3, 0.15}, {0.65, 0.38}, {0.38, 0.65}, {0.02, 0.02}}},
    };
    const QRectF box(10, 20, 48, 48);
    for (const SymbolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QPainterPath path = vaelSymbolPath(c.symbol, box);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(box.adjusted(-0.01, -0.01, 0.01, 0.01).contains(path.boundingRect()));
        const auto at = [&](QPointF f) { return box.topLeft() + QPointF(f.x() * box.width(), f.y() * box.height()); };
        for (QPointF f : c.filled) EXPECT_TRUE(path.contains(at(f))) << f.x() << "," << f.y();
        for (QPointF f : c.empty) EXPECT_FALSE(path.contains(at(f))) << f.x() << "," << f.y();
    }
}

// Every symbol draws something inside its square and is found again by its name; the filled ones
// keep their cut-outs open (a missing drawing or a union where a subtraction was meant shows here).
TEST(Symbols, EverySymbolHasADrawingAndAName) {
    const QRectF box(4, 8, 40, 40);
    for (VaelSymbol symbol : allVaelSymbols()) {
        const std::string_view name = vaelSymbolName(symbol);
        SCOPED_TRACE(std::string(name));
        const QPainterPath path = vaelSymbolPath(symbol, box);
        EXPECT_FALSE(path.isEmpty());
        EXPECT_TRUE(box.adjusted(-0.01, -0.01, 0.01, 0.01).contains(path.boundingRect()));
        EXPECT_EQ(vaelSymbolNamed(name), symbol);
    }
    EXPECT_FALSE(vaelSymbolNamed("xmark.circle"));
    const auto at = [&](qreal x, qreal y) { return box.topLeft() + QPointF(x * box.width(), y * box.height()); };
    const struct {
        VaelSymbol symbol;
        QPointF filled;
        QPointF open;
    } cutOuts[] = {
        {VaelSymbol::xmarkCircleFill, {0.5, 0.1}, {0.5, 0.5}},
        {VaelSymbol::tagFill, {0.5, 0.5}, {0.32, 0.33}},
        {VaelSymbol::checkmarkSealFill, {0.5, 0.1}, {0.45, 0.65}},
        {VaelSymbol::ladybugFill, {0.3, 0.62}, {0.5, 0.7}},
        {VaelSymbol::plusCircle, {0.5, 0.5}, {0.3, 0.3}},
    };
    for (const auto& c : cutOuts) {
        const QPainterPath path = vaelSymbolPath(c.symbol, box);
        EXPECT_TRUE(path.contains(at(c.filled.x(), c.filled.y()))) << vaelSymbolName(c.symbol);
        EXPECT_FALSE(path.contains(at(c.open.x(), c.open.y()))) << vaelSymbolName(c.symbol);
    }
}

TEST(Symbols, CentreInANonSquareRectAndPaintInTheGivenColour) {
    const QPainterPath path = vaelSymbolPath(VaelSymbol::checkmarkCircleFill, QRectF(0, 0, 100, 20));
    EXPECT_NEAR(path.boundingRect().center().x(), 50, 0.5);
    EXPECT_LE(path.boundingRect().width(), 20.01);

    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    vaelPaintSymbol(painter, VaelSymbol::exclamationmarkTriangleFill, QRectF(0, 0, 24, 24), QColor(255, 184, 77));
    painter.end();
    EXPECT_EQ(image.pixelColor(6, 19), QColor(255, 184, 77));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

}  // namespace
}  // namespace vael
