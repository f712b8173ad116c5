#pragma once
// The kit's own small symbols, drawn as filled paths so they take any colour and scale without
// image files. Each is drawn within a square: a non-square rect is centred on its shorter side.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace vael {

enum class VaelSymbol {
    checkmark,                    // a check mark in a rounded stroke
    checkmarkCircleFill,          // a filled disc with a check mark cut out
    exclamationmarkTriangleFill,  // a filled, softly rounded triangle with an exclamation mark cut out
    globe,                        // line art: a rim, a meridian, the equator and two parallels
};

// Filled shape of `symbol` in `rect` (non-zero winding; cut-outs are holes in the path).
QPainterPath vaelSymbolPath(VaelSymbol symbol, const QRectF& rect);
void vaelPaintSymbol(QPainter& painter, VaelSymbol symbol, const QRectF& rect, const QColor& color);

}  // namespace vael
