// Emblems of the identities at catalogue positions 24-29, 31-33 and 35-49.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>
#include <numbers>

namespace vael::emblems {
namespace {

using namespace VaelFlatDraw;

// For arc, which takes radians. onCircle, RotatedPart and pieSlice take degrees, so check the unit
// before moving an angle from one to another.
constexpr qreal kPi = std::numbers::pi;

// A closed pie slice from `startDegrees` to `endDegrees`, clockwise on screen like every box angle.
QPainterPath pieSlice(QPointF centre, qreal radius, qreal startDegrees, qreal endDegrees) {
    QPainterPath slice = path();
    slice.moveTo(centre);
    // connectPath draws the first straight edge, from the centre to the start of the arc. With
    // addPath the arc would be a subpath of its own, and closing it would give a chord instead of
    // a slice.
    slice.connectPath(arc(centre, radius, startDegrees * kPi / 180, endDegrees * kPi / 180));
    slice.closeSubpath();
    return slice;
}

// Returns on an investment: bars rising to the right under an upward trend arrow.
void drawYield(QPainter& painter, const VaelEmblemTone& tone) {
    // The three bars share a baseline at y = 78 (62 + 16, 54 + 24, 45 + 33), so a change of height
    // needs the opposite change of top.
    fill(painter, roundedRect(25, 62, 12, 16, 2.5), tone.mid());
    fill(painter, roundedRect(44, 54, 12, 24, 2.5), tone.mid());
    fill(painter, roundedRect(63, 45, 12, 33, 2.5), tone.primary());
    stroke(painter, polyline({{26, 50}, {40, 38}, {50, 45}, {67, 28}}), tone.primary(), 4.6);
    // The trend line ends at (67, 28), close to the middle of this head's base (66.5, 28.5), and
    // both point up at 45 degrees. Moving the line's last point means moving all three corners.
    fill(painter, polygon({{75, 20}, {72.5, 34.5}, {60.5, 22.5}}), tone.primary());
    fill(painter, ellipse(22.5, 46.5, 7, 7), VaelFlatPaint::color(tone.accentColor()));
}

// Meditation: a lotus of three petals resting on still water.
void drawZen(QPainter& painter, const VaelEmblemTone& tone) {
    // The side petals mirror each other about x = 50: each x here and its partner in the right
    // petal add up to 100, as 23 and 77 do. Edit them in pairs.
    QPainterPath left = path();
    left.moveTo(48, 68);
    left.cubicTo(35, 67, 26, 58, 23, 43);
    left.cubicTo(35, 44, 44, 53, 48, 68);
    left.closeSubpath();
    fill(painter, left, tone.mid());
    QPainterPath right = path();
    right.moveTo(52, 68);
    right.cubicTo(65, 67, 74, 58, 77, 43);
    right.cubicTo(65, 44, 56, 53, 52, 68);
    right.closeSubpath();
    fill(painter, right, tone.mid());
    QPainterPath centre = path();
    centre.moveTo(50, 27);
    centre.cubicTo(60, 37, 61, 58, 50, 68);
    centre.cubicTo(39, 58, 40, 37, 50, 27);
    centre.closeSubpath();
    // Painted after the side petals, because it overlaps their inner edges near the base.
    fill(painter, centre, tone.primary());
    stroke(painter, polyline({{30, 75}, {70, 75}}), tone.primary(), 3.6);
}

// Listening and editing sound: headphones around a short waveform.
void drawAudio(QPainter& painter, const VaelEmblemTone& tone) {
    // With y pointing down, the angles from pi to 2 pi run over the top: from (28, 52) through
    // (50, 30) to (72, 52). The ear cups start at y = 50 and so cover both ends of the band.
    stroke(painter, arc({50, 52}, 22, kPi, 2 * kPi), tone.primary(), 5);
    fill(painter, roundedRect(22, 50, 13, 24, 5.5), tone.primary());
    fill(painter, roundedRect(65, 50, 13, 24, 5.5), tone.primary());
    // The three bars are centred on y = 62, the middle height of the ear cups.
    stroke(painter, polyline({{43, 58}, {43, 66}}), tone.mid(), 3.8);
    stroke(painter, polyline({{50, 53}, {50, 71}}), VaelFlatPaint::color(tone.accentColor()), 3.8);
    stroke(painter, polyline({{57, 58}, {57, 66}}), tone.mid(), 3.8);
}

// A task board: three columns of cards thinning out from to-do to done.
void drawBoard(QPainter& painter, const VaelEmblemTone& tone) {
    const QPainterPath frame = roundedRect(21, 24, 58, 52, 8);
    fill(painter, frame, tone.soft());
    stroke(painter, frame, tone.primary(), 3);
    // The columns are 12.5 wide with gaps of 3.25, which leaves 7 units to the frame on both sides
    // (28 - 21 and 79 - 72).
    fill(painter, roundedRect(28, 31, 12.5, 10, 2.5), tone.primary());
    fill(painter, roundedRect(28, 44.5, 12.5, 10, 2.5), tone.primary());
    fill(painter, roundedRect(28, 58, 12.5, 10, 2.5), tone.primary());
    fill(painter, roundedRect(43.75, 31, 12.5, 10, 2.5), tone.mid());
    fill(painter, roundedRect(43.75, 44.5, 12.5, 14, 2.5), tone.mid());
    fill(painter, roundedRect(59.5, 31, 12.5, 10, 2.5), VaelFlatPaint::color(tone.accentColor()));
}

// A clipboard manager: a board with its clip and two copied lines.
void drawClip(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(27, 26, 46, 52, 7), tone.primary());
    // A clearing 3.5 units wider than the clip on each side. It has to come after the board, which
    // it cuts into, and before the clip, which it would otherwise wipe over.
    fill(painter, roundedRect(36.5, 17.5, 27, 16, 5), tone.cutout(1.0));
    fill(painter, roundedRect(40, 20, 20, 10, 3.5), tone.mid());
    const VaelFlatPaint line = tone.cutout(0.55);
    fill(painter, roundedRect(35, 43, 30, 4.2, 2.1), line);
    fill(painter, roundedRect(35, 52, 22, 4.2, 2.1), line);
    fill(painter, roundedRect(35, 61, 26, 4.2, 2.1), line);
}

// Drafting: a set square with a pencil laid across it.
void drawDraft(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, polygon({{24, 77}, {24, 26}, {75, 77}}), tone.primary());
    // The opening leaves a band 7 units wide along the two legs and about 7.8 along the slanted
    // side.
    fill(painter, polygon({{31, 70}, {31, 44}, {57, 70}}), tone.cutout(1.0));
    {
        // Inside this block the origin is (58, 43) and local x runs down to the left, so the tip
        // at local (21, 0) lands near (43, 58). The braces end the rotation.
        RotatedPart pencil(painter, {58, 43}, 135);
        const QPainterPath body = roundedRect(-23, -5.5, 33, 11, 2.5);
        const QPainterPath tip = polygon({{10, -5.5}, {21, 0}, {10, 5.5}});
        // A stroke of 5 reaches 2.5 units beyond the outline, and that is the visible gap round
        // the pencil. Both clearings come before both fills, since the one for the tip would
        // otherwise cut into the end of the body.
        stroke(painter, body, tone.cutout(1.0), 5);
        stroke(painter, tip, tone.cutout(1.0), 5);
        fill(painter, body, tone.primary());
        fill(painter, tip, tone.mid());
        fill(painter, rect(-15, -5.5, 3, 11), tone.onPrimaryAccent());
    }
}

