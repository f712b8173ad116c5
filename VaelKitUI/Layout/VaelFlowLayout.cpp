/*
 * Bridges Qt's layout protocol and the flow arithmetic in VaelFlowMath. heightForWidth, sizeHint
 * and setGeometry each collect the visible items, turn their size hints into doubles and pass them
 * on with the two gaps, so measuring and placing work from the same input in the same order. The
 * results come back as doubles and are made whole only here: sizes are rounded up, positions to
 * the nearest pixel. The layout owns its items until takeAt gives one back. A changed gap or item
 * list invalidates the layout, so that Qt asks again.
 */
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"

#include "VaelKitUI/Layout/VaelFlowMath.hpp"

#include <QStyle>
#include <QWidget>

#include <cmath>
#include <vector>

namespace vael {
namespace {

// Keeps the order of `items`; setGeometry relies on that to pair sizes, origins and items by
// index.
std::vector<VaelFlowSize> idealSizes(const QList<QLayoutItem*>& items) {
    std::vector<VaelFlowSize> sizes;
    sizes.reserve(items.size());
    for (const QLayoutItem* item : items) {
        const QSize hint = item->sizeHint();
        sizes.push_back({double(hint.width()), double(hint.height())});
    }
    return sizes;
}

QSize ceilSize(VaelFlowSize size) { return {int(std::ceil(size.width)), int(std::ceil(size.height))}; }

}  // namespace

VaelFlowLayout::VaelFlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {}

// takeAt shortens the list on each pass and returns null once it is empty, which ends the loop.
// Deleting the item of a widget leaves the widget itself alone.
VaelFlowLayout::~VaelFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void VaelFlowLayout::setItemSpacing(qreal spacing) {
    spacing_ = spacing;
    invalidate();
}

void VaelFlowLayout::setLineSpacing(qreal lineSpacing) {
    lineSpacing_ = lineSpacing;
    invalidate();
}

// Only the reported value is rounded: with a gap of 7.5 this returns 8, while placement goes on
// using 7.5.
int VaelFlowLayout::spacing() const { return int(std::round(spacing_)); }

void VaelFlowLayout::setSpacing(int spacing) { setItemSpacing(spacing); }

void VaelFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int VaelFlowLayout::count() const { return int(items_.size()); }

QLayoutItem* VaelFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller owns the returned item from here on. An index out of range gives null, which callers
// use as the end of the list.
QLayoutItem* VaelFlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations VaelFlowLayout::expandingDirections() const { return {}; }

bool VaelFlowLayout::hasHeightForWidth() const { return true; }

QList<QLayoutItem*> VaelFlowLayout::visibleItems() const {
    QList<QLayoutItem*> visible;
    // Spacer items count as empty too, so they are skipped along with the items of hidden widgets.
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) visible.append(item);
    return visible;
}

int VaelFlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const auto sizes = idealSizes(visibleItems());
    // The margins come off before measuring and go back on afterwards. The clamp keeps a width
    // smaller than the margins from turning into a negative limit.
    const VaelFlowSize size =
        VaelFlowMath::sizeThatFits(double(std::max(0, width - m.left() - m.right())), sizes, spacing_, lineSpacing_);
    return int(std::ceil(size.height)) + m.top() + m.bottom();
}

QSize VaelFlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const auto sizes = idealSizes(visibleItems());
    // Without a proposed width nothing wraps, so the preferred size is that of one single row.
    return ceilSize(VaelFlowMath::sizeThatFits(std::nullopt, sizes, spacing_, lineSpacing_)).grownBy(m);
}

QSize VaelFlowLayout::minimumSize() const {
    QSize widest;
    // Width and height may come from different items: 80x20 and 50x30 give 80x30.
    for (const QLayoutItem* item : visibleItems()) widest = widest.expandedTo(item->sizeHint());
    return widest.grownBy(contentsMargins());
}

void VaelFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem*> items = visibleItems();
    const auto sizes = idealSizes(items);
    const VaelFlowRect bounds{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
    const auto origins = VaelFlowMath::placeSubviews(bounds, sizes, spacing_, lineSpacing_);
    // Right to left, rows start at the right edge: the placement is mirrored, as Qt's own layouts do.
    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Each position is rounded from its exact value, so rounding errors do not add up along a
        // row: items 10 wide with a gap of 2.5 start at 0, 13 and 25.
        const QPoint origin(int(std::round(origins[i].x)), int(std::round(origins[i].y)));
        // Mirrored within `area`, not the whole rect, so the margins stay in place. In an area 100
        // wide starting at 0, an item 30 wide placed at 0 moves to 70.
        items[i]->setGeometry(QStyle::visualRect(direction, area, QRect(origin, items[i]->sizeHint())));
    }
}

}  // namespace vael
