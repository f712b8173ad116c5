/*
 * Shows log entries as wrapped rows in a list that asks for the full height of its content. New
 * entries reset the model, the reset makes the list announce a new geometry, and the layout around
 * it then asks for the height at its width. That height is the sum of the same row heights the
 * delegate reports row by row. Measuring, painting and the message editor share the font and
 * column helpers, so a change to those carries through, but a change to just one of their users
 * makes text and rows disagree.
 */
#include "VaelKitUI/Feedback/LogEntryList.hpp"

#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

#include <algorithm>

namespace vael::feedbackui {
namespace {

// A row: 6 points beside and 3 above and below its columns, 8 between them.
constexpr int kInsetX = 6;
constexpr int kInsetY = 3;
constexpr int kGap = 8;
// The first three columns have fixed widths, so they line up from row to row and only the message
// column follows the width of the list.
constexpr int kTimeWidth = 66;
constexpr int kLevelWidth = 42;
constexpr int kCategoryWidth = 82;

QColor levelColor(VaelLogLevel level) {
    switch (level) {
        case VaelLogLevel::debug: return qcolor(VaelGlassTokens::textMuted);
        case VaelLogLevel::info: return qcolor(VaelGlassTokens::success);
        case VaelLogLevel::warn: return qcolor(VaelGlassTokens::warning);
        case VaelLogLevel::error: return qcolor(VaelGlassTokens::danger);
    }
    return qcolor(VaelGlassTokens::textMuted);
}

struct RowFonts {
    QFont time, level, category, message;
};

RowFonts rowFonts(const QWidget* widget) {
    return {sizedFont(widget, 10, QFont::Normal, true), sizedFont(widget, 9.5, QFont::Bold, true),
            sizedFont(widget, 10, QFont::Normal, true), sizedFont(widget, 11, QFont::Normal)};
}

// Where each column of a row lies, left to right; mirrored when drawn right to left.
struct RowGeometry {
    QRect time, level, category, message;
};

// For a row at 0 and 400 wide, time starts at 6, level at 80, category at 130 and message at 220
// with a width of 174. Only the message takes `messageHeight`; the others get the inner height of
// the row.
RowGeometry rowGeometry(const QRect& row, int messageHeight) {
    const QRect inner = row.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
    int x = inner.left();
    // Each call moves x past the column it returns, so the calls below must stay in reading order.
    const auto column = [&](int width, int height) {
        const QRect r(x, inner.top(), width, height);
        x += width + kGap;
        return r;
    };
    RowGeometry g;
    g.time = column(kTimeWidth, inner.height());
    g.level = column(kLevelWidth, inner.height());
    g.category = column(kCategoryWidth, inner.height());
    g.message = QRect(x, inner.top(), std::max(1, inner.right() - x + 1), messageHeight);
    return g;
}

// Must give the same width as the message column of rowGeometry, or rows would be measured with
// other line breaks than they are painted with. For 400 it is 400 - 12 - 66 - 42 - 82 - 24 = 174.
// A very narrow row still gets 1.
int messageWidthIn(int rowWidth) {
    return std::max(1, rowWidth - 2 * kInsetX - kTimeWidth - kLevelWidth - kCategoryWidth - 3 * kGap);
}

// Lays the message out in lines of `width`, broken between words where it can be and inside a word
// too long for a line (a path, a hash); returns the height of the lines.
int layOutMessage(QTextLayout& layout, int width, Qt::LayoutDirection direction) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeading);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the height is read, because setting it is what fits text
        // into the line.
        line.setLineWidth(width);
        // QTextLayout does not stack lines by itself; without a position they would all be drawn
        // at the top.
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return int(std::ceil(height));
}

// The height of one row without the spacing below it, which the callers add. Three message lines
// of 14 give 42 + 6 = 48, and a single line gives 20 unless another column's font is taller.
int rowHeight(const RowFonts& fonts, const QString& message, int rowWidth) {
    const QFontMetrics messageMetrics(fonts.message);
    QTextLayout layout(message, fonts.message);
    const int messageHeight = layOutMessage(layout, messageWidthIn(rowWidth), Qt::LeftToRight);
    const int lineHeight = std::max({QFontMetrics(fonts.time).height(), QFontMetrics(fonts.level).height(),
                                     messageMetrics.height()});
    return std::max(lineHeight, messageHeight) + 2 * kInsetY;
}

class LogEntryDelegate : public QStyledItemDelegate {
public:
    LogEntryDelegate(LogEntryList* list, QColor accent) : QStyledItemDelegate(list), list_(list), accent_(accent) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The viewport is as wide as the list, which has no frame and no scroll bars, so this
        // agrees with the width used in heightForWidth.
        const int width = list_->viewport()->width();
        return {width, rowHeight(rowFonts(list_), index.data().toString(), width) + LogEntryList::rowSpacing};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Reads the entry itself, since the model's data() hands out only the message. at() throws
        // for a row outside the entries.
        const auto& entry = list_->entryModel()->entries().at(std::size_t(index.row()));
        const RowFonts fonts = rowFonts(list_);
        // Cuts off the spacing that sizeHint added, leaving it as the gap below the row.
        const QRect row = option.rect.adjusted(0, 0, 0, -LogEntryList::rowSpacing);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = qcolor(VaelGlassTokens::surface1);
        // Scales the color's own alpha instead of replacing it, so a fill that is already
        // translucent gets fainter still.
        fill.setAlphaF(fill.alphaF() * 0.65f);
        vaelFillContinuous(*painter, QRectF(row), 6, fill);