// A spreadsheet: a table with a solid header row and ruled cells.
void drawGrid(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(23, 25, 54, 50, 8), tone.primary());
    const VaelFlatPaint rule = tone.cutout(1.0);
    stroke(painter, polyline({{23, 38}, {77, 38}}), rule, 3.4);
    stroke(painter, polyline({{23, 50.5}, {77, 50.5}}), rule, 2.6);
    stroke(painter, polyline({{23, 62.5}, {77, 62.5}}), rule, 2.6);
    // The column rules start at the header rule, y = 38, so the header stays undivided. They split
    // the width of 54 into three columns of 18.
    stroke(painter, polyline({{41, 38}, {41, 75}}), rule, 2.6);
    stroke(painter, polyline({{59, 38}, {59, 75}}), rule, 2.6);
    // Fills the middle cell exactly between its rules. Each rule is 2.6 wide, so the cell starts
    // 1.3 after x = 41 and y = 50.5 and ends 1.3 before x = 59 and y = 62.5, which gives 15.4 by
    // 9.4. The numbers depend on the rule positions and widths. White glass marks the cell with a
    // partial cutout instead of the accent.
    fill(painter, rect(42.3, 51.8, 15.4, 9.4), tone.isWhiteGlass() ? VaelFlatPaint::cutout(0.55) : tone.accent());
}

