#pragma once
// Where a floating panel goes on screen. Pure geometry on Qt's screen coordinates (y grows
// downwards), so the rules can be checked with made-up screens.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <span>

namespace vael {

struct VaelScreenArea {
    QRect frame;         // the whole screen
    QRect visibleFrame;  // without panels and docks
};

// The panel's top-left corner that puts its bottom-left corner on the anchor's bottom-left corner.
QPoint vaelPanelOriginAtAnchor(const QRect& anchorFrame, QSize panelSize);

// The screen under the pointer, else the primary screen, else the first; nullopt without screens.
std::optional<VaelScreenArea> vaelActiveScreen(QPoint mouse, std::span<const VaelScreenArea> screens,
                                               std::optional<std::size_t> primaryIndex);

// Centred horizontally on the visible frame and 40 points above its vertical centre, but with the
// panel's bottom edge never closer than 24 points to the visible frame's bottom.
QPoint vaelPanelOriginCentredOn(const QRect& visibleFrame, QSize panelSize);

}  // namespace vael
