#pragma once
// What the offscreen tests of the studio's screens share: laying a widget out, its picture on the
// studio's dark ground or on black, pictures kept for review by eye, and colour checks on them.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vael::test {

// Where a picture for review by eye goes; CI keeps the folder (the end-to-end tests keep those of
// the real program).
inline QString artifact(const char* name) {
    std::filesystem::create_directories(VAEL_ARTIFACTS_DIR);
    return QString(VAEL_ARTIFACTS_DIR) + "/" + name;
}

// Polishes the widget and lays it out, with the events that brings handled.
inline void settle(QWidget& widget) {
    widget.ensurePolished();
    QApplication::processEvents();
    if (widget.layout()) widget.layout()->activate();
    QApplication::processEvents();
}

// The view as the studio shows it, on its dark ground.
inline QImage renderOnGround(QWidget& view) {
    settle(view);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(QColor(0x0B, 0x1F, 0x1A));
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Keeps the view's picture on the studio's dark ground as the artifact `name`.
inline void saveOnGround(QWidget& view, const char* name) {
    settle(view);
    QPixmap picture(view.size());
    picture.fill(QColor(0x0B, 0x1F, 0x1A));
    view.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    picture.save(artifact(name));
}

// The widget drawn over black.
inline QImage renderOnBlack(QWidget& widget) {
    widget.ensurePolished();
    if (widget.layout()) widget.layout()->activate();
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

// Whether the two colours lie within `tolerance` of each other on every channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 30) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of `rect` lie within `tolerance` of `color` on every channel.
inline int pixelsNear(const QImage& image, const QRect& rect, const QColor& color, int tolerance = 30) {
    int count = 0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance)) ++count;
    return count;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vael::test