// A connection hub: a central node with spokes out to its devices.
void drawHub(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF centre{50, 50};
    // Six directions 60 degrees apart, the first pointing straight up. That first node, at (50,
    // 26), is the one that gets the accent colour below.
    constexpr std::array<qreal, 6> angles{-90, -30, 30, 90, 150, 210};
    // The spokes run from centre to centre and are painted first, so the nodes and the hub cover
    // their ends. About 24 - 12 - 5.5 = 6.5 units of each stay visible.
    for (qreal a : angles) stroke(painter, polyline({centre, onCircle(centre, 24, a)}), tone.mid(), 3.4);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const QPointF p = onCircle(centre, 24, angles[i]);
        fill(painter, ellipse(p.x() - 5.5, p.y() - 5.5, 11, 11),
             i == 0 ? VaelFlatPaint::color(tone.accentColor()) : tone.primary());
    }
    fill(painter, ellipse(38, 38, 24, 24), tone.primary());
    fill(painter, ellipse(44.5, 44.5, 11, 11), tone.onPrimaryAccent());
}

// File search: a folder under a magnifying glass.
void drawIndex(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(22, 27, 24, 12, 4), tone.mid());
    // Covers the lower half of the tab, leaving only its top 6 units showing above the folder.
    fill(painter, roundedRect(22, 33, 52, 38, 6), tone.primary());
    // The clearing and the lens share the centre (60, 58). The ring reaches 11 + 2.3 = 13.3 units
    // out and the clearing 17, so a gap of 3.7 separates the ring from the folder.
    fill(painter, ellipse(43, 41, 34, 34), tone.cutout(1.0));
    fill(painter, ellipse(49, 47, 22, 22), tone.soft());
    stroke(painter, ellipse(49, 47, 22, 22), tone.primary(), 4.6);
    // Starts about 12 units from the lens centre, within the width of the ring, so that handle and
    // ring join without a gap.
    stroke(painter, polyline({{68.5, 66.5}, {76, 74}}), tone.primary(), 6);
}

// A password manager: a key with a ring hole and cut teeth, over a row of hidden characters.
void drawKeys(QPainter& painter, const VaelEmblemTone& tone) {
    {
        // The origin is the centre of the key's head and local x runs along the shaft, down to the
        // right, to about (64, 64).
        RotatedPart key(painter, {36, 36}, 45);
        fill(painter, ellipse(-13, -13, 26, 26), tone.primary());
        fill(painter, roundedRect(8, -4, 32, 8, 2), tone.primary());
        // The teeth start at y = 2, inside the shaft, which ends at y = 4. The overlap avoids a
        // seam, and the teeth stick out by 7 and 5 units.
        fill(painter, rect(28, 2, 5, 9), tone.primary());
        fill(painter, rect(35, 2, 5, 7), tone.primary());
        // Cut last so that it goes through the head. Its centre, local (-2, -2), lies straight
        // above the head's centre once rotated.
        fill(painter, ellipse(-6.5, -6.5, 9, 9), tone.cutout(1.0));
    }
    fill(painter, ellipse(39, 70, 6, 6), tone.mid());
    fill(painter, ellipse(49, 70, 6, 6), tone.mid());
    fill(painter, ellipse(59, 70, 6, 6), VaelFlatPaint::color(tone.accentColor()));
}

