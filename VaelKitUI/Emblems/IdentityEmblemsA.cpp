// Emblems of the identities at catalogue positions 0-23.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>
#include <cmath>

namespace vael::emblems {
namespace {

using namespace VaelFlatDraw;

// A dot or disc by its centre and radius.
QPainterPath disc(qreal cx, qreal cy, qreal radius) {
    return ellipse(cx - radius, cy - radius, 2 * radius, 2 * radius);
}

// Maps: a desk globe with meridian and parallels, a place marked on it, on a half-ring stand.
void drawAtlas(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF centre{52, 44};
    constexpr qreal radius = 19;
    stroke(painter, arc(centre, 24.5, 1.5707963267948966, 4.71238898038469), tone.mid(), 3.4);
    stroke(painter, polyline({{52, 68.5}, {52, 73}}), tone.mid(), 3.4);
    fill(painter, roundedRect(40, 72, 24, 4.6, 2.3), tone.primaryAlpha(0.82));

    fill(painter, disc(centre.x(), centre.y(), radius), tone.primary());
    // Lines stop short of the rim so that the flat look paints nothing outside the globe.
    const VaelFlatPaint line = tone.cutout(0.92);
    stroke(painter, ellipse(45, 26.5, 14, 35), line, 2.6);
    stroke(painter, polyline({{35.5, 44}, {68.5, 44}}), line, 2.6);
    stroke(painter, polyline({{39.5, 34.5}, {64.5, 34.5}}), line, 2.6);
    stroke(painter, polyline({{39.5, 53.5}, {64.5, 53.5}}), line, 2.6);
    fill(painter, disc(61.5, 38.5, 3.6), VaelFlatPaint::color(tone.accentColor()));
}

// File transfer: one arrow going out, one coming back.
void drawBeam(QPainter& painter, const VaelEmblemTone& tone) {
    stroke(painter, polyline({{26, 36}, {70, 36}}), tone.primary(), 6);
    stroke(painter, polyline({{59, 25}, {71, 36}, {59, 47}}), tone.primary(), 6);
    stroke(painter, polyline({{74, 64}, {30, 64}}), tone.mid(), 6);
    stroke(painter, polyline({{41, 53}, {29, 64}, {41, 75}}), tone.mid(), 6);
}

// Painting: a palette with a thumb hole and paint wells, and a brush laid across it.
void drawCanvas(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath palette = path();
    palette.moveTo(46, 30);
    palette.cubicTo(61, 30, 73, 38.5, 73, 50);
    palette.cubicTo(73, 58, 67, 59, 62, 59);
    palette.cubicTo(57.5, 59, 55.5, 62, 57, 66);
    palette.cubicTo(58.5, 70.5, 54, 74, 46, 74);
    palette.cubicTo(31.5, 74, 21, 64, 21, 52);
    palette.cubicTo(21, 40, 32, 30, 46, 30);
    palette.closeSubpath();
    fill(painter, palette, tone.primary());
    fill(painter, disc(33, 58, 4.6), tone.cutout(1.0));
    const VaelFlatPaint well = tone.onPrimaryAccent();
    fill(painter, disc(32.5, 44, 4.2), well);
    fill(painter, disc(44.5, 38.5, 4.2), well);
    fill(painter, disc(45, 63, 4.2), well);

    stroke(painter, polyline({{80, 20}, {56, 47}}), tone.cutout(1.0), 11);
    stroke(painter, polyline({{78, 22}, {66.5, 35}}), tone.primary(), 4.6);
    QPainterPath tip = path();
    tip.moveTo(62.5, 36.5);
    tip.lineTo(68, 41.5);
    tip.cubicTo(66, 47, 61, 50.5, 55, 51.5);
    tip.cubicTo(55.5, 45.5, 58, 40, 62.5, 36.5);
    tip.closeSubpath();
    fill(painter, tip, tone.accent());
}

// Disk utility: a drive with its platter, spindle and read arm.
void drawDisk(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(25, 21, 50, 58, 8), tone.primary());
    fill(painter, disc(50, 44, 17.5), tone.cutout(0.55));
    fill(painter, disc(50, 44, 4.4), tone.primary());
    stroke(painter, polyline({{65, 66}, {56.5, 51}}), tone.primary(), 4.2);
    fill(painter, disc(65, 66, 4), tone.primary());
    fill(painter, roundedRect(31, 69.5, 12, 3.6, 1.8), tone.onPrimaryAccent());
}

// Voice messages: a speech bubble carrying a sound wave.
void drawEcho(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(21, 23, 58, 42, 14), tone.primary());
    fill(painter, polygon({{30, 58}, {28, 77}, {46, 63}}), tone.primary());

