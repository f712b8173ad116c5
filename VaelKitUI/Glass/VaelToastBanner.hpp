#pragma once
// A dark capsule banner with a status symbol and a white message: the warning triangle in the
// warning colour for errors, otherwise the check mark in the success colour. It has no timer and
// no dismissal; whoever shows it decides when it goes.

#include <QString>
#include <QWidget>

namespace vael {

class VaelToastBanner : public QWidget {
    Q_OBJECT
public:
    VaelToastBanner(const QString& message, bool isError, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    bool isError() const { return isError_; }

    static constexpr qreal messageFontSize = 12;  // the callout text style
    static constexpr qreal spacing = 8;
    static constexpr qreal horizontalPadding = 16;
    static constexpr qreal verticalPadding = 10;
    static constexpr qreal fillOpacity = 0.84;  // black
    static constexpr qreal shadowOpacity = 0.35;
    static constexpr qreal shadowBlurRadius = 12;
    static constexpr qreal shadowOffsetY = 4;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the symbol and the message are drawn in the banner at its current size and direction.
    QRectF symbolRect() const;
    QRectF messageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont messageFont() const;
    qreal symbolSize() const;
    QRectF mirrored(const QRectF& leftToRight) const;

    QString message_;
    bool isError_;
};

}  // namespace vael
