// Emblems of the identities at catalogue positions 0-23.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>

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
    // A half ring on the left, from the bottom of the globe (90 degrees) round to its top (270).
    QPainterPath holder = arc(centre, 24.5, 1.5707963267948966, 4.71238898038469);
    holder.addPath(polyline({{52, 68.5}, {52, 70}}));
    stroke(painter, holder, tone.mid(), 3.4);
    fill(painter, roundedRect(40, 72, 24, 4.6, 2.3), tone.primaryAlpha(0.82));

    fill(painter, disc(centre.x(), centre.y(), radius), tone.primary());
    // Lines stop short of the rim so that the flat look paints nothing outside the globe.
    const VaelFlatPaint line = tone.cutout(0.92);
    stroke(painter, ellipse(45, 26.5, 14, 35), line, 2.6);
    stroke(painter, polyline({{35.5, 44}, {68.5, 44}}), line, 2.6);
    stroke(painter, polyline({{39.5, 34.5}, {64.5, 34.5}}), line, 2.6);
    stroke(painter, polyline({{39.5, 53.5}, {64.5, 53.5}}), line, 2.6);
    fill(painter, disc(61.5, 38.5, 3.6), tone.onPrimaryAccent());
}

// File transfer: one arrow going out, one coming back.
void drawBeam(QPainter& painter, const VaelEmblemTone& tone) {
    // Shaft and head are one path, so a translucent arrow is not darker where they meet.
    QPainterPath out = polyline({{26, 36}, {70, 36}});
    out.addPath(polyline({{59, 25}, {71, 36}, {59, 47}}));
    stroke(painter, out, tone.primary(), 6);
    QPainterPath back = polyline({{74, 64}, {30, 64}});
    back.addPath(polyline({{41, 53}, {29, 64}, {41, 75}}));
    stroke(painter, back, tone.mid(), 6);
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

    stroke(painter, polyline({{66, 36}, {55, 49}}), tone.cutout(1.0), 11);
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
    // The arms: the lower arc from 20 to 160 degrees.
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

    stroke(painter, polyline({{66, 43}, {47, 62}}), tone.cutout(1.0), 11);
    stroke(painter, polyline({{78, 31}, {57.5, 51.5}}), tone.primary(), 6);
    fill(painter, polygon({{60, 54}, {55, 49}, {48.5, 60.5}}), tone.mid());
    stroke(painter, polyline({{78, 31}, {75, 34}}), tone.accent(), 6);
}

// Firing: a domed kiln with a chimney and a flame behind its arched door.
void drawKiln(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(58, 19, 8, 14, 2), tone.primary());
    QPainterPath dome = path();
    dome.moveTo(23, 76);
    dome.lineTo(23, 50);
    dome.cubicTo(23, 35, 35, 25, 50, 25);
    dome.cubicTo(65, 25, 77, 35, 77, 50);
    dome.lineTo(77, 76);
    dome.closeSubpath();
    fill(painter, dome, tone.primary());

    QPainterPath door = path();
    door.moveTo(37, 76);
    door.lineTo(37, 59);
    door.cubicTo(37, 51.8, 42.8, 46, 50, 46);
    door.cubicTo(57.2, 46, 63, 51.8, 63, 59);
    door.lineTo(63, 76);
    door.closeSubpath();
    fill(painter, door, tone.cutout(1.0));

    QPainterPath flame = path();
    flame.moveTo(49, 50);
    flame.cubicTo(57, 55, 59, 61, 58, 66);
    flame.cubicTo(57.3, 70, 54, 72.5, 50, 72.5);
    flame.cubicTo(45.5, 72.5, 42, 69.5, 42, 65.5);
    flame.cubicTo(42, 62, 44, 60, 46, 58.5);
    flame.cubicTo(46, 61.5, 47.5, 63, 49.5, 63.5);
    flame.cubicTo(48, 59, 48, 54, 49, 50);
    flame.closeSubpath();
    fill(painter, flame, VaelFlatPaint::color(tone.accentColor()));
    stroke(painter, polyline({{30, 38}, {70, 38}}), tone.cutout(0.55), 2.6);
}

