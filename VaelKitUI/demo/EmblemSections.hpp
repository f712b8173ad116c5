#pragma once
// The brand marks and a row of emblems as sections of the component demo.

namespace vael {

class ComponentGallery;

void addEmblemSections(ComponentGallery& gallery);

}  // namespace vael