// Accounting: a statement of entries against amounts, ruled off to a total.
void drawLedger(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath sheet = path();
    sheet.moveTo(33, 22);
    sheet.lineTo(67, 22);
    sheet.cubicTo(70.3, 22, 73, 24.7, 73, 28);
    sheet.lineTo(73, 77);
    // The torn lower edge: ten steps of 4.6 cover the 46 units from x = 73 to x = 27. Odd steps go
    // up to y = 73 and even ones back down to 77, so the first two points are (68.4, 73) and
    // (63.8, 77). The number of steps must stay even for the left corner to end at y = 77.
    for (int i = 1; i <= 10; ++i) sheet.lineTo(73 - 4.6 * i, i % 2 ? 73 : 77);
    sheet.lineTo(27, 28);
    sheet.cubicTo(27, 24.7, 29.7, 22, 33, 22);
    sheet.closeSubpath();
    fill(painter, sheet, tone.primary());
    const VaelFlatPaint entry = tone.cutout(0.55);
    // The amounts end at x = 67, as do the rule and the total below, so the right-hand column
    // lines up.
    for (qreal y : {30.0, 39.0, 48.0}) {
        fill(painter, roundedRect(33, y, 17, 4.2, 2.1), entry);
        fill(painter, roundedRect(56, y, 11, 4.2, 2.1), entry);
    }
    stroke(painter, polyline({{33, 58}, {67, 58}}), tone.cutout(1.0), 2.4);
    // The total is cut at full strength and the entries at 0.55, which makes it stand out.
    fill(painter, roundedRect(51, 63, 16, 4.2, 2.1), tone.cutout(1.0));
}

// E-mail: an envelope with its flap and a new-mail dot.
void drawMail(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(22, 31, 56, 40, 7), tone.primary());
    stroke(painter, polyline({{25, 35}, {50, 54}, {75, 35}}), tone.cutout(1.0), 3.6);
    // Shares its centre (72, 30) with the dot and is 3 units larger all round. It comes after the
    // flap because the flap's right end, (75, 35), lies inside it and has to be cleared too.
    fill(painter, ellipse(62, 20, 20, 20), tone.cutout(1.0));
    fill(painter, ellipse(65, 23, 14, 14), VaelFlatPaint::color(tone.accentColor()));
}

// Notes: a spiral-bound notepad with ruled lines.
void drawNotes(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(26, 27, 48, 51, 7), tone.primary());
    for (qreal x : {35.0, 45.0, 55.0, 65.0}) {
        // Each slot runs from above the page, which starts at y = 27, to 7 units inside it. It
        // must be cut before its ring is painted, and leaves 2.2 units free on either side of the
        // ring.
        fill(painter, roundedRect(x - 4, 20, 8, 14, 4), tone.cutout(1.0));
        fill(painter, roundedRect(x - 1.8, 21.5, 3.6, 11, 1.8), tone.mid());
    }
    const VaelFlatPaint line = tone.cutout(0.55);
    fill(painter, roundedRect(34, 44, 32, 4.2, 2.1), line);
    fill(painter, roundedRect(34, 53, 32, 4.2, 2.1), line);
    fill(painter, roundedRect(34, 62, 20, 4.2, 2.1), line);
}

