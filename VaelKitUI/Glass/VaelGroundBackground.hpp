#pragma once
// The full-window backdrop of the glass look: the palette's three ground colours from the
// top-leading corner to the bottom-trailing one, under a soft white glow at the top-leading corner.
//
// It takes no clicks of its own: presses on bare ground pass to the widget beneath (its parent),
// and widgets laid inside it or above it get theirs, so it serves as a window's bottom layer or as
// the container of the window's content. (Laid as an overlay above siblings, it would need
// Qt::WA_TransparentForMouseEvents, which would also hide any children from the mouse.)

#include "VaelKit/Design/VaelProductPalette.hpp"

#include <QWidget>

namespace vael {

class VaelGroundBackground : public QWidget {
    Q_OBJECT
public:
    explicit VaelGroundBackground(VaelProductPalette palette, QWidget* parent = nullptr);

    // Named apart from QWidget::palette(), which is the Qt colour palette.
    VaelProductPalette productPalette() const { return palette_; }
    void setProductPalette(VaelProductPalette palette);

    // The glow: white at this opacity inside `glowStartRadius`, fading to clear at `glowEndRadius`.
    static constexpr qreal glowOpacity = 0.09;
    static constexpr qreal glowStartRadius = 20;
    static constexpr qreal glowEndRadius = 520;

    // Paints the ground into `rect`, for owners that draw their own background.
    static void paint(QPainter& painter, const QRectF& rect, VaelProductPalette palette, Qt::LayoutDirection direction);

protected:
    void paintEvent(QPaintEvent* event) override;


private:
    VaelProductPalette palette_;
};

}  // namespace vael
