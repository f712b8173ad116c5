#pragma once
// The panels, title bar and language controls as one section of a component demo window.

class QWidget;

namespace vael {

// Adds a group with a title-bar preview, the language picker and menu button, a tear-off region
// and buttons that open a floating panel, a draggable panel and a unified-title-bar window.
// Appends to `parent`'s layout, or gives `parent` a vertical layout when it has none.
void addPanelsDemoSection(QWidget* parent);

}  // namespace vael
