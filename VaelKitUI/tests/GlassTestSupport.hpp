#pragma once
// Pixel probes for the glass components' tests: render a widget over a known opaque colour and
// compare colours with a tolerance that absorbs antialiasing and rounding, never a shape's error.

#include <QAbstractAnimation>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vael::testing {

// Animation time that moves only when the test says: installed for its lifetime, it replaces the
// wall-clock driver of every Qt animation, so eased values are checked at exact instants.
class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    void advance() override {}  // never on its own
    qint64 elapsed() const override { return elapsed_; }
    // Lets animations started since the last call join, then moves time on by `ms` and steps every
    // running animation. Qt joins a started animation through queued calls that post further
    // queued calls, so the posted events are drained a few rounds first.
    void advanceBy(qint64 ms) {
        for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents();
        elapsed_ += ms;
        advanceAnimation();
    }

private:
    qint64 elapsed_ = 0;
};

// The widget and its children over the opaque `background`, without the window background a
// top-level widget would paint. A widget with a graphics effect is grabbed first (rendering it
// straight into a device skips the effect's source), then laid over the background.
inline QImage renderOver(QWidget& widget, QColor background = Qt::black) {
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    if (widget.graphicsEffect()) {
        QPainter painter(&image);
        painter.drawImage(0, 0, widget.grab().toImage());
    } else {
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return image;
}

// `top` at `opacity` over the opaque `bottom`, as 8-bit channels.
inline QColor over(QColor bottom, QColor top, double opacity) {
    const auto mix = [&](int b, int t) { return int(std::lround(b * (1 - opacity) + t * opacity)); };
    return QColor(mix(bottom.red(), top.red()), mix(bottom.green(), top.green()), mix(bottom.blue(), top.blue()));
}

inline ::testing::AssertionResult colourNear(const QImage& image, QPoint at, QColor expected, int tolerance = 3) {
    if (!image.rect().contains(at)) return ::testing::AssertionFailure() << "probe outside the image";
    const QColor actual = image.pixelColor(at);
    const int worst = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                                std::abs(actual.blue() - expected.blue())});
    if (worst <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << at.x() << ", " << at.y() << ") got rgb(" << actual.red() << ", "
                                         << actual.green() << ", " << actual.blue() << "), expected rgb("
                                         << expected.red() << ", " << expected.green() << ", " << expected.blue() << ")";
}

// Compares with a stored image: each channel within `tolerance`, and at most `maxOffPixels` pixels
// beyond it (text edges move by a pixel between font rasteriser builds). With VAEL_UPDATE_GOLDEN=1
// the stored image is rewritten instead. A mismatch leaves the actual image beside the test binary.
inline ::testing::AssertionResult matchesGolden(const QImage& actual, const QString& name, int tolerance = 6,
                                                int maxOffPixels = 12) {
    const QString path = QStringLiteral(VAEL_TEST_DATA_DIR "/") + name;
    if (qEnvironmentVariableIntValue("VAEL_UPDATE_GOLDEN") == 1) {
        actual.save(path);
        return ::testing::AssertionSuccess() << "rewrote " << path.toStdString();
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    if (golden.isNull()) return ::testing::AssertionFailure() << "no golden image at " << path.toStdString();
    const QImage image = actual.convertToFormat(QImage::Format_ARGB32);
    if (golden.size() != image.size())
        return ::testing::AssertionFailure() << "size " << image.width() << "x" << image.height() << ", golden "
                                             << golden.width() << "x" << golden.height();
    int off = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y), g = golden.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(g)), std::abs(qGreen(a) - qGreen(g)),
                                    std::abs(qBlue(a) - qBlue(g)), std::abs(qAlpha(a) - qAlpha(g))});
            if (d > tolerance) ++off;
        }
    if (off <= maxOffPixels) return ::testing::AssertionSuccess();
    image.save(QStringLiteral("actual-") + name);
    return ::testing::AssertionFailure() << off << " pixels differ from " << path.toStdString()
                                         << " (actual saved as actual-" << name.toStdString() << ")";
}

}  // namespace vael::testing
