#pragma once
// The demo program's section for the main menu and the version badge.

class QWidget;

namespace vael {

// Adds a section to `parent` (into its layout, or a new vertical one): a live main menu with a
// File menu (a shortcut that yields to text editing, a dynamic language submenu), the standard
// Edit and Window menus and one extra menu, a text field to try the editing keys on, and the
// version badge with and without its build number on a dark ground.
void addMenuDemoSection(QWidget* parent);

}  // namespace vael
