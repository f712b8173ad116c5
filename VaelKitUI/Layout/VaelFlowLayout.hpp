#pragma once
// A QLayout that flows its items along a row at their size hints and wraps to a new row when the
// next item would pass the width, like words in a paragraph. Rows are top-aligned and start at the
// leading edge (the right one, right to left); items are never offered less than their size hint.
// Hidden widgets take no room.
//
// The layout answers height-for-width, so a window gets taller as it gets narrower. Its minimum
// width is its widest item, as for any Qt layout whose items cannot shrink; an item wider than the
// room the layout is actually given still starts its own row and runs past the trailing edge.

#include <QLayout>
#include <QList>

namespace vael {

class VaelFlowLayout : public QLayout {
    Q_OBJECT
public:
    // `spacing`: the gap between neighbours in a row; `lineSpacing`: the gap between rows.
    VaelFlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent = nullptr);
    ~VaelFlowLayout() override;

    qreal itemSpacing() const { return spacing_; }
    void setItemSpacing(qreal spacing);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal lineSpacing);
    // QLayout's own spacing is the in-row gap, rounded.
    int spacing() const override;
    void setSpacing(int spacing) override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> visibleItems() const;

    QList<QLayoutItem*> items_;
    qreal spacing_;
    qreal lineSpacing_;
};

}  // namespace vael
