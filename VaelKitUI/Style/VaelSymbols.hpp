#pragma once
// The kit's own small symbols, drawn as filled paths so they take any colour and scale without
// image files. Each is drawn within a square: a non-square rect is centred on its shorter side.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <optional>
#include <string_view>
#include <vector>

class QPainter;

namespace vael {

enum class VaelSymbol {
    checkmark,                    // a check mark in a rounded stroke
    checkmarkCircleFill,          // a filled disc with a check mark cut out
    exclamationmarkTriangleFill,  // a filled, softly rounded triangle with an exclamation mark cut out
    globe,                        // line art: a rim, a meridian, the equator and two parallels
    xmarkCircleFill,              // a filled disc with a cross cut out
    plusCircle,                   // line art: a ring around a plus
    arrowClockwise,               // an open ring ending in an arrowhead, turning clockwise
    clockArrowCirclepath,         // an open ring turning back, around clock hands
    docOnDoc,                     // two overlapping sheets, outlined
    docOnClipboard,               // a clipboard with its clip and two lines of text
    docTextMagnifyingglass,       // a sheet with text lines under a magnifying glass
    folder,                       // a folder with its tab, outlined
    trash,                        // a bin with its lid and handle, outlined
    tagFill,                      // a filled price tag with its hole cut out
    photoOnRectangleAngled,       // a picture (hills and sun) in front of a tilted frame
    safari,                       // a compass: a ring and a needle
    checkmarkSealFill,            // a filled scalloped seal with a check mark cut out
    ladybugFill,                  // a filled beetle, its wing line and spots cut out
    sparkles,                     // a large and a small four-pointed star
    lightbulbFill,                // a filled bulb over its screw base
    bubbleLeftAndBubbleRightFill,                 // two filled speech bubbles, one over the other
    bubbleLeftAndExclamationmarkBubbleRight,      // two outlined speech bubbles, the right one with "!"
};

// Every symbol, in declaration order.
const std::vector<VaelSymbol>& allVaelSymbols();
// The symbol's name in the naming scheme of system symbol sets ("xmark.circle.fill").
std::string_view vaelSymbolName(VaelSymbol symbol);
std::optional<VaelSymbol> vaelSymbolNamed(std::string_view name);

// Filled shape of `symbol` in `rect` (non-zero winding; cut-outs are holes in the path).
QPainterPath vaelSymbolPath(VaelSymbol symbol, const QRectF& rect);
void vaelPaintSymbol(QPainter& painter, VaelSymbol symbol, const QRectF& rect, const QColor& color);

}  // namespace vael
