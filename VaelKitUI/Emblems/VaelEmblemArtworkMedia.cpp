/*
 * Draws two emblems in box units and lists them as rows pairing an identity with its routine. The
 * family's draw call passes its position range to the shared lookup and returns that lookup's
 * answer.
 */
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"
#include "VaelKitUI/Emblems/VaelEmblemArtwork.hpp"
#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>

namespace vael {
namespace {

using namespace VaelFlatDraw;

// A screen with a play symbol.
void drawFocus(QPainter& painter, const VaelEmblemTone& tone) {
    displayFrame(painter, tone);
    fill(painter, polygon({{44, 36.5}, {60, 44.5}, {44, 52.5}}), tone.primary());
    fill(painter, ellipse(27.8, 30.3, 6.4, 6.4), VaelFlatPaint::color(tone.accentColor()));
}

// A document with three lines of text.
void drawJournal(QPainter& painter, const VaelEmblemTone& tone) {
    // The sheet goes down first because a cut-out can erase only what is already drawn.
    foldedSheet(painter, tone);
    // In white glass 0.55 becomes 0.55 x 1.15 = 0.6325, so the lines keep about 37 % of the
    // sheet's coverage.
    const VaelFlatPaint line = tone.cutout(0.55);
    fill(painter, roundedRect(35, 47.5, 22, 4.2, 2.1), line);
    fill(painter, roundedRect(35, 56, 30, 4.2, 2.1), line);
    fill(painter, roundedRect(35, 64.5, 17, 4.2, 2.1), line);
}

}  // namespace

std::span<const emblems::EmblemRoutineRow> emblems::mediaModelEmblems() {
    // Static storage keeps the rows alive after the return; the span only points at them.
    static constexpr std::array<EmblemRoutineRow, 2> rows{{
        {VaelAppIdentity::vaelFocus, drawFocus},
        {VaelAppIdentity::vaelJournal, drawJournal},
    }};
    return rows;
}

bool VaelEmblemArtworkMedia::draw(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone) {
    return emblems::drawInRange(identity, 27, 42, painter, tone);
}

}  // namespace vael
