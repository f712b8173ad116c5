/*
 * Turns the picture on the clipboard into an in-memory PNG attachment. Sources that need no
 * conversion are tried before those that must be decoded and encoded again. Inside, an empty byte
 * array stands for failure; the public function turns it into nullopt.
 */
#include "VaelKitUI/Feedback/VaelFeedbackPasteboard.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <chrono>
#include <string>

namespace vael::VaelFeedbackService {
namespace {

// PNG bytes of `image`, or nothing when it is empty or the encoder fails.
QByteArray pngBytes(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return png;
}

QByteArray firstPng(const QMimeData& mime) {
    if (mime.hasFormat(QStringLiteral("image/png"))) {
        QByteArray png = mime.data(QStringLiteral("image/png"));
        // A format can be offered and still deliver no bytes, so an empty result moves on to the
        // next source instead of ending the search.
        if (!png.isEmpty()) return png;
    }
    if (mime.hasFormat(QStringLiteral("image/tiff"))) {
        QByteArray png = pngBytes(QImage::fromData(mime.data(QStringLiteral("image/tiff")), "TIFF"));
        if (!png.isEmpty()) return png;
    }
    if (mime.hasImage()) return pngBytes(qvariant_cast<QImage>(mime.imageData()));
    return {};
}

}  // namespace

std::optional<VaelFeedbackScreenshot> readScreenshotFromPasteboard(QClipboard* clipboard) {
    if (!clipboard) clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime) return std::nullopt;
    const QByteArray png = firstPng(*mime);
    if (png.isEmpty()) return std::nullopt;
    // Two captures within one second get the same file name; their random ids still tell them
    // apart.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return VaelFeedbackScreenshot{Uuid::random(), "clipboard-" + std::to_string(seconds) + ".png", "image/png",
                                  Bytes(png.begin(), png.end())};
}

}  // namespace vael::VaelFeedbackService
