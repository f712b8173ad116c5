#pragma once

namespace vael {
class ComponentGallery;

// Colour tokens, palettes, buttons, card, toast, input field and the flow layout.
void addStyleSections(ComponentGallery& gallery);
}  // namespace vael
