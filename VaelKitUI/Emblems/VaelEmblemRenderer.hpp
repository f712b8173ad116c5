#pragma once
// Turns an identity's emblem into images: cached bitmaps at a point size and backing scale (also
// as template images for menus and the tray), PNG data, or drawing into any painter.

#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Identity/VaelAppIdentity.hpp"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

class QIcon;
class QPainter;
class QPixmap;
class QTransform;

namespace vael {

class VaelEmblemTone;

// A rendered emblem. `bitmap` is shared with the cache entry it came from and must not be
// changed; `pointSize` is the size the caller asked for, whatever request first filled the entry.
struct VaelEmblemImage {
    QImage bitmap;
    QSizeF pointSize;
    bool isTemplate = false;

    qreal devicePixelRatio() const;
    // The bitmap at its point size (needs a GUI application).
    QPixmap pixmap() const;
    // For menus and the tray; a template image is marked as a mask, to be tinted by its viewer.
    QIcon icon() const;
};

namespace VaelEmblemRenderer {

inline constexpr qreal kMinimumPointSize = 10;     // also the size a non-finite request gets
inline constexpr int kMinimumPixelSize = 16;
inline constexpr int kMaximumPixelSize = 4096;     // cached images
inline constexpr int kMaximumPngPixelSize = 8192;  // PNG export
inline constexpr int kCacheCapacity = 256;

struct ResolvedSize {
    qreal points;
    int pixels;
    bool operator==(const ResolvedSize&) const = default;
};

// The sizing rules of image requests: points at least 10, scale clamped to 1...3, pixels the
// rounded product (halves away from zero) within 16...4096.
ResolvedSize resolveSize(qreal pointSize, qreal scale);

// "<raw value>_<pixels>_tpl" or "..._glass".
QString cacheKey(VaelAppIdentity identity, int pixelSize, bool asTemplate);

// The emblem at `pointSize` and backing `scale`, in the white-glass tone, served from a
// process-wide cache of 256 entries keyed by identity, pixel size and template flag. Safe to call
// from any thread.
VaelEmblemImage image(VaelAppIdentity identity, qreal pointSize, qreal scale, bool asTemplate);

// PNG of the white-glass emblem at exactly `pixelSize`; nothing outside 1...8192 pixels or when
// encoding fails. Never cached.
std::optional<Bytes> pngData(VaelAppIdentity identity, int pixelSize);

// A fresh `pixelSize` square bitmap of the emblem in `tone`, drawn inside a transparency layer
// (cut-outs erase only the emblem). Premultiplied ARGB, transparent where nothing is drawn.
QImage renderBitmap(VaelAppIdentity identity, int pixelSize, const VaelEmblemTone& tone);

// Maps the 100-unit emblem box onto a `pixelSize` square: box point (50, 50) at the centre, a
// 60-unit span across 88 % of the width, y running down as in the image.
QTransform emblemBoxTransform(qreal pixelSize);

// Draws the identity into the painter as it finds it (the caller sets up the emblem box and,
// for cut-outs to erase only the emblem, a layer of its own); true when a family drew it.
bool drawFlatEmblem(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone);

}  // namespace VaelEmblemRenderer
}  // namespace vael
