#pragma once
// The colour roles of an emblem drawing and the paints derived from them. A drawing never names a
// colour of its own: it asks the tone for the paint of each shape, so one drawing serves both the
// white-glass look (details erased out of a white glyph) and the flat two-colour look.

#include <QColor>

namespace vael {

// How one shape is painted: a colour with normal blending, or a cut-out that removes the
// coverage already drawn under it in proportion to its alpha (1 erases completely).
struct VaelFlatPaint {
    enum class Kind { color, cutout };

    Kind kind = Kind::color;
    QColor colorValue;        // meaningful for Kind::color
    qreal cutoutAlpha = 0.0;  // meaningful for Kind::cutout, 0...1

    static VaelFlatPaint color(const QColor& c) { return {Kind::color, c, 0.0}; }
    static VaelFlatPaint cutout(qreal alpha) { return {Kind::cutout, QColor(), alpha}; }
    bool isCutout() const { return kind == Kind::cutout; }

    bool operator==(const VaelFlatPaint& other) const {
        return kind == other.kind &&
               (kind == Kind::color ? colorValue == other.colorValue : cutoutAlpha == other.cutoutAlpha);
    }
};

// Immutable once made; copies are cheap and may be shared between threads.
class VaelEmblemTone {
public:
    VaelEmblemTone(const QColor& primaryColor, const QColor& accentColor, bool isWhiteGlass);

    // White at 0.98 with a white accent at 0.72; made once on first use.
    static const VaelEmblemTone& whiteGlass();
    static VaelEmblemTone flatLight(const QColor& primary, const QColor& accent);

    // The fixed light colour (#EEF1F7) that flat-look details are painted in.
    static QColor flatLightColor();

    const QColor& primaryColor() const { return primaryColor_; }
    const QColor& accentColor() const { return accentColor_; }
    bool isWhiteGlass() const { return isWhiteGlass_; }

    VaelFlatPaint primary() const;
    VaelFlatPaint accent() const;
    VaelFlatPaint mid() const;
    VaelFlatPaint soft() const;
    VaelFlatPaint stroke() const;
    VaelFlatPaint onPrimaryAccent() const;
    VaelFlatPaint primaryAlpha(qreal alpha) const;
    VaelFlatPaint accentAlpha(qreal alpha) const;
    // White glass: a cut-out boosted by 1.15 and clamped to 0.55...1. Flat: the light colour at
    // exactly `alpha`.
    VaelFlatPaint cutout(qreal alpha) const;

private:
    QColor primaryColor_;
    QColor accentColor_;
    bool isWhiteGlass_;
};

// A copy of `color` whose alpha is replaced (not multiplied); an invalid colour is kept unchanged.
QColor withAlpha(const QColor& color, qreal alpha);

}  // namespace vael