    static constexpr std::array<std::array<qreal, 2>, 5> bars{{{32, 5}, {41, 10}, {50, 14}, {59, 8}, {68, 4}}};
    for (const auto& [x, half] : bars) stroke(painter, polyline({{x, 44 - half}, {x, 44 + half}}), tone.cutout(0.92), 4);
}

// Flow: three streams merging into one arrow.
void drawFlux(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath upper = path();
    upper.moveTo(25, 29);
    upper.cubicTo(43, 29, 42, 50, 60, 50);
    QPainterPath lower = path();
    lower.moveTo(25, 71);
    lower.cubicTo(43, 71, 42, 50, 60, 50);
    stroke(painter, upper, tone.mid(), 4.6);
    stroke(painter, lower, tone.mid(), 4.6);
    stroke(painter, polyline({{25, 50}, {62, 50}}), tone.primary(), 5);
    fill(painter, polygon({{59, 38}, {78, 50}, {59, 62}}), tone.primary());
    fill(painter, disc(25, 29, 3.8), tone.accent());
    fill(painter, disc(25, 71, 3.8), tone.accent());
}

// Fonts: a capital letter on a glyph cell, standing on its baseline.
void drawGlyph(QPainter& painter, const VaelEmblemTone& tone) {
    const QPainterPath cell = roundedRect(22, 22, 56, 56, 9);
    fill(painter, cell, tone.soft());
    stroke(painter, cell, tone.stroke(), 3);
    stroke(painter, polyline({{28, 68}, {72, 68}}), tone.accent(), 2.2);
    stroke(painter, polyline({{37, 67}, {50, 31}, {63, 67}}), tone.primary(), 7);
    stroke(painter, polyline({{42.5, 56}, {57.5, 56}}), tone.primary(), 5.4);
    fill(painter, disc(50, 31, 3), VaelFlatPaint::color(tone.accentColor()));
}

// Harbour: an anchor.
void drawHarbor(QPainter& painter, const VaelEmblemTone& tone) {
    stroke(painter, disc(50, 27, 5.2), tone.primary(), 4);
    stroke(painter, polyline({{50, 32.5}, {50, 74}}), tone.primary(), 5);
    stroke(painter, polyline({{38, 40}, {62, 40}}), tone.primary(), 5);
    stroke(painter, arc({50, 52}, 22, 0.3490658503988659, 2.792526803190927), tone.primary(), 5);
    fill(painter, polygon({{73.5, 49.5}, {64.5, 60}, {77.5, 63.5}}), tone.primary());
    fill(painter, polygon({{26.5, 49.5}, {35.5, 60}, {22.5, 63.5}}), tone.primary());
}

// Ink: a pen nib with its slit and breather hole, and a drop at the tip.
void drawInk(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath nib = path();
    nib.moveTo(39, 22);
    nib.lineTo(61, 22);
    nib.lineTo(63, 38);
    nib.cubicTo(68, 46, 63, 58, 50, 76);
    nib.cubicTo(37, 58, 32, 46, 37, 38);
    nib.closeSubpath();
    fill(painter, nib, tone.primary());
    fill(painter, roundedRect(36.5, 33, 27, 3.6, 1.8), tone.cutout(0.55));
    fill(painter, disc(50, 50, 3.8), tone.cutout(1.0));
    stroke(painter, polyline({{50, 53}, {50, 71}}), tone.cutout(1.0), 2.4);
}

