#pragma once
// The kit's look for the ordinary Qt widgets a program places beside the kit's own: a palette and
// a small style sheet made from the glass tokens and one product palette, so push buttons, combo
// boxes, menus, lists and tool tips read as light text on the dark ground like the glass widgets.
// Every program of the kit applies it once at start, before it builds its windows.

#include "VaelKit/Design/VaelProductPalette.hpp"

#include <QPalette>
#include <QString>

class QApplication;

namespace vael {

// Corner radius of the controls the style sheet draws (combo boxes, push buttons); the language
// picker's focus ring follows it.
inline constexpr qreal kVaelControlCornerRadius = 8;

// Every colour group of every role. Colours that fill a window of their own (menus, pop-ups, tool
// tips) are opaque: the glass tokens flattened over the palette's ground.
QPalette vaelApplicationPalette(VaelProductPalette palette);

// What the palette alone cannot reach: menus, the menu bar, scroll bars, combo boxes, group boxes,
// tables and lists, tabs, tool tips and check boxes, and push buttons drawn as glass buttons. Line
// edits are left to the palette, so the kit's own glass fields keep theirs.
QString vaelApplicationStyleSheet(VaelProductPalette palette);

// The Fusion style (it draws from the palette alone, whatever the desktop's theme), the palette,
// the style sheet, and the application font at the kit's body size (13 points) in its own family.
// Inside a scroll area the wheel scrolls the page: a combo box, a spin box or a slider there takes
// it only once it has the focus, and the wheel no longer gives it the focus.
void vaelApplyApplicationLook(QApplication& application, VaelProductPalette palette);

}  // namespace vael
