#pragma once
// The version capsule: "v1.4.2" or "v1.4.2 (142)" in a small semibold monospaced face on a faint
// glass fill with a 1-point border inside its edge. It has no state beyond what it shows and no
// actions. Lengths are device-independent pixels.

#include "VaelKit/Versioning/VaelVersionBadge.hpp"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QWidget>

namespace vael {

class VaelVersionBadgeView : public QWidget {
    Q_OBJECT
public:
    explicit VaelVersionBadgeView(VaelVersionBadge badge, QWidget* parent = nullptr);

    const VaelVersionBadge& badge() const { return badge_; }
    QString text() const;

    // The badge's face: the pinned monospaced family, 10 pixels, semibold.
    static QFont badgeFont();
    // The capsule around `bounds`. Rounded ends stand in for the kit's continuous-corner shape
    // until the glass styles provide it.
    static QPainterPath capsulePath(const QRectF& bounds);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VaelVersionBadge badge_;
};

}  // namespace vael