// A text editor: a window of text lines with the insertion caret.
void drawPad(QPainter& painter, const VaelEmblemTone& tone) {
    const QPainterPath window = roundedRect(22, 25, 56, 50, 8);
    fill(painter, window, tone.soft());
    stroke(painter, window, tone.primary(), 3);
    // The title bar's corner radius of 5 is tighter than the window's 8, but the corners stick out
    // only about 1.2 units, less than the 1.5 that the outline reaches outwards.
    fill(painter, roundedRect(22, 25, 56, 10, 5), tone.primary());
    // Squares off the rounded lower corners of the title bar, so it meets the text area in a
    // straight edge.
    fill(painter, rect(22, 30, 56, 5), tone.primary());
    const VaelFlatPaint text = tone.mid();
    fill(painter, roundedRect(30, 42, 34, 4.2, 2.1), text);
    fill(painter, roundedRect(30, 51, 40, 4.2, 2.1), text);
    fill(painter, roundedRect(30, 60, 18, 4.2, 2.1), text);
    // Stands 6 units after the end of the last, short text line, as if typing went on there.
    stroke(painter, polyline({{54, 57}, {54, 68}}), VaelFlatPaint::color(tone.accentColor()), 3.4);
}

// A queue of downloads: jobs stacked in order, the running one at the top with its progress.
void drawQueue(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(22, 25, 56, 14, 7), tone.primary());
    stroke(painter, polyline({{29.5, 28.5}, {29.5, 35}}), tone.cutout(1.0), 2.6);
    stroke(painter, polyline({{26.8, 32.6}, {29.5, 35.3}, {32.2, 32.6}}), tone.cutout(1.0), 2.6);
    // The full track, with the finished part painted over it next. That part covers 16 of the 30
    // units, a little over half.
    stroke(painter, polyline({{40, 32}, {70, 32}}), tone.cutout(0.55), 3.4);
    // In white glass the progress shows as a stronger cutout (1.0) over the weaker track (0.55);
    // otherwise the accent colour marks it.
    if (tone.isWhiteGlass()) stroke(painter, polyline({{40, 32}, {56, 32}}), VaelFlatPaint::cutout(1.0), 3.4);
    else stroke(painter, polyline({{40, 32}, {56, 32}}), tone.accent(), 3.4);
    fill(painter, roundedRect(22, 44, 56, 13, 6.5), tone.mid());
    // The waiting jobs fade down the stack, from primary through mid to this faint fill. The gaps
    // between them are 5 units each.
    fill(painter, roundedRect(22, 62, 56, 13, 6.5), tone.primaryAlpha(0.26));
}

// A reader: an open book with a ribbon marking the page.
void drawReader(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath left = path();
    // The pages mirror each other about x = 50. Their inner edges at 48.6 and 51.4 leave a gap of
    // 2.8 that serves as the spine, so nothing is drawn for it.
    left.moveTo(48.6, 33);
    left.cubicTo(42, 28, 32, 27, 22, 29);
    left.lineTo(22, 71);
    left.cubicTo(32, 69, 42, 70, 48.6, 75);
    left.closeSubpath();
    fill(painter, left, tone.primary());
    QPainterPath right = path();
    right.moveTo(51.4, 33);
    right.cubicTo(58, 28, 68, 27, 78, 29);
    right.lineTo(78, 71);
    right.cubicTo(68, 69, 58, 70, 51.4, 75);
    right.closeSubpath();
    fill(painter, right, tone.primary());
    const VaelFlatPaint line = tone.cutout(0.55);
    stroke(painter, polyline({{28, 40}, {43, 42}}), line, 3.4);
    stroke(painter, polyline({{28, 49}, {43, 51}}), line, 3.4);
    stroke(painter, polyline({{28, 58}, {43, 60}}), line, 3.4);
    // These slope the opposite way to the lines on the left page, as both sides dip towards the
    // spine. There are only two because the ribbon fills the space of the top one.
    stroke(painter, polyline({{57, 51}, {72, 49}}), line, 3.4);
    stroke(painter, polyline({{57, 60}, {72, 58}}), line, 3.4);
    // The upper edge follows the curve of the page top, and the point at (64, 39.5) cuts the notch
    // into the ribbon's end.
    fill(painter, polygon({{60, 29}, {68, 28}, {68, 43}, {64, 39.5}, {60, 43}}), tone.onPrimaryAccent());
}