// Photography: a lens with its six-bladed aperture.
void drawLens(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF centre{50, 50};
    fill(painter, disc(centre.x(), centre.y(), 28), tone.primary());
    stroke(painter, disc(centre.x(), centre.y(), 23), tone.cutout(0.55), 2);
    const VaelFlatPaint blade = tone.cutout(0.92);
    fill(painter, polygon({onCircle(centre, 9.5, 0), onCircle(centre, 9.5, 60), onCircle(centre, 9.5, 120),
                           onCircle(centre, 9.5, 180), onCircle(centre, 9.5, 240), onCircle(centre, 9.5, 300)}),
         blade);
    // Each blade edge runs on from a corner of the opening, along the side before it, to the barrel.
    for (int i = 0; i < 6; ++i) {
        RotatedPart part(painter, centre, 60.0 * i);
        stroke(painter, polyline({{4.75, 8.23}, {-2.3, 20.4}}), blade, 2.4);
    }
    fill(painter, disc(63.5, 31.5, 3.2), VaelFlatPaint::color(tone.accentColor()));
}

// Money: a coin stamped with a leaf, in front of another coin.
void drawMint(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, disc(59, 39, 17), tone.mid());
    stroke(painter, disc(59, 39, 12), tone.cutout(0.55), 2);
    // The gap (from -94 to -5 degrees) runs only where the coins overlap, so the flat look paints
    // nothing around them.
    stroke(painter, arc({44, 56}, 21.25, -1.6406094968746698, -0.08726646259971647), tone.cutout(1.0), 3.5);
    fill(painter, disc(44, 56, 19.5), tone.primary());
    stroke(painter, disc(44, 56, 14.5), tone.cutout(0.55), 2.2);

    QPainterPath leaf = path();
    leaf.moveTo(37, 64);
    leaf.cubicTo(36, 53, 42, 47, 52, 47);
    leaf.cubicTo(53, 57, 47, 64, 37, 64);
    leaf.closeSubpath();
    fill(painter, leaf, tone.onPrimaryAccent());
    stroke(painter, polyline({{37, 64}, {46, 54}}), tone.primary(), 1.8);
}

// Home: a nest holding two eggs.
void drawNest(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, ellipse(29, 28, 16, 22), tone.mid());
    fill(painter, ellipse(47, 23, 18, 27), tone.primary());
    fill(painter, disc(59, 32, 2.2), tone.onPrimaryAccent());

    QPainterPath bowl = path();
    bowl.moveTo(22, 48);
    bowl.lineTo(78, 48);
    bowl.cubicTo(78, 63, 66, 75, 50, 75);
    bowl.cubicTo(34, 75, 22, 63, 22, 48);
    bowl.closeSubpath();
    stroke(painter, polyline({{34, 48}, {62, 48}}), tone.cutout(1.0), 9);
    fill(painter, bowl, tone.primary());
    stroke(painter, polyline({{21, 48}, {79, 48}}), tone.primary(), 5);

    const VaelFlatPaint twig = tone.cutout(0.55);
    QPainterPath upper = path();
    upper.moveTo(28, 57);
    upper.cubicTo(40, 61.5, 57, 53, 72, 57);
    QPainterPath lower = path();
    lower.moveTo(34, 66);
    lower.cubicTo(44, 69.5, 56, 62.5, 66, 66);
    stroke(painter, upper, twig, 2.6);
    stroke(painter, lower, twig, 2.6);
}

// A stretch of the ellipse centred on the origin with radii a and b, from one parameter angle to
// another (degrees, increasing), as short straight segments.
QPainterPath ellipseStretch(qreal a, qreal b, qreal fromDegrees, qreal toDegrees) {
    constexpr int segments = 24;
    QPainterPath stretch = path();
    for (int i = 0; i <= segments; ++i) {
        const QPointF onUnit = onCircle({0, 0}, 1, fromDegrees + (toDegrees - fromDegrees) * i / segments);
        const QPointF point(a * onUnit.x(), b * onUnit.y());
        if (i == 0) stretch.moveTo(point);
        else stretch.lineTo(point);
    }
    return stretch;
}

