/*
 * Flows items into equal columns whose number depends on the width. arrange does the work for both
 * questions Qt asks: heightForWidth runs it as a dry measurement, and setGeometry runs it again to
 * move the items, so the reported height and the placement follow the same rules. It works on the
 * area inside the margins, which its callers take off first.
 */
#include "VaelKitUI/Layout/VaelAdaptiveGridLayout.hpp"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vael {

VaelAdaptiveGridLayout::VaelAdaptiveGridLayout(qreal minimumColumnWidth, qreal spacing, qreal lineSpacing,
                                               QWidget* parent)
    : QLayout(parent), minimumColumnWidth_(minimumColumnWidth), spacing_(spacing), lineSpacing_(lineSpacing) {}

// The layout owns its items and deletes them; the widgets they wrap are not deleted with them.
VaelAdaptiveGridLayout::~VaelAdaptiveGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

int VaelAdaptiveGridLayout::columnCount(qreal width) const {
    // n columns need n * minimum + (n - 1) * spacing, which solves to this quotient. With a
    // minimum of 100 and spacing of 10, a width of 320 gives 330 / 110 = 3, 319 gives 2, and 50
    // gives 0, raised to 1.
    return std::max(1, int(std::floor((width + spacing_) / (minimumColumnWidth_ + spacing_))));
}

void VaelAdaptiveGridLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int VaelAdaptiveGridLayout::count() const { return int(items_.size()); }

QLayoutItem* VaelAdaptiveGridLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership passes to the caller. Null for a bad index is what ends the destructor's loop.
QLayoutItem* VaelAdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

// Spacer items count as empty too, so they take no cell either.
QList<QLayoutItem*> VaelAdaptiveGridLayout::visibleItems() const {
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) visible.append(item);
    return visible;
}

qreal VaelAdaptiveGridLayout::arrange(const QRect& area, bool place) const {
    const QList<QLayoutItem*> items = visibleItems();
    if (items.isEmpty()) return 0;
    const int columns = columnCount(area.width());
    // A single column may be narrower than the minimum, as it simply takes the width there is.
    const qreal cellWidth = std::max<qreal>(0, (area.width() - spacing_ * (columns - 1)) / columns);
    qreal y = 0;
    for (qsizetype rowStart = 0; rowStart < items.size(); rowStart += columns) {
        const qsizetype rowEnd = std::min<qsizetype>(rowStart + columns, items.size());
        int rowHeight = 0;
        for (qsizetype i = rowStart; i < rowEnd; ++i) {
            const QLayoutItem* item = items[i];
            // The height is measured at the truncated cell width, which is never more than the
            // width the cell gets below.
            rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(int(cellWidth))
                                                                      : item->sizeHint().height());
        }
        if (place) {
            for (qsizetype i = rowStart; i < rowEnd; ++i) {
                const qreal x = (i - rowStart) * (cellWidth + spacing_);
                // Both edges are rounded, not the width, so errors do not add up. Three columns in
                // 100 with spacing 10 are 26.67 wide and get the spans 0-27, 37-63 and 73-100,
                // ending exactly at the edge.
                const QRect cell(area.left() + int(std::round(x)), area.top() + int(std::round(y)),
                                 int(std::round(x + cellWidth)) - int(std::round(x)), rowHeight);
                items[i]->setGeometry(QStyle::visualRect(parentWidget() ? parentWidget()->layoutDirection()
                                                                        : Qt::LeftToRight,
                                                         area, cell));
            }
        }
        // Line spacing goes between rows only, not after the last.
        y += rowHeight + (rowEnd < items.size() ? lineSpacing_ : 0);
    }
    return y;
}

int VaelAdaptiveGridLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const QRect area(0, 0, std::max(0, width - m.left() - m.right()), 0);
    return int(std::ceil(arrange(area, false))) + m.top() + m.bottom();
}

QSize VaelAdaptiveGridLayout::sizeHint() const {
    // Two columns when there are two items or more, as a hint; the height follows the width.
    const int columns = std::min<int>(2, std::max<int>(1, int(visibleItems().size())));
    const int width = int(std::ceil(minimumColumnWidth_ * columns + spacing_ * (columns - 1)));
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), heightForWidth(width + m.left() + m.right())};
}

// Wide enough for the widest single item, so the grid can shrink to one column. The height is left
// to heightForWidth.
QSize VaelAdaptiveGridLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    int widest = 0;
    for (const QLayoutItem* item : visibleItems()) widest = std::max(widest, item->minimumSize().width());
    return {widest + m.left() + m.right(), 0};
}

void VaelAdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

}  // namespace vael