// Quick notes: a sticky note with a turned-up corner and a pencil.
void drawJot(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath note = path();
    note.moveTo(28, 24);
    note.lineTo(62, 24);
    note.cubicTo(65.3, 24, 68, 26.7, 68, 30);
    note.lineTo(68, 58);
    note.lineTo(54, 72);
    note.lineTo(28, 72);
    note.cubicTo(24.7, 72, 22, 69.3, 22, 66);
    note.lineTo(22, 30);
    note.cubicTo(22, 26.7, 24.7, 24, 28, 24);
    note.closeSubpath();
    fill(painter, note, tone.primary());
    QPainterPath corner = path();
    corner.moveTo(68, 58);
    corner.lineTo(58, 58);
    corner.cubicTo(55.8, 58, 54, 59.8, 54, 62);
    corner.lineTo(54, 72);
    corner.closeSubpath();
    fill(painter, corner, tone.isWhiteGlass() ? VaelFlatPaint::cutout(0.55) : tone.accent());

    const VaelFlatPaint line = tone.cutout(0.55);
    stroke(painter, polyline({{29, 35}, {50, 35}}), line, 3.6);
    stroke(painter, polyline({{29, 44}, {44, 44}}), line, 3.6);

    stroke(painter, polyline({{81, 28}, {47, 62}}), tone.cutout(1.0), 11);
    stroke(painter, polyline({{78, 31}, {57.5, 51.5}}), tone.primary(), 6);
    fill(painter, polygon({{60, 54}, {55, 49}, {48.5, 60.5}}), tone.mid());
    stroke(painter, polyline({{78, 31}, {75, 34}}), tone.accent(), 6);
}

}  // namespace

std::span<const EmblemRoutineRow> identityEmblemsA() {
    static constexpr std::array<EmblemRoutineRow, 24> rows{{
        {VaelAppIdentity::vaelAtlas, drawAtlas},
        {VaelAppIdentity::vaelBeam, drawBeam},
        {VaelAppIdentity::vaelCanvas, drawCanvas},
        {VaelAppIdentity::vaelDisk, drawDisk},
        {VaelAppIdentity::vaelEcho, drawEcho},
        {VaelAppIdentity::vaelFlux, drawFlux},
        {VaelAppIdentity::vaelGlyph, drawGlyph},
        {VaelAppIdentity::vaelHarbor, drawHarbor},
        {VaelAppIdentity::vaelInk, drawInk},
        {VaelAppIdentity::vaelJot, drawJot},
        {VaelAppIdentity::vaelKiln, drawProvisionalEmblem},
        {VaelAppIdentity::vaelLens, drawProvisionalEmblem},
        {VaelAppIdentity::vaelMint, drawProvisionalEmblem},
        {VaelAppIdentity::vaelNest, drawProvisionalEmblem},
        {VaelAppIdentity::vaelOrbit, drawProvisionalEmblem},
        {VaelAppIdentity::vaelPulse, drawProvisionalEmblem},
        {VaelAppIdentity::vaelQuill, drawProvisionalEmblem},
        {VaelAppIdentity::vaelRelay, drawProvisionalEmblem},
        {VaelAppIdentity::vaelSync, drawProvisionalEmblem},
        {VaelAppIdentity::vaelTide, drawProvisionalEmblem},
        {VaelAppIdentity::vaelUmbra, drawProvisionalEmblem},
        {VaelAppIdentity::vaelVista, drawProvisionalEmblem},
        {VaelAppIdentity::vaelWeave, drawProvisionalEmblem},
        {VaelAppIdentity::vaelXeno, drawProvisionalEmblem},
    }};
    return rows;
}

}  // namespace vael::emblems