// Space: a planet girdled by an orbit, a moon travelling on it.
void drawOrbit(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF centre{50, 50};
    constexpr qreal tilt = -24;
    {
        RotatedPart part(painter, centre, tilt);
        stroke(painter, ellipse(-31, -8.5, 62, 17), tone.primary(), 3.4);
    }
    fill(painter, disc(centre.x(), centre.y(), 14.5), tone.primary());
    // The near side of the orbit passes in front of the planet: a gap where it crosses the disc,
    // then the orbit drawn again a little beyond the gap so that no break shows.
    RotatedPart part(painter, centre, tilt);
    stroke(painter, ellipseStretch(31, 8.5, 60, 120), tone.cutout(1.0), 8);
    stroke(painter, ellipseStretch(31, 8.5, 45, 135), tone.primary(), 3.4);
    fill(painter, disc(23.7, -5.5, 4.4), VaelFlatPaint::color(tone.accentColor()));
}

// Health: a heart crossed by a heartbeat trace.
void drawPulse(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath heart = path();
    heart.moveTo(50, 75);
    heart.cubicTo(30, 61, 21, 51, 21, 39.5);
    heart.cubicTo(21, 30.5, 28, 24, 36.5, 24);
    heart.cubicTo(42.5, 24, 47.5, 27.5, 50, 32.5);
    heart.cubicTo(52.5, 27.5, 57.5, 24, 63.5, 24);
    heart.cubicTo(72, 24, 79, 30.5, 79, 39.5);
    heart.cubicTo(79, 51, 70, 61, 50, 75);
    heart.closeSubpath();
    fill(painter, heart, tone.primary());
    stroke(painter, polyline({{28, 47}, {37, 47}, {42, 37}, {49, 59}, {55, 41}, {59, 47}, {72, 47}}),
           tone.cutout(0.92), 3.6);
}

// Writing: a quill pen and the line it has just written.
void drawQuill(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath vane = path();
    vane.moveTo(37, 66);
    vane.cubicTo(37, 44, 52, 27, 77, 21);
    vane.cubicTo(75, 42, 61, 60, 37, 66);
    vane.closeSubpath();
    fill(painter, vane, tone.primary());

    const VaelFlatPaint cut = tone.cutout(0.92);
    QPainterPath shaft = path();
    shaft.moveTo(39, 64);
    shaft.cubicTo(49, 53, 60, 40, 71, 28);
    stroke(painter, shaft, cut, 2.2);
    stroke(painter, polyline({{52, 35.5}, {56.5, 41}}), cut, 2.2);
    stroke(painter, polyline({{69.5, 45}, {63, 49}}), cut, 2.2);

    stroke(painter, polyline({{38, 65}, {29, 76}}), tone.primary(), 3.6);
    QPainterPath line = path();
    line.moveTo(41, 76);
    line.cubicTo(48, 71, 52, 80, 59, 75.5);
    line.cubicTo(62.5, 73, 65, 74, 70, 76);
    stroke(painter, line, tone.accent(), 2.6);
}

// Forwarding: a message passed through a relay station and sent on.
void drawRelay(QPainter& painter, const VaelEmblemTone& tone) {
    stroke(painter, polyline({{24.5, 50}, {34, 50}}), tone.mid(), 4.6);
    fill(painter, disc(24.5, 50, 4.4), VaelFlatPaint::color(tone.accentColor()));
    fill(painter, roundedRect(35, 35, 30, 30, 8), tone.primary());
    const VaelFlatPaint chevron = tone.cutout(0.92);
    stroke(painter, polyline({{43, 43}, {49.5, 50}, {43, 57}}), chevron, 3.6);
    stroke(painter, polyline({{51, 43}, {57.5, 50}, {51, 57}}), chevron, 3.6);
    stroke(painter, polyline({{66, 50}, {73, 50}}), tone.primary(), 4.6);
    fill(painter, polygon({{71, 42}, {80.5, 50}, {71, 58}}), tone.primary());
}

// An arrow head at the end of an arc of the circle round `centre`, pointing along increasing angles.
QPainterPath arcArrowHead(QPointF centre, qreal radius, qreal endDegrees) {
    return polygon({onCircle(centre, radius - 7, endDegrees - 3), onCircle(centre, radius, endDegrees + 15),
                    onCircle(centre, radius + 7, endDegrees - 3)});
}

