/*
 * Shows a long list of painted rows through a model that stores nothing but a row count and one
 * shared size. setRows stores the callbacks and resets the model; the view then asks the delegate
 * to paint the rows in view, and the delegate passes each one to the paint callback and notes its
 * index in built_. Clicks and tooltips go through the delegate too: it turns the position into row
 * coordinates, and clickRow and toolTipAt check the row's range before they call back.
 */
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRowList.hpp"

#include <QAbstractListModel>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace vael {

class TimeTravelRowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::SizeHintRole && index.isValid()) return QSize(width, height);
        return {};
    }
    void reset(int rows) {
        beginResetModel();
        count = rows;
        endResetModel();
    }
    int count = 0;
    int width = 1;
    int height = 1;
};

class TimeTravelRowDelegate : public QStyledItemDelegate {
public:
    explicit TimeTravelRowDelegate(TimeTravelRowList& list) : QStyledItemDelegate(&list), list_(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!list_.paint_) return;
        // A set, so a row painted again after scrolling or an update still counts once.
        list_.built_.insert(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QRect rect = option.rect;
        rect.setWidth(std::max(rect.width(), list_.viewport()->width()));
        // The item is taller than the row by the spacing, so the callback gets only the top part:
        // a row height of 40 with spacing 6 gives items of 46 and a rect of 40, leaving 6 below
        // it.
        rect.setHeight(list_.rowHeight_);
        list_.paint_(index.row(), *painter, rect);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return index.data(Qt::SizeHintRole).toSize();
    }
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // With items 46 high and the list unscrolled, a release at y 100 falls in row 2, whose top
        // is 92, and arrives as y 8.
        list_.clickRow(index.row(), mouse->position().toPoint() - option.rect.topLeft());
        return true;
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString tip = list_.toolTipAt(index.row(), event->pos() - option.rect.topLeft());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
            return false;
        }
        QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
        return true;
    }

private:
    TimeTravelRowList& list_;
};

TimeTravelRowList::TimeTravelRowList(int rowHeight, int rowSpacing, QWidget* parent)
    : QListView(parent), model_(new TimeTravelRowModel(this)), rowHeight_(rowHeight) {
    model_->height = rowHeight;
    setModel(model_);
    setItemDelegate(new TimeTravelRowDelegate(*this));
    // Holds because the model gives every row the same size; the view can then measure one row
    // instead of all of them.
    setUniformItemSizes(true);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(false);
    setStyleSheet("QListView { background: transparent; } QListView::item { border: none; }");
    viewport()->setAutoFillBackground(false);
    model_->height = rowHeight + rowSpacing;
}

TimeTravelRowList::~TimeTravelRowList() = default;

void TimeTravelRowList::setRows(int count, Paint paint, Click click) {
    // Stored before the reset, so no repaint can pair the new row numbers with the old callback.
    paint_ = std::move(paint);
    click_ = std::move(click);
    built_.clear();
    model_->reset(count);
}

void TimeTravelRowList::repaintRows() { viewport()->update(); }

void TimeTravelRowList::setRowWidth(int width) {
    if (model_->width == width) return;
    model_->width = width;
    // The count is unchanged, but the reset makes the view ask for the row size again; the
    // callbacks and built_ are left alone.
    model_->reset(model_->count);
}

int TimeTravelRowList::rowCount() const { return model_->count; }

void TimeTravelRowList::clickRow(int row, const QPoint& inRow) {
    if (row < 0 || row >= model_->count || !click_) return;
    // The wider of viewport and row width, as in paint, so a handler can locate parts against the
    // size they were drawn with.
    click_(row, inRow, QSize(std::max(viewport()->width(), model_->width), rowHeight_));
}

QString TimeTravelRowList::toolTipAt(int row, const QPoint& inRow) const {
    if (row < 0 || row >= model_->count || !tip_) return {};
    return tip_(row, inRow, QSize(std::max(viewport()->width(), model_->width), rowHeight_));
}

}  // namespace vael
