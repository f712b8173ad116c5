/*
 * Passes the identity to the shared range lookup with bounds 0 and 26, returning its answer
 * unchanged.
 */
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"
#include "VaelKitUI/Emblems/VaelEmblemArtwork.hpp"

namespace vael::VaelEmblemArtworkProductivity {

bool draw(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone) {
    return emblems::drawInRange(identity, 0, 26, painter, tone);
}

}  // namespace vael::VaelEmblemArtworkProductivity
