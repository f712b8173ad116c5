#pragma once

namespace vael {
class ComponentGallery;

// Ordinary Qt widgets of each kind a screen is built from, in the application look, so one picture
// shows them beside the kit's own.
void addStandardSections(ComponentGallery& gallery);
}  // namespace vael
