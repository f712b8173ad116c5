#pragma once
// Private to the emblem families: each identity's drawing routine is listed in exactly one table.
// The model emblems sit in their family's file; the others are in three group files
// (IdentityEmblemsA/B/C.cpp), split so that each can be designed on its own. To redraw an
// emblem, change its routine in the file whose table lists the identity (see VaelFlatDraw.hpp for
// the rules). The
// EmblemContactSheet test writes build/artifacts/emblem-contact-sheet.png with every emblem in
// both looks, for checking weight and detail against the model emblems.

#include "VaelKit/Identity/VaelAppIdentity.hpp"

#include <span>

class QPainter;

namespace vael {

class VaelEmblemTone;

namespace emblems {

using EmblemRoutine = void (*)(QPainter& painter, const VaelEmblemTone& tone);

struct EmblemRoutineRow {
    VaelAppIdentity identity;
    EmblemRoutine draw;
};

std::span<const EmblemRoutineRow> mediaModelEmblems();      // positions 30, 34
std::span<const EmblemRoutineRow> systemNetModelEmblems();  // positions 73, 74
std::span<const EmblemRoutineRow> identityEmblemsA();    // positions 0-23
std::span<const EmblemRoutineRow> identityEmblemsB();    // positions 24-29, 31-33, 35-49
std::span<const EmblemRoutineRow> identityEmblemsC();    // positions 50-72, 75

// The routine listed for `identity`, or null when no table lists it.
EmblemRoutine routineFor(VaelAppIdentity identity);

// Draws `identity` when its position lies in first...last and a routine is listed for it.
bool drawInRange(VaelAppIdentity identity, int first, int last, QPainter& painter, const VaelEmblemTone& tone);

}  // namespace emblems
}  // namespace vael
