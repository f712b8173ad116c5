#pragma once
// The three emblem families. Each draws the identities of its range of catalogue positions and
// nothing else; the renderer asks them in order and stops at the first that draws.

#include "VaelKit/Identity/VaelAppIdentity.hpp"

class QPainter;

namespace vael {

class VaelEmblemTone;

namespace VaelEmblemArtworkProductivity {  // positions 0-26
// Draws `identity` and returns true when it is in the family's range; otherwise draws nothing.
bool draw(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone);
}

namespace VaelEmblemArtworkMedia {  // positions 27-42
bool draw(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone);
}

namespace VaelEmblemArtworkSystemNet {  // positions 43-75
bool draw(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone);
}

// This program's own emblem: a shield carrying a clock dial with a circular arrow.
void drawVaelBackup(QPainter& painter, const VaelEmblemTone& tone);

}  // namespace vael
