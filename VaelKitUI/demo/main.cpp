// The component demo: every widget of the kit in one window. With --screenshot <file.png> it waits
// until the window is on screen, saves a picture of it and exits (0 on success).

#include "VaelKitUI/demo/ComponentGallery.hpp"
#include "VaelKitUI/demo/EmblemSections.hpp"
#include "VaelKitUI/demo/MenuSections.hpp"
#include "VaelKitUI/demo/PanelsSections.hpp"
#include "VaelKitUI/demo/StandardSections.hpp"
#include "VaelKitUI/demo/StyleSections.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {

// Waits for the first expose of the window, then paints it once more, grabs what the screen shows
// and quits. Events drive every step; the only timer is a watchdog for a window that never shows.
class Screenshotter : public QObject {
public:
    Screenshotter(QWidget& window, QString path) : window_(window), path_(std::move(path)) {}

    void start() {
        window_.winId();  // creates the native window to watch
        window_.windowHandle()->installEventFilter(this);
        watchdog_.setSingleShot(true);
        connect(&watchdog_, &QTimer::timeout, this, [] {
            std::fprintf(stderr, "component demo: the window was never exposed\n");
            QCoreApplication::exit(1);
        });
        watchdog_.start(60000);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !taken_ && window_.windowHandle()->isExposed()) {
            taken_ = true;
            // Queued, so the expose's own paint is done before the grab.
            QMetaObject::invokeMethod(this, &Screenshotter::take, Qt::QueuedConnection);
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
            std::fprintf(stderr, "component demo: could not write %s\n", qPrintable(path_));
            QCoreApplication::exit(1);
            return;
        }
        std::printf("component demo: saved %s (%dx%d)\n", qPrintable(path_), picture.width(), picture.height());
        QCoreApplication::exit(0);
    }

    QWidget& window_;
    QString path_;
    QTimer watchdog_;
    bool taken_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("vaelkit-component-demo");
    // The pinned font, so pictures of the demo compare across machines.
    QApplication::setFont(QFont("DejaVu Sans"));
    const auto palette = vael::VaelProductPalette::deepEmerald;
    vael::vaelApplyApplicationLook(app, palette);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Save a picture of the window to <file> and exit.", "file");
    parser.addOption(screenshot);
    parser.process(app);

    vael::ComponentGallery gallery(palette);
    // One call per group of components: each group keeps its sections in demo/<Group>Sections.cpp
    // with an add<Group>Sections(ComponentGallery&) and adds its line here.
    vael::addStyleSections(gallery);
    vael::addEmblemSections(gallery);
    vael::addStandardSections(gallery);
    auto* panels = new QWidget;
    vael::addPanelsDemoSection(panels);
    gallery.addSection("Panels, language and title bar", panels);
    auto* menus = new QWidget;
    vael::addMenuDemoSection(menus);
    gallery.addSection("Main menu and version badge", menus);

    const int width = 1180;
    int height = gallery.heightToShowAll(width);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        height = std::min(height, screen->availableGeometry().height());
    gallery.resize(width, std::max(height, 400));

    Screenshotter shooter(gallery, parser.value(screenshot));
    if (parser.isSet(screenshot)) shooter.start();
    gallery.show();
    return QApplication::exec();
}
