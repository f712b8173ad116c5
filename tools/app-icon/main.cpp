// Writes the desktop program's icon: its emblem in the white-glass look on a rounded tile of the
// program's ground colours, as a square PNG, for the desktop entry's icon theme folder.
//
//   vaelbackup-app-icon <output.png> <pixels>

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

// Renders the icon without a visible window and saves it: a diagonal gradient fills a rounded tile
// on a transparent square, and the emblem is drawn centred over it. Every measure is a fraction of
// the requested pixel size, so the proportions hold at each size. Exit status 2 means unusable
// arguments and 1 a failed save.
int main(int argc, char** argv) {
    using namespace vael;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    // A wrong argument count gives 0, and so does text that is not a number, so the range check
    // below turns away both.
    const int pixels = arguments.size() == 3 ? arguments[2].toInt() : 0;
    if (pixels < 16 || pixels > 1024) {
        std::fprintf(stderr, "usage: vaelbackup-app-icon <output.png> <pixels: 16...1024>\n");
        return 2;
    }

    QImage icon(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    const VaelGroundStops ground = groundStops(VaelProductPalette::deepEmerald);
    QLinearGradient fill(0, 0, pixels, pixels);
    fill.setColorAt(0, vaelQColor(ground.topLeft));
    fill.setColorAt(0.5, vaelQColor(ground.middle));
    fill.setColorAt(1, vaelQColor(ground.bottomRight));
    // For 256 pixels the inset is 10.24, the tile 235.52 wide with corners of 51.2, and the emblem
    // 205 wide, drawn at 25.
    const qreal inset = pixels * 0.04;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(inset, inset, pixels - 2 * inset, pixels - 2 * inset), pixels * 0.2, pixels * 0.2);
    painter.fillPath(tile, fill);
    const int emblemSide = qRound(pixels * 0.8);
    const QImage emblem =
        VaelEmblemRenderer::renderBitmap(VaelAppIdentity::vaelBackup, emblemSide, VaelEmblemTone::whiteGlass());
    painter.drawImage(QPoint((pixels - emblemSide) / 2, (pixels - emblemSide) / 2), emblem);
    // Painting has to end before the image is saved.
    painter.end();
    if (!icon.save(arguments[1], "PNG")) {
        std::fprintf(stderr, "vaelbackup-app-icon: cannot write %s\n", qPrintable(arguments[1]));
        return 1;
    }
    return 0;
}