        const RowGeometry g = rowGeometry(row, row.height() - 2 * kInsetY);
        const auto visual = [&](const QRect& r) { return QStyle::visualRect(option.direction, row, r); };
        const auto draw = [&](const QRect& r, const QFont& font, const QColor& color, const QString& text, int flags) {
            painter->setFont(font);
            painter->setPen(color);
            // visualRect moves the box but not the text inside it, so the alignment is chosen
            // separately.
            const Qt::Alignment leading = option.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
            painter->drawText(visual(r), int(leading | Qt::AlignTop) | flags, text);
        };
        const QFontMetrics categoryMetrics(fonts.category);
        QColor categoryColor = accent_;
        categoryColor.setAlphaF(0.9f);
        draw(g.time, fonts.time, qcolor(VaelGlassTokens::textMuted), logTimeText(entry.timestamp), Qt::TextSingleLine);
        draw(g.level, fonts.level, levelColor(entry.level), qs(label(entry.level)), Qt::TextSingleLine);
        draw(g.category, fonts.category, categoryColor,
             categoryMetrics.elidedText("[" + qs(entry.category) + "]", Qt::ElideRight, g.category.width()),
             Qt::TextSingleLine);
        QTextLayout message(qs(entry.message), fonts.message);
        // Lays the text out again at the width rowHeight measured with, so the lines fill the
        // height reserved for them.
        layOutMessage(message, g.message.width(), option.direction);
        painter->setPen(qcolor(VaelGlassTokens::textPrimary));
        message.draw(painter, visual(g.message).topLeft());
        painter->restore();
    }

    // A read-only field over the message, for selecting part of it.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* field = new QLineEdit(parent);
        field->setReadOnly(true);
        field->setFrame(false);
        field->setFont(rowFonts(list_).message);
        return field;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // The cast relies on createEditor returning nothing but a QLineEdit.
        auto* field = static_cast<QLineEdit*>(editor);
        field->setText(index.data().toString());
        field->selectAll();
    }
    // Left empty so that closing the field writes nothing back; the base class would pass its text
    // to the model.
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The field is a single line, so it covers the first line's height plus 2, however many
        // lines the message wraps to.
        const RowGeometry g = rowGeometry(option.rect, QFontMetrics(rowFonts(list_).message).height() + 2);
        editor->setGeometry(QStyle::visualRect(option.direction, option.rect, g.message));
    }

private:
    LogEntryList* list_;
    QColor accent_;
};

}  // namespace

QString logTimeText(const std::string& timestamp) {
    const auto t = timestamp.find('T');
    // Shorter input gives a shorter result. When "T" is the last character, t + 1 equals the
    // length, which substr accepts, and the time is empty.
    const std::string time = t == std::string::npos ? timestamp.substr(0, 8) : timestamp.substr(t + 1, 8);
    return qs(time);
}

void LogEntryModel::setEntries(std::vector<VaelLogEntry> entries) {
    // The entries may change only between these two calls. The end call emits modelReset, on which
    // the list renews its geometry.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int LogEntryModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, meaning one of the rows, has no children.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant LogEntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return qs(entries_[std::size_t(index.row())].message);
    return {};
}

Qt::ItemFlags LogEntryModel::flags(const QModelIndex& index) const {
    // Without this flag a double click would not open the field. The text still cannot change, as
    // the model has no setData of its own.
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

LogEntryList::LogEntryList(QColor accent, QWidget* parent) : QListView(parent), model_(new LogEntryModel(this)) {
    setModel(model_);
    setItemDelegate(new LogEntryDelegate(this, accent));
    setSpacing(0);
    // Rows differ in height with their message, so the view must not take one row's size for all.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells layouts that the height follows from the width, so that they ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without this the surrounding layout would keep the height of the old entries.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { updateGeometry(); });
}

// Lays out every message on each call, so the cost grows with the log. Rows of 20 and 48 give 24 +
// 52 = 76, and an empty list gives 0.
int LogEntryList::heightForWidth(int width) const {
    const RowFonts fonts = rowFonts(this);
    int height = 0;
    for (const auto& entry : model_->entries()) height += rowHeight(fonts, qs(entry.message), width) + rowSpacing;
    return height;
}

// Measures at no less than 400, so a list that is still narrow does not ask for the height of
// heavily wrapped rows.
QSize LogEntryList::sizeHint() const { return {400, heightForWidth(std::max(width(), 400))}; }
QSize LogEntryList::minimumSizeHint() const { return {200, 0}; }

void LogEntryList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Rows rewrap at the new width, and the list takes the height they then need.
    scheduleDelayedItemsLayout();
    updateGeometry();
}

}  // namespace vael::feedbackui