// File sync: a document between two arrows chasing each other round.
void drawSync(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF centre{50, 50};
    constexpr qreal radius = 23;
    constexpr qreal degree = 0.017453292519943295;
    stroke(painter, arc(centre, radius, 200 * degree, 318 * degree), tone.primary(), 5);
    fill(painter, arcArrowHead(centre, radius, 318), tone.primary());
    stroke(painter, arc(centre, radius, 20 * degree, 138 * degree), tone.primary(), 5);
    fill(painter, arcArrowHead(centre, radius, 138), tone.primary());

    QPainterPath sheet = path();
    sheet.moveTo(44.5, 38.5);
    sheet.lineTo(52.5, 38.5);
    sheet.lineTo(58.5, 44.5);
    sheet.lineTo(58.5, 59);
    sheet.cubicTo(58.5, 60.4, 57.4, 61.5, 56, 61.5);
    sheet.lineTo(44.5, 61.5);
    sheet.cubicTo(43.1, 61.5, 42, 60.4, 42, 59);
    sheet.lineTo(42, 41);
    sheet.cubicTo(42, 39.6, 43.1, 38.5, 44.5, 38.5);
    sheet.closeSubpath();
    fill(painter, sheet, tone.mid());
}

// Tides: the moon over the sea.
void drawTide(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath moon = path();
    moon.moveTo(64, 19);
    moon.cubicTo(58, 19, 53, 24, 53, 30);
    moon.cubicTo(53, 36, 58, 41, 64, 41);
    moon.cubicTo(66.5, 41, 69, 40, 71, 38.5);
    moon.cubicTo(64, 38.5, 59.5, 34.5, 59.5, 30);
    moon.cubicTo(59.5, 25.5, 64, 21.5, 71, 21.5);
    moon.cubicTo(69, 20, 66.5, 19, 64, 19);
    moon.closeSubpath();
    fill(painter, moon, VaelFlatPaint::color(tone.accentColor()));

    QPainterPath swell = path();
    swell.moveTo(23, 48);
    swell.cubicTo(29, 43, 35, 43, 41, 48);
    swell.cubicTo(47, 53, 53, 53, 59, 48);
    swell.cubicTo(65, 43, 71, 43, 77, 48);
    stroke(painter, swell, tone.mid(), 4.6);

    QPainterPath sea = path();
    sea.moveTo(21, 60);
    sea.cubicTo(27.5, 54.5, 34, 54.5, 40.5, 60);
    sea.cubicTo(47, 65.5, 53, 65.5, 59.5, 60);
    sea.cubicTo(66, 54.5, 72.5, 54.5, 79, 60);
    sea.lineTo(79, 72);
    sea.cubicTo(79, 75.3, 76.3, 78, 73, 78);
    sea.lineTo(27, 78);
    sea.cubicTo(23.7, 78, 21, 75.3, 21, 72);
    sea.closeSubpath();
    fill(painter, sea, tone.primary());
}

// Dark mode: a disc half in shadow.
void drawUmbra(QPainter& painter, const VaelEmblemTone& tone) {
    const QPainterPath whole = disc(50, 50, 26);
    fill(painter, whole, tone.soft());
    QPainterPath shade = path();
    shade.moveTo(50, 24);
    shade.cubicTo(35.6, 24, 24, 35.6, 24, 50);
    shade.cubicTo(24, 64.4, 35.6, 76, 50, 76);
    shade.closeSubpath();
    fill(painter, shade, tone.primary());
    stroke(painter, whole, tone.primary(), 4);

    QPainterPath crescent = path();
    crescent.moveTo(43, 37);
    crescent.cubicTo(36, 39, 32, 44, 32, 50.5);
    crescent.cubicTo(32, 58, 38, 64, 45.5, 64);
    crescent.cubicTo(46.5, 64, 47.5, 63.9, 48, 63.7);
    crescent.cubicTo(42, 61, 38.5, 56, 38.5, 50.5);
    crescent.cubicTo(38.5, 45, 40.5, 40, 43, 37);
    crescent.closeSubpath();
    fill(painter, crescent, tone.onPrimaryAccent());
    fill(painter, disc(62, 42, 2.4), tone.accent());
    fill(painter, disc(60, 58, 1.8), tone.accent());
}

