#pragma once
// The drawings of the kit's symbols beyond the first four, for vaelSymbolPath.

#include "VaelKitUI/Style/VaelSymbols.hpp"

namespace vael::symbolshapes {

// `symbol` filled within the square `box`; empty for the four drawn by VaelSymbols.cpp itself.
QPainterPath path(VaelSymbol symbol, const QRectF& box);

}  // namespace vael::symbolshapes
