#pragma once
// Lets a frameless window be resized from its edges and corners, as a window manager's frame
// would: a thin band along the inside of each edge shows the resize cursor of its edge, and a
// press there hands the resize to the window system (QWindow::startSystemResize). Where the
// platform cannot (no window manager, offscreen), the window follows the pointer by hand until the
// release, within its minimum and maximum sizes.
//
// The band sees the pointer before any widget under it, so it works over a header bar or a sidebar
// that reaches the window's edge. A maximised, full-screen or fixed-size window has no band.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;
class QWindow;

namespace vael {

class VaelWindowResizeBand : public QObject {
    Q_OBJECT
public:
    // Width of the band inside each edge, and how far from a corner along either edge the band
    // resizes both edges of that corner.
    static constexpr int bandWidth = 6;
    static constexpr int cornerLength = 16;

    // Installs the band on `window` (a top-level widget, which owns it); a second call returns the
    // band already installed.
    static VaelWindowResizeBand* install(QWidget* window);
    ~VaelWindowResizeBand() override;

    // The edges a point `at` (window coordinates) of a window of `size` resizes; none away from them.
    static Qt::Edges edgesAt(QSize size, QPoint at);
    // The window's geometry after the pointer moved by `delta` from a press on `edges` of a window
    // that was at `start`; the opposite edges stay put, and the size stays within `minimum` and
    // `maximum`.
    static QRect resizedGeometry(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum, QSize maximum);

    bool isResizingByHand() const { return manualEdges_ != Qt::Edges(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit VaelWindowResizeBand(QWidget* window);
    void watchWindowHandle();
    bool isResizable() const;
    void showCursorFor(Qt::Edges edges);
    void endManualResize();

    QWidget* window_;
    QPointer<QWindow> handle_;
    Qt::Edges cursorEdges_;  // the edges whose cursor this band has pushed, if any
    Qt::Edges manualEdges_;
    QPoint pressGlobal_;
    QRect startGeometry_;
};

}  // namespace vael
