/*
 * Checks wrapping of items into rows, first as plain arithmetic on sizes and then through a Qt
 * layout holding real widgets. Measuring and placing are separate calls with different strictness:
 * measuring wraps as soon as a row exceeds the width, while placing forgives a small excess. One
 * test therefore feeds the measured height back into placing to show that the two agree well
 * enough for nothing to stick out. The layout tests add margins, hidden widgets, mirroring and
 * item ownership.
 */
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Layout/VaelFlowMath.hpp"

#include <QWidget>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vael {
namespace {

using Sizes = std::vector<VaelFlowSize>;

// A missing proposedWidth means that no width was offered, which differs from a width of 0: the
// former gives one row, the latter one row per item.
struct MeasureCase {
    const char* name;
    Sizes items;
    std::optional<double> proposedWidth;
    VaelFlowSize expected;
};

// spacing 8, lineSpacing 5 throughout.
TEST(FlowMath, MeasuresRowsWithoutTolerance) {
    // Three items 40 wide with gaps of 8 need 40 + 8 + 40 + 8 + 40 = 136. At 136 they share a row;
    // at 135.6 the third wraps and the height becomes 10 + 5 + 10 = 25.
    const std::vector<MeasureCase> cases = {
        {"empty without a width", {}, std::nullopt, {0, 0}},
        {"empty claims the proposed width", {}, 300, {300, 0}},
        {"no width: one row, no trailing gap", {{40, 10}, {30, 25}, {20, 5}}, std::nullopt, {40 + 8 + 30 + 8 + 20, 25}},
        {"width 0: one row each", {{40, 10}, {30, 25}, {20, 5}}, 0, {0, 10 + 5 + 25 + 5 + 5}},
        {"ends exactly at the width", {{40, 10}, {40, 10}, {40, 10}}, 136, {136, 10}},
        {"0.4 over the width wraps", {{40, 10}, {40, 10}, {40, 10}}, 135.6, {135.6, 10 + 5 + 10}},
        {"narrow rows still claim the width", {{10, 10}}, 500, {500, 10}},
        {"row height is the tallest", {{40, 20}, {40, 30}}, 200, {200, 30}},
        {"oversized first item keeps its row", {{300, 12}, {10, 7}}, 100, {100, 12 + 5 + 7}},
        {"infinite width is one row", {{40, 10}, {40, 10}}, std::numeric_limits<double>::infinity(),
         {std::numeric_limits<double>::infinity(), 10}},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const VaelFlowSize size = VaelFlowMath::sizeThatFits(c.proposedWidth, c.items, 8, 5);
        // This comparison treats infinity as equal to itself, which the last case relies on.
        EXPECT_DOUBLE_EQ(size.width, c.expected.width);
        EXPECT_DOUBLE_EQ(size.height, c.expected.height);
    }
}

struct PlaceCase {
    const char* name;
    Sizes items;
    VaelFlowRect bounds;
    std::vector<VaelFlowPoint> expected;
};

TEST(FlowMath, PlacesTopAlignedRowsWithHalfAPointOfTolerance) {
    // The same 136 wide row is placed in 135.6 without wrapping, because 135.6 + 0.5 = 136.1 still
    // holds it, but 135.4 + 0.5 = 135.9 does not. A bounds height of 0 neither clips nor moves
    // anything.
    const std::vector<PlaceCase> cases = {
        {"nothing", {}, {0, 0, 100, 100}, {}},
        {"0.4 over stays on one row", {{40, 10}, {40, 10}, {40, 10}}, {0, 0, 135.6, 50}, {{0, 0}, {48, 0}, {96, 0}}},
        {"0.6 over wraps", {{40, 10}, {40, 10}, {40, 10}}, {0, 0, 135.4, 50}, {{0, 0}, {48, 0}, {0, 15}}},
        {"offset bounds", {{40, 20}, {40, 30}, {40, 5}}, {10, 20, 90, 0}, {{10, 20}, {58, 20}, {10, 20 + 30 + 5}}},
        {"oversized first item stays", {{300, 12}, {10, 7}}, {0, 0, 100, 0}, {{0, 0}, {0, 17}}},
        {"zero width: a row each", {{10, 4}, {10, 6}, {10, 8}}, {0, 0, 0, 0}, {{0, 0}, {0, 9}, {0, 20}}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VaelFlowMath::placeSubviews(c.bounds, c.items, 8, 5), c.expected);
    }
}

// Measuring then placing in the measured width must give the measured height (the placement
// tolerance only ever keeps more on a row).
TEST(FlowMath, PlacementFitsInsideTheMeasuredSize) {
    // At width 120 the first three items end exactly on the edge: 37 + 6.5 + 52 + 6.5 + 18 = 120.
    // At 0 and 50 some items are wider than the whole row.
    const Sizes items = {{37, 11}, {52, 19}, {18, 7}, {90, 23}, {41, 13}, {66, 9}, {12, 30}};
    for (double width : {0.0, 50.0, 89.5, 120.0, 160.25, 230.0, 1000.0}) {
        SCOPED_TRACE(width);
        const VaelFlowSize size = VaelFlowMath::sizeThatFits(width, items, 6.5, 4);
        const auto origins = VaelFlowMath::placeSubviews({0, 0, width, size.height}, items, 6.5, 4);
        double bottom = 0;
        for (std::size_t i = 0; i < items.size(); ++i) bottom = std::max(bottom, origins[i].y + items[i].height);
        // Not an equality, since placing may keep an item on a row where measuring had wrapped it.
        EXPECT_LE(bottom, size.height);
    }
}

// Reports a fixed size hint, so the expected geometry does not depend on fonts or style.
class FixedBox : public QWidget {
public:
    explicit FixedBox(QSize hint, QWidget* parent) : QWidget(parent), hint_(hint) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

TEST(FlowLayout, LaysOutWidgetsAtTheirSizeHintsAndAnswersHeightForWidth) {
    QWidget host;
    auto* layout = new VaelFlowLayout(8, 5, &host);
    layout->setContentsMargins(3, 4, 3, 4);
    std::vector<FixedBox*> boxes;
    for (QSize hint : {QSize(40, 20), QSize(40, 30), QSize(40, 10), QSize(60, 10)}) {
        boxes.push_back(new FixedBox(hint, &host));
        layout->addWidget(boxes.back());
    }
    // The host is not shown in this test, so no box is on screen. Only the explicit hide excludes
    // this one; if it counted, its 500 by 500 hint would show up in every size below.
    auto* hidden = new FixedBox(QSize(500, 500), &host);
    layout->addWidget(hidden);
    hidden->hide();

    EXPECT_EQ(layout->sizeHint(), QSize(3 + 40 + 8 + 40 + 8 + 40 + 8 + 60 + 3, 4 + 30 + 4));
    // The minimum takes the widest and the tallest hint separately: 60 from the last box, 30 from
    // the second.
    EXPECT_EQ(layout->minimumSize(), QSize(3 + 60 + 3, 4 + 30 + 4));
    EXPECT_TRUE(layout->hasHeightForWidth());
    // 136 inside the margins: three boxes on the first row, the fourth on the second.
    EXPECT_EQ(layout->heightForWidth(142), 4 + 30 + 5 + 10 + 4);

    layout->setGeometry(QRect(0, 0, 142, 200));
    EXPECT_EQ(boxes[0]->geometry(), QRect(3, 4, 40, 20));  // top-aligned in a 30-high row
    EXPECT_EQ(boxes[1]->geometry(), QRect(51, 4, 40, 30));
    EXPECT_EQ(boxes[2]->geometry(), QRect(99, 4, 40, 10));
    EXPECT_EQ(boxes[3]->geometry(), QRect(3, 39, 60, 10));

    host.setLayoutDirection(Qt::RightToLeft);
    // The rectangle is the same as before, yet the boxes must be placed again because the
    // direction changed. The first box goes from x = 3 to 142 - 3 - 40 = 99.
    layout->setGeometry(QRect(0, 0, 142, 200));
    EXPECT_EQ(boxes[0]->geometry(), QRect(142 - 3 - 40, 4, 40, 20));
    EXPECT_EQ(boxes[3]->geometry(), QRect(142 - 3 - 60, 39, 60, 10));

    layout->setLineSpacing(0);
    layout->setItemSpacing(0);
    // Without gaps only the hints remain, 40 + 40 + 40 + 60 = 180, so the new spacing has to reach
    // a hint that was already asked for.
    EXPECT_EQ(layout->sizeHint().width(), 3 + 180 + 3);
    EXPECT_EQ(layout->spacing(), 0);
}

TEST(FlowLayout, TakesAndDeletesItsItems) {
    QWidget host;
    auto* layout = new VaelFlowLayout(4, 4, &host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new FixedBox(QSize(10, 10), &host);
    layout->addWidget(box);
    EXPECT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(0)->widget(), box);
    EXPECT_EQ(layout->itemAt(1), nullptr);
    // takeAt hands the item to the caller, hence the delete. Deleting a widget item leaves its
    // widget alone; the box still belongs to the host.
    delete layout->takeAt(0);
    EXPECT_EQ(layout->count(), 0);
    // Qt's usual loop for emptying a layout ends on this null.
    EXPECT_EQ(layout->takeAt(0), nullptr);
    EXPECT_EQ(layout->sizeHint(), QSize(0, 0));
}

}  // namespace
}  // namespace vael
