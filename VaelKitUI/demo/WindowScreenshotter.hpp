#pragma once
// The --screenshot run of the kit's picture programs (the component demo, the suite widgets):
// waits for the first expose of the window, paints it once more, grabs what the screen shows,
// saves it as PNG and quits (exit code 0 on success). Events drive every step; the only timer is
// a watchdog for a window that never shows.

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <utility>

namespace vael {

class WindowScreenshotter : public QObject {
public:
    // `program` starts every line the run prints.
    WindowScreenshotter(QWidget& window, QString path, QString program)
        : window_(window), path_(std::move(path)), program_(std::move(program)) {}

    // Call before the window is shown.
    void start() {
        window_.winId();  // creates the native window to watch
        window_.windowHandle()->installEventFilter(this);
        watchdog_.setSingleShot(true);
        connect(&watchdog_, &QTimer::timeout, this, [this] {
            std::fprintf(stderr, "%s: the window was never exposed\n", qPrintable(program_));
            QCoreApplication::exit(1);
        });
        watchdog_.start(60000);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !taken_ && window_.windowHandle()->isExposed()) {
            taken_ = true;
            // Queued, so the expose's own paint is done before the grab.
            QMetaObject::invokeMethod(this, &WindowScreenshotter::take, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void take() {
        watchdog_.stop();
        window_.repaint();
        QGuiApplication::sync();  // the server has every drawing request before we read pixels back
        QPixmap picture;
        if (QScreen* screen = window_.screen()) picture = screen->grabWindow(window_.winId());
        // A platform that cannot read the screen back (offscreen) still gets the widget's own picture.
        if (picture.isNull()) picture = window_.grab();
        QDir().mkpath(QFileInfo(path_).absolutePath());
        if (!picture.save(path_, "PNG")) {
            std::fprintf(stderr, "%s: could not write %s\n", qPrintable(program_), qPrintable(path_));
            QCoreApplication::exit(1);
            return;
        }
        std::printf("%s: saved %s (%dx%d)\n", qPrintable(program_), qPrintable(path_), picture.width(),
                    picture.height());
        QCoreApplication::exit(0);
    }

    QWidget& window_;
    QString path_;
    QString program_;
    QTimer watchdog_;
    bool taken_ = false;
};

}  // namespace vael
