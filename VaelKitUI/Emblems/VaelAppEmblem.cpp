#include "VaelKitUI/Emblems/VaelAppEmblem.hpp"

#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"

#include <QPainter>

#include <cmath>

namespace vael {

namespace {
constexpr qreal kBackingScale = 2;

int sideOf(qreal size) { return std::isfinite(size) && size > 0 ? static_cast<int>(std::ceil(size)) : 0; }
}  // namespace

VaelAppEmblem::VaelAppEmblem(VaelAppIdentity app, qreal size, bool asTemplate, QWidget* parent)
    : QWidget(parent), app_(app), size_(size), asTemplate_(asTemplate) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize VaelAppEmblem::sizeHint() const { return {sideOf(size_), sideOf(size_)}; }

void VaelAppEmblem::paintEvent(QPaintEvent*) {
    const int side = sideOf(size_);
    if (side == 0) return;
    QImage bitmap = VaelEmblemRenderer::image(app_, size_, kBackingScale, asTemplate_).bitmap;
    if (asTemplate_) {
        // A template keeps only its coverage; the colour comes from where it is shown.
        bitmap = bitmap.copy();
        QPainter tint(&bitmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(bitmap.rect(), palette().color(QPalette::WindowText));
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Square image in a square frame: fitting to the aspect ratio is filling the centred frame.
    const qreal drawn = std::min<qreal>(size_, std::min(width(), height()));
    const QRectF target((width() - drawn) / 2, (height() - drawn) / 2, drawn, drawn);
    painter.drawImage(target, bitmap);
}

}  // namespace vael
