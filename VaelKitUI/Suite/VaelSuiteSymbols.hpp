#pragma once
// The symbols the suite widgets name by their system symbol names ("bolt.fill", "memorychip"),
// drawn as filled paths so they take any colour and scale without image files: the kit's own
// symbols (VaelSymbols.hpp) under their names, the rest drawn here. Each is drawn within a square;
// a non-square rect is centred on its shorter side.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <string_view>

class QPainter;

namespace vael {

// Whether the kit draws the symbol of that name.
bool hasVaelSuiteSymbol(std::string_view systemName);
// Its filled shape (non-zero winding; cut-outs are holes); an empty path for an unknown name.
QPainterPath vaelSuiteSymbolPath(std::string_view systemName, const QRectF& rect);
void vaelPaintSuiteSymbol(QPainter& painter, std::string_view systemName, const QRectF& rect, const QColor& color);

}  // namespace vael
