#pragma once
// The studio names its icons by symbol name. A name the kit draws itself is painted from the kit's
// paths; every other name maps to a symbolic SVG of the Adwaita icon theme, tinted like the kit's.

#include <QColor>
#include <QPixmap>

#include <optional>
#include <string>
#include <string_view>

namespace vael {

class VaelButton;

// The theme file a name stands for when the kit has no symbol of that name; nothing otherwise.
std::optional<std::string> studioThemeIconPath(std::string_view symbolName);
// The symbol at `side` device-independent pixels in `color`; a null pixmap for an unknown name.
QPixmap studioSymbolPixmap(std::string_view symbolName, int side, const QColor& color, qreal devicePixelRatio = 1);
// Puts the named symbol before a kit button's text: the kit's own symbol when it has one, else the
// theme icon as the button's icon, whose shape the button fills with its label's colour.
void setStudioButtonSymbol(VaelButton& button, std::string_view symbolName);
// A theme icon by its file under the theme's scalable folder ("status/alarm-symbolic.svg"), tinted
// like studioSymbolPixmap; for a screen that draws a name differently from the studio's table.
QPixmap studioThemeFilePixmap(std::string_view themeFile, int side, const QColor& color, qreal devicePixelRatio = 1);

}  // namespace vael