// A document scanner: a page inside viewfinder corners, crossed by the scan line.
void drawScan(QPainter& painter, const VaelEmblemTone& tone) {
    const VaelFlatPaint corner = tone.primary();
    // The four corners are mirror images about (50, 50), so a change to one has to be carried over
    // to the other three.
    stroke(painter, polyline({{22, 34}, {22, 27}, {27, 22}, {34, 22}}), corner, 4.6);
    stroke(painter, polyline({{66, 22}, {73, 22}, {78, 27}, {78, 34}}), corner, 4.6);
    stroke(painter, polyline({{78, 66}, {78, 73}, {73, 78}, {66, 78}}), corner, 4.6);
    stroke(painter, polyline({{34, 78}, {27, 78}, {22, 73}, {22, 66}}), corner, 4.6);
    fill(painter, roundedRect(34, 30, 32, 40, 4), tone.mid());
    // Painted over the page and 8 units longer than it on each side, yet short of the corners,
    // which reach in to about x = 24.3.
    fill(painter, roundedRect(26, 47.5, 48, 5, 2.5), VaelFlatPaint::color(tone.accentColor()));
}

// A stopwatch: crown and side button on a dial whose elapsed time is swept out.
void drawTimer(QPainter& painter, const VaelEmblemTone& tone) {
    constexpr QPointF centre{50, 54};
    fill(painter, roundedRect(44, 19, 12, 6, 2.5), tone.primary());
    fill(painter, rect(47.5, 23, 5, 8), tone.primary());
    {
        // The button lies on the upper right, between local y = -29.5 and -21.5. The dial has a
        // radius of 23, so it covers the inner 1.5 units, which is why it is painted afterwards.
        RotatedPart button(painter, centre, 45);
        fill(painter, roundedRect(-3.5, -29.5, 7, 8, 2.5), tone.mid());
    }
    fill(painter, ellipse(27, 31, 46, 46), tone.primary());
    // Sweeps 120 degrees, a third of the dial, from the top to the four o'clock position. The hand
    // below ends at the same 30 degrees, so change both together.
    fill(painter, pieSlice(centre, 17, -90, 30), tone.cutout(0.55));
    stroke(painter, polyline({centre, onCircle(centre, 15, 30)}), tone.cutout(1.0), 3.4);
    fill(painter, ellipse(centre.x() - 3.5, centre.y() - 3.5, 7, 7), tone.onPrimaryAccent());
}

// Uploading: an arrow rising out of a tray, with signal arcs on either side.
void drawUplink(QPainter& painter, const VaelEmblemTone& tone) {
    stroke(painter, polyline({{24, 60}, {24, 76}, {76, 76}, {76, 60}}), tone.mid(), 4.6);
    // The shaft ends at y = 36, 2 units inside the head, whose base is at y = 38, so the two join
    // without a gap.
    stroke(painter, polyline({{50, 66}, {50, 36}}), tone.primary(), 6);
    fill(painter, polygon({{50, 20}, {65, 38}, {35, 38}}), tone.primary());
    stroke(painter, arc({50, 34}, 21, kPi * 0.80, kPi * 1.10), VaelFlatPaint::color(tone.accentColor()), 3.4);
    // Mirrors the left arc: 144 to 198 degrees there becomes 342 to 396 here. The end is written
    // as 2.20 rather than 0.20 so that it stays greater than the start.
    stroke(painter, arc({50, 34}, 21, kPi * 1.90, kPi * 2.20), VaelFlatPaint::color(tone.accentColor()), 3.4);
}

