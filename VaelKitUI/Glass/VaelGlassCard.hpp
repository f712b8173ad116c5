#pragma once
// A glass card: its content inset by `padding` on every edge, over a continuous rounded rectangle
// filled with surface1 and edged with a 1-point borderSubtle border inside the card's bounds.

#include <QWidget>

namespace vael {

class VaelGlassCard : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content`, which may be null for an empty card.
    VaelGlassCard(qreal padding, qreal cornerRadius, QWidget* content, QWidget* parent = nullptr);

    qreal padding() const { return padding_; }
    qreal cornerRadius() const { return cornerRadius_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal padding_;
    qreal cornerRadius_;
    QWidget* content_;
};

}  // namespace vael
