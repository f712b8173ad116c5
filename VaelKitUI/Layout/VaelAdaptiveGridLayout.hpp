#pragma once
// A grid with as many equal columns as fit the width, each at least `minimumColumnWidth` wide
// (always at least one), `spacing` apart; items fill their cells row by row, rows `lineSpacing`
// apart and as tall as their tallest item. Hidden widgets take no cell. The layout answers
// height-for-width, so it gets taller as columns drop out.

#include <QLayout>
#include <QList>

namespace vael {

class VaelAdaptiveGridLayout : public QLayout {
    Q_OBJECT
public:
    VaelAdaptiveGridLayout(qreal minimumColumnWidth, qreal spacing, qreal lineSpacing, QWidget* parent = nullptr);
    ~VaelAdaptiveGridLayout() override;

    // How many columns `width` holds.
    int columnCount(qreal width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> visibleItems() const;
    // Lays the items out in `area`, moving them only when `place`; returns the height used.
    qreal arrange(const QRect& area, bool place) const;

    QList<QLayoutItem*> items_;
    qreal minimumColumnWidth_;
    qreal spacing_;
    qreal lineSpacing_;
};

}  // namespace vael
