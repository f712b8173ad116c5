#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QApplication>

namespace vael {

void VaelRowPlacement::place(QWidget* row, int index) {
    if (box_) {
        const int at = first_ + index;
        if (box_->indexOf(row) == at) return;
        box_->removeWidget(row);
        box_->insertWidget(at, row);
        return;
    }
    if (!grid_) return;
    const int wantedRow = first_ + index / columns_, wantedColumn = index % columns_;
    if (const int at = grid_->indexOf(row); at >= 0) {
        int gridRow = 0, gridColumn = 0, rowSpan = 0, columnSpan = 0;
        grid_->getItemPosition(at, &gridRow, &gridColumn, &rowSpan, &columnSpan);
        if (gridRow == wantedRow && gridColumn == wantedColumn) return;
        grid_->removeWidget(row);
    }
    grid_->addWidget(row, wantedRow, wantedColumn);
}

void VaelRowPlacement::retire(QWidget* row) {
    if (QLayout* owner = layout()) owner->removeWidget(row);
    row->hide();
    retired_.emplace_back(row);
}

void VaelRowPlacement::releaseRetired() {
    if (retired_.empty() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
    for (const QPointer<QWidget>& row : retired_)
        if (row) row->deleteLater();
    retired_.clear();
}

QLayout* VaelRowPlacement::layout() const {
    if (box_) return box_;
    return grid_;
}

}  // namespace vael
