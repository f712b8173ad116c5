/*
 * Draws two shield emblems and lists them as rows pairing an identity with its routine. The
 * family's draw call passes its position range to the shared lookup. In both routines the shield
 * is painted first, since the details on it may be cut-outs.
 */
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"
#include "VaelKitUI/Emblems/VaelEmblemArtwork.hpp"
#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>

namespace vael {
namespace {

using namespace VaelFlatDraw;

// A shield with a diamond.
void drawChart(QPainter& painter, const VaelEmblemTone& tone) {
    splitShield(painter, tone);
    // The diamond spans x 42 to 58, so it bridges the gap between the shield's halves and marks
    // both.
    fill(painter, polygon({{50, 39.5}, {58, 48.5}, {50, 57.5}, {42, 48.5}}), tone.onPrimaryAccent());
}

}  // namespace

void drawVaelBackup(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath shield = path();
    shield.moveTo(50, 22.5);
    shield.lineTo(73, 31.2);
    shield.cubicTo(73, 49.6, 65.8, 65.8, 50, 76.5);
    shield.cubicTo(34.2, 65.8, 27, 49.6, 27, 31.2);
    shield.closeSubpath();
    fill(painter, shield, tone.primary());

    // 275 degrees of dial, open at the top, ending at the arrow head on its upper left.
    constexpr qreal dialStart = -0.8726646259971648;  // -50 degrees
    constexpr qreal dialEnd = 3.9269908169872414;     // 225 degrees
    stroke(painter, arc({50, 49}, 12.5, dialStart, dialEnd), tone.cutout(0.92), 3.4);
    // Overlaps the dial's end near (41.2, 40.2). In white glass 0.92 x 1.15 is clamped to 1, so
    // both erase fully and the overlap shows no seam.
    fill(painter, polygon({{37, 43}, {44.5, 36.5}, {45, 44.5}}), tone.cutout(0.92));

    stroke(painter, polyline({{50, 41.5}, {50, 49.5}, {56.5, 53}}), tone.cutout(1.0), 3.4);
    // Centred on (50, 49.5), where the hands bend. It must follow their cut-out, which would
    // otherwise erase it.
    fill(painter, ellipse(47.2, 46.7, 5.6, 5.6), VaelFlatPaint::color(tone.accentColor()));
}

std::span<const emblems::EmblemRoutineRow> emblems::systemNetModelEmblems() {
    static constexpr std::array<EmblemRoutineRow, 2> rows{{
        {VaelAppIdentity::vaelChart, drawChart},
        {VaelAppIdentity::vaelBackup, drawVaelBackup},
    }};
    return rows;
}

bool VaelEmblemArtworkSystemNet::draw(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone) {
    return emblems::drawInRange(identity, 43, 75, painter, tone);
}

}  // namespace vael