// Secure storage: a safe with its door, combination dial and handle.
void drawVault(QPainter& painter, const VaelEmblemTone& tone) {
    // The feet come before the body, which covers their top 3 units and leaves 4 showing.
    fill(painter, roundedRect(28, 70, 9, 7, 2), tone.mid());
    fill(painter, roundedRect(63, 70, 9, 7, 2), tone.mid());
    fill(painter, roundedRect(22, 23, 56, 50, 8), tone.primary());
    stroke(painter, roundedRect(28.5, 29.5, 43, 37, 4.5), tone.cutout(0.55), 2.4);
    // Left of the middle, to make room for the handle at x = 65. Dial and handle are both centred
    // on y = 48, the middle height of the body.
    constexpr QPointF dial{47, 48};
    stroke(painter, ellipse(dial.x() - 9, dial.y() - 9, 18, 18), tone.cutout(1.0), 3.4);
    for (qreal a : {-90.0, 0.0, 90.0, 180.0})
        stroke(painter, polyline({onCircle(dial, 9, a), onCircle(dial, 13, a)}), tone.cutout(1.0), 2.6);
    fill(painter, ellipse(dial.x() - 3.5, dial.y() - 3.5, 7, 7), tone.onPrimaryAccent());
    stroke(painter, polyline({{65, 41}, {65, 55}}), tone.cutout(1.0), 3.4);
}

// Monitoring: a watchful eye.
void drawWatch(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath eye = path();
    // The outline is symmetric about x = 50 and y = 50, and the three circles inside share that
    // centre. They are painted from large to small, since each would hide the one before it in the
    // opposite order.
    eye.moveTo(20, 50);
    eye.cubicTo(28, 36, 38, 30, 50, 30);
    eye.cubicTo(62, 30, 72, 36, 80, 50);
    eye.cubicTo(72, 64, 62, 70, 50, 70);
    eye.cubicTo(38, 70, 28, 64, 20, 50);
    eye.closeSubpath();
    fill(painter, eye, tone.primary());
    fill(painter, ellipse(36, 36, 28, 28), tone.cutout(1.0));
    fill(painter, ellipse(40.5, 40.5, 19, 19), tone.mid());
    fill(painter, ellipse(45, 45, 10, 10), tone.primary());
    // The highlight sits across the upper right edge of the pupil and stays within the iris.
    fill(painter, ellipse(51, 42, 5, 5), VaelFlatPaint::color(tone.accentColor()));
}

// An archive: a bundle closed by a zipper with its pull tab.
void drawZip(QPainter& painter, const VaelEmblemTone& tone) {
    fill(painter, roundedRect(27, 22, 46, 56, 7), tone.primary());
    const VaelFlatPaint teeth = tone.cutout(1.0);
    // Left and right teeth alternate every 4 units and meet at x = 50, the middle of the bundle.
    // The last one ends at y = 46, just above the clearing for the pull tab.
    for (qreal y : {22.0, 30.0, 38.0}) {
        fill(painter, rect(44, y, 6, 4), teeth);
        fill(painter, rect(50, y + 4, 6, 4), teeth);
    }
    fill(painter, roundedRect(42, 48, 16, 22, 4), teeth);
    fill(painter, roundedRect(45, 51, 10, 16, 2.5), tone.mid());
    fill(painter, roundedRect(47.8, 58, 4.4, 6, 2.2), tone.cutout(1.0));
}

// Casting to a screen: a display with broadcast waves rising from its corner.
void drawCast(QPainter& painter, const VaelEmblemTone& tone) {
    QPainterPath screen = path();
    // The outline stays open at the lower left, from (24, 41) round to (56, 73), to leave that
    // corner free for the waves.
    screen.moveTo(24, 41);
    screen.lineTo(24, 34);
    screen.cubicTo(24, 29, 28, 25, 33, 25);
    screen.lineTo(69, 25);
    screen.cubicTo(74, 25, 78, 29, 78, 34);
    screen.lineTo(78, 64);
    screen.cubicTo(78, 69, 74, 73, 69, 73);
    screen.lineTo(56, 73);
    stroke(painter, screen, tone.primary(), 4.6);
    constexpr QPointF origin{25, 72};
    fill(painter, ellipse(origin.x() - 5.5, origin.y() - 5.5, 11, 11), VaelFlatPaint::color(tone.accentColor()));
    // A quarter circle from straight up to straight right. The larger wave, radius 24, reaches
    // (25, 48) and (49, 72), which is 7 units short of the outline's ends in either direction.
    stroke(painter, arc(origin, 14.5, kPi * 1.5, kPi * 2), tone.primary(), 4.6);
    stroke(painter, arc(origin, 24, kPi * 1.5, kPi * 2), tone.mid(), 4.6);
}

