// The component demo: every widget of the kit in one window. With --screenshot <file.png> it waits
// until the window is on screen, saves a picture of it and exits (0 on success).

#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"
#include "VaelKitUI/demo/AICreditsSections.hpp"
#include "VaelKitUI/demo/ComponentGallery.hpp"
#include "VaelKitUI/demo/EmblemSections.hpp"
#include "VaelKitUI/demo/MenuSections.hpp"
#include "VaelKitUI/demo/PanelsSections.hpp"
#include "VaelKitUI/demo/StandardSections.hpp"
#include "VaelKitUI/demo/StyleSections.hpp"
#include "VaelKitUI/demo/WindowScreenshotter.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>

#include <algorithm>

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

    // The credits and catalogue stores post their outcomes to the event loop.
    vael::VaelMainExecutor::install(std::make_shared<vael::VaelQtMainExecutor>());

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
    gallery.addSection("AI & Credits", new vael::AICreditsDemoPage({}),
                       "Settings card, header pill and wallet; the configuration lives in a JSON file, the key in the "
                       "secret store");

    const int width = 1180;
    int height = gallery.heightToShowAll(width);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        height = std::min(height, screen->availableGeometry().height());
    gallery.resize(width, std::max(height, 400));

    vael::WindowScreenshotter shooter(gallery, parser.value(screenshot), "component demo");
    if (parser.isSet(screenshot)) shooter.start();
    gallery.show();
    return QApplication::exec();
}
