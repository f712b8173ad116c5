#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"

#include "VaelKitUI/Emblems/VaelEmblemArtwork.hpp"
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"

#include <QBuffer>
#include <QCache>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vael {

qreal VaelEmblemImage::devicePixelRatio() const {
    return pointSize.width() > 0 ? bitmap.width() / pointSize.width() : 1.0;
}

QPixmap VaelEmblemImage::pixmap() const {
    QPixmap pixmap = QPixmap::fromImage(bitmap);
    pixmap.setDevicePixelRatio(devicePixelRatio());
    return pixmap;
}

QIcon VaelEmblemImage::icon() const {
    QIcon icon;
    icon.addPixmap(pixmap());
    icon.setIsMask(isTemplate);
    return icon;
}

namespace VaelEmblemRenderer {
namespace {

// Entries are never invalidated: the pixels of a key never change. Eviction beyond the capacity
// only costs a new rendering.
struct ImageCache {
    std::mutex mutex;
    QCache<QString, QImage> images{kCacheCapacity};
};

ImageCache& imageCache() {
    static ImageCache cache;
    return cache;
}

}  // namespace

ResolvedSize resolveSize(qreal pointSize, qreal scale) {
    const qreal points = std::isfinite(pointSize) ? std::max(pointSize, kMinimumPointSize) : kMinimumPointSize;
    const qreal clampedScale = std::isnan(scale) ? 1.0 : std::clamp(scale, 1.0, 3.0);
    // Clamped as a double first: the product of a huge point size has no int value.
    const qreal pixels = std::clamp(std::round(points * clampedScale), qreal(kMinimumPixelSize), qreal(kMaximumPixelSize));
    return {points, static_cast<int>(pixels)};
}

QString cacheKey(VaelAppIdentity identity, int pixelSize, bool asTemplate) {
    return QString::fromUtf8(rawValue(identity).data(), static_cast<qsizetype>(rawValue(identity).size())) + '_' +
           QString::number(pixelSize) + '_' + (asTemplate ? QStringLiteral("tpl") : QStringLiteral("glass"));
}

VaelEmblemImage image(VaelAppIdentity identity, qreal pointSize, qreal scale, bool asTemplate) {
    const ResolvedSize size = resolveSize(pointSize, scale);
    const QString key = cacheKey(identity, size.pixels, asTemplate);
    // The key carries no point size: an entry filled by another point size with the same pixels
    // is handed out at the size asked for here.
    const auto result = [&](const QImage& bitmap) {
        return VaelEmblemImage{bitmap, QSizeF(size.points, size.points), asTemplate};
    };
    ImageCache& cache = imageCache();
    {
        std::lock_guard lock(cache.mutex);
        if (const QImage* cached = cache.images.object(key)) return result(*cached);
    }
    // Rendered outside the lock; two threads missing the same key store equal pixels.
    const QImage bitmap = renderBitmap(identity, size.pixels, VaelEmblemTone::whiteGlass());
    std::lock_guard lock(cache.mutex);
    if (const QImage* cached = cache.images.object(key)) return result(*cached);
    cache.images.insert(key, new QImage(bitmap));
    return result(bitmap);
}

std::optional<Bytes> pngData(VaelAppIdentity identity, int pixelSize) {
    if (pixelSize < 1 || pixelSize > kMaximumPngPixelSize) return std::nullopt;
    const QImage bitmap = renderBitmap(identity, pixelSize, VaelEmblemTone::whiteGlass());
    if (bitmap.isNull()) return std::nullopt;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.save(&buffer, "PNG") || encoded.isEmpty()) return std::nullopt;
    return Bytes(encoded.begin(), encoded.end());
}

QTransform emblemBoxTransform(qreal pixelSize) {
    const qreal k = pixelSize * 0.88 / 60.0;
    QTransform box;
    box.translate(pixelSize / 2, pixelSize / 2);
    box.scale(k, k);
    box.translate(-50, -50);
    return box;
}

QImage renderBitmap(VaelAppIdentity identity, int pixelSize, const VaelEmblemTone& tone) {
    if (pixelSize < 1) return {};
    QImage bitmap(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return {};
    bitmap.fill(Qt::transparent);

    QImage layer(bitmap.size(), bitmap.format());
    if (layer.isNull()) return {};
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setTransform(emblemBoxTransform(pixelSize));
        drawFlatEmblem(identity, painter, tone);  // an identity no family draws stays transparent
    }
    QPainter composite(&bitmap);
    composite.drawImage(0, 0, layer);
    return bitmap;
}

bool drawFlatEmblem(VaelAppIdentity identity, QPainter& painter, const VaelEmblemTone& tone) {
    return VaelEmblemArtworkProductivity::draw(identity, painter, tone) ||
           VaelEmblemArtworkMedia::draw(identity, painter, tone) ||
           VaelEmblemArtworkSystemNet::draw(identity, painter, tone);
}

}  // namespace VaelEmblemRenderer
}  // namespace vael