// Presentations: a slide with a pie chart on a tripod screen.
void drawDeck(QPainter& painter, const VaelEmblemTone& tone) {
    // The three legs start on the slide's lower edge, y = 62, and are painted first so that the
    // slide and its border cover their upper ends.
    stroke(painter, polyline({{50, 62}, {38, 77}}), tone.primary(), 3.8);
    stroke(painter, polyline({{50, 62}, {62, 77}}), tone.primary(), 3.8);
    stroke(painter, polyline({{50, 62}, {50, 76}}), tone.primary(), 3.8);
    const QPainterPath slide = roundedRect(25, 28, 50, 34, 4);
    fill(painter, slide, tone.soft());
    stroke(painter, slide, tone.primary(), 3);
    fill(painter, roundedRect(21, 22, 58, 6, 3), tone.primary());
    constexpr QPointF centre{43, 45};
    fill(painter, ellipse(centre.x() - 10, centre.y() - 10, 20, 20), tone.mid());
    // Uses the same centre and radius as the disc beneath, so the slice ends flush with its rim.
    // It spans 130 degrees, a little over a third.
    fill(painter, pieSlice(centre, 10, -90, 40), VaelFlatPaint::color(tone.accentColor()));
    fill(painter, roundedRect(58, 38, 10, 3.6, 1.8), tone.primary());
    fill(painter, roundedRect(58, 44.5, 10, 3.6, 1.8), tone.mid());
    fill(painter, roundedRect(58, 51, 7, 3.6, 1.8), tone.mid());
}

}  // namespace

std::span<const EmblemRoutineRow> identityEmblemsB() {
    // Static, because the returned span only points at the rows and does not own them. The size
    // has to match the list: too many rows fail to compile, while missing ones would be filled
    // with identity value 0 and a null routine. The order of rows does not matter to routineFor,
    // which places each by its identity.
    static constexpr std::array<EmblemRoutineRow, 24> rows{{
        {VaelAppIdentity::vaelYield, drawYield},
        {VaelAppIdentity::vaelZen, drawZen},
        {VaelAppIdentity::vaelAudio, drawAudio},
        {VaelAppIdentity::vaelBoard, drawBoard},
        {VaelAppIdentity::vaelClip, drawClip},
        {VaelAppIdentity::vaelDraft, drawDraft},
        {VaelAppIdentity::vaelGrid, drawGrid},
        {VaelAppIdentity::vaelHub, drawHub},
        {VaelAppIdentity::vaelIndex, drawIndex},
        {VaelAppIdentity::vaelKeys, drawKeys},
        {VaelAppIdentity::vaelLedger, drawLedger},
        {VaelAppIdentity::vaelMail, drawMail},
        {VaelAppIdentity::vaelNotes, drawNotes},
        {VaelAppIdentity::vaelPad, drawPad},
        {VaelAppIdentity::vaelQueue, drawQueue},
        {VaelAppIdentity::vaelReader, drawReader},
        {VaelAppIdentity::vaelScan, drawScan},
        {VaelAppIdentity::vaelTimer, drawTimer},
        {VaelAppIdentity::vaelUplink, drawUplink},
        {VaelAppIdentity::vaelVault, drawVault},
        {VaelAppIdentity::vaelWatch, drawWatch},
        {VaelAppIdentity::vaelZip, drawZip},
        {VaelAppIdentity::vaelCast, drawCast},
        {VaelAppIdentity::vaelDeck, drawDeck},
    }};
    return rows;
}

}  // namespace vael::emblems
