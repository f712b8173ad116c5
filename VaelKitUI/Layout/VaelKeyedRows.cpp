/*
 * Moves row widgets into place in one of three kinds of layout and disposes of rows that are no
 * longer shown. VaelKeyedRows::show first retires the rows that went, then calls place with rising
 * indexes from 0, then releaseRetired; the placing of later rows relies on the earlier ones being
 * settled.
 */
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
    if (other_) {
        // Index 0 marks the start of a new pass over the rows.
        if (index == 0) appending_ = false;
        const QLayoutItem* item = other_->itemAt(index);
        if (!appending_ && item && item->widget() == row) return;
        // Once one row has gone to the end, every later one must follow to keep the order. From A
        // B C to A C B: A stays, C is appended, then B, which leaves A C B.
        appending_ = true;
        other_->removeWidget(row);
        other_->addWidget(row);
        return;
    }
    if (!grid_) return;
    // With 3 columns and first row 1, index 4 lands in row 1 + 1 = 2, column 1.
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
    // Held weakly, because the widget's parent may destroy it before its turn comes.
    retired_.emplace_back(row);
}

void VaelRowPlacement::releaseRetired() {
    if (retired_.empty()) return;
    // Only a dialog or popup over the rows' own window runs a loop that a row's click may have
    // opened; rows in a modal dialog of their own live in that dialog's loop.
    const QLayout* owner = layout();
    const QWidget* window = owner && owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
    for (const QWidget* over : {QApplication::activeModalWidget(), QApplication::activePopupWidget()})
        if (over && over != window) return;
    // deleteLater rather than delete, because the click handler of such a row may still be running
    // further up the stack.
    for (const QPointer<QWidget>& row : retired_)
        if (row) row->deleteLater();
    retired_.clear();
}

QLayout* VaelRowPlacement::layout() const {
    if (box_) return box_;
    if (grid_) return grid_;
    return other_;
}

}  // namespace vael
