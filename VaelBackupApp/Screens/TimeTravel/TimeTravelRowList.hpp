#pragma once
// A list whose rows are painted, not built as widgets: only the rows that scroll into view are
// ever drawn, so a snapshot of a hundred thousand files costs nothing until it is seen. Rows share
// one height; a click lands on the row's handler with its position inside the row.

#include <QListView>

#include <functional>
#include <set>

namespace vael {

class TimeTravelRowModel;

class TimeTravelRowList : public QListView {
    Q_OBJECT
public:
    using Paint = std::function<void(int row, QPainter& painter, const QRect& rect)>;
    using Click = std::function<void(int row, const QPoint& inRow, const QSize& rowSize)>;
    // What a painted part of a row does, for the tooltip over it; empty where nothing is said.
    using Tip = std::function<QString(int row, const QPoint& inRow, const QSize& rowSize)>;

    TimeTravelRowList(int rowHeight, int rowSpacing, QWidget* parent = nullptr);
    ~TimeTravelRowList() override;

    // A new set of rows; what was built is forgotten.
    void setRows(int count, Paint paint, Click click = {});
    // Tooltips over the rows' painted parts; they stay through setRows.
    void setToolTips(Tip tip) { tip_ = std::move(tip); }
    // The tooltip a pointer resting at `inRow` inside row `row` would see.
    QString toolTipAt(int row, const QPoint& inRow) const;
    // The rows stay, drawn again (a selection or a language changed).
    void repaintRows();
    // Rows at least this wide; the list scrolls sideways beyond its own width.
    void setRowWidth(int width);
    int rowCount() const;
    // Distinct rows drawn since the last setRows.
    std::size_t rowsBuilt() const { return built_.size(); }
    // As a click at `inRow` inside row `row` would.
    void clickRow(int row, const QPoint& inRow);

private:
    friend class TimeTravelRowDelegate;
    TimeTravelRowModel* model_;
    Paint paint_;
    Click click_;
    Tip tip_;
    std::set<int> built_;
    int rowHeight_;
};

}  // namespace vael