// Panoramas: a wide, bowed view of mountains under the sun.
void drawVista(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath view = path();
    view.moveTo(22, 34);
    view.cubicTo(40, 29, 60, 29, 78, 34);
    view.lineTo(78, 66);
    view.cubicTo(60, 71, 40, 71, 22, 66);
    view.closeSubpath();
    fill(painter, view, tone.primary());
    stroke(painter, view, tone.primary(), 4);

    fill(painter, polygon({{26, 63.5}, {38, 47.5}, {45.5, 56}, {56, 42.5}, {74, 63.5}, {50, 66.5}}),
         tone.cutout(0.92));
    fill(painter, disc(66, 42, 4.2), tone.onPrimaryAccent());
}

// Weaving: three warp threads and three weft threads passing over and under each other.
void drawWeave(QPainter& painter, const VaelEmblemTone& tone) {
    static constexpr std::array<qreal, 3> lanes{32, 50, 68};
    constexpr qreal half = 4.5;  // half a thread's width
    constexpr qreal gap = 2.2;
    // Clearings reach half a unit past the thread they clear, so no anti-aliased seam is left.
    constexpr qreal bleed = 0.5;
    const VaelFlatPaint cut = tone.cutout(1.0);
    const VaelFlatPaint weft = VaelFlatPaint::color(tone.accentColor());
    for (qreal x : lanes) fill(painter, roundedRect(x - half, 20, 2 * half, 60, half), tone.primary());
    for (std::size_t row = 0; row < lanes.size(); ++row) {
        const qreal y = lanes[row];
        for (std::size_t column = 0; column < lanes.size(); ++column)
            if ((row + column) % 2 == 0)
                fill(painter, rect(lanes[column] - half - bleed, y - half - gap, 2 * (half + bleed), 2 * (half + gap)), cut);
        fill(painter, roundedRect(20, y - half, 60, 2 * half, half), weft);
        // Where the warp goes over, clear the weft round it and lay the warp back across.
        for (std::size_t column = 0; column < lanes.size(); ++column) {
            if ((row + column) % 2 == 0) continue;
            const qreal x = lanes[column];
            fill(painter, rect(x - half - gap, y - half - bleed, 2 * (half + gap), 2 * (half + bleed)), cut);
            fill(painter, rect(x - half, y - half - 1, 2 * half, 2 * half + 2), tone.primary());
        }
    }
}

// Aliens: a visitor's head with its great slanted eyes.
void drawXeno(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath head = path();
    head.moveTo(50, 21);
    head.cubicTo(66.5, 21, 77, 31.5, 77, 45);
    head.cubicTo(77, 59, 63, 73, 50, 79);
    head.cubicTo(37, 73, 23, 59, 23, 45);
    head.cubicTo(23, 31.5, 33.5, 21, 50, 21);
    head.closeSubpath();
    fill(painter, head, tone.primary());

    const VaelFlatPaint eye = tone.cutout(0.92);
    {
        RotatedPart part(painter, {38.5, 49}, 32);
        fill(painter, ellipse(-9, -5, 18, 10), eye);
    }
    {
        RotatedPart part(painter, {61.5, 49}, -32);
        fill(painter, ellipse(-9, -5, 18, 10), eye);
    }
    stroke(painter, polyline({{46, 66}, {54, 66}}), tone.cutout(0.55), 2.2);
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
        {VaelAppIdentity::vaelKiln, drawKiln},
        {VaelAppIdentity::vaelLens, drawLens},
        {VaelAppIdentity::vaelMint, drawMint},
        {VaelAppIdentity::vaelNest, drawNest},
        {VaelAppIdentity::vaelOrbit, drawOrbit},
        {VaelAppIdentity::vaelPulse, drawPulse},
        {VaelAppIdentity::vaelQuill, drawQuill},
        {VaelAppIdentity::vaelRelay, drawRelay},
        {VaelAppIdentity::vaelSync, drawSync},
        {VaelAppIdentity::vaelTide, drawTide},
        {VaelAppIdentity::vaelUmbra, drawUmbra},
        {VaelAppIdentity::vaelVista, drawVista},
        {VaelAppIdentity::vaelWeave, drawWeave},
        {VaelAppIdentity::vaelXeno, drawXeno},
    }};
    return rows;
}

}  // namespace vael::emblems
