#pragma once
// The studio names its icons by symbol name. A name the kit draws itself is painted from the kit's
// paths; every other name maps to a symbolic SVG of the Adwaita icon theme, tinted like the kit's.

#include <QColor>
#include <QPixmap>

#include <optional>
#include <string>
#include <string_view>

namespace vael {

// The theme file a name stands for when the kit has no symbol of that name; nothing otherwise.
std::optional<std::string> studioThemeIconPath(std::string_view symbolName);
// The symbol at `side` device-independent pixels in `color`; a null pixmap for an unknown name.
QPixmap studioSymbolPixmap(std::string_view symbolName, int side, const QColor& color, qreal devicePixelRatio = 1);

}  // namespace vael
