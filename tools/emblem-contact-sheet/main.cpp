// Writes one PNG of every identity's emblem in the white-glass look (on dark glass) and in a
// flat two-colour look (on light), labelled with its position and raw value, for review by eye.
//
//   emblem-contact-sheet <output.png>

#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

using namespace vael;

// Draws a grid of cells, eight to a row, each holding one emblem twice and a label below. The
// entry point sizes the sheet from the identity count, then hands each identity to the cell
// painter with an origin worked out from its numeric value. Cells fit the sheet only while those
// values run from 0 to the count minus one.
constexpr int kColumns = 8;
constexpr int kEmblem = 96;
constexpr int kGap = 8;
constexpr int kLabel = 22;
// Gaps stand left, between and right of the two tiles: 192 + 24 = 216 pixels.
constexpr int kCellWidth = 2 * kEmblem + 3 * kGap;
constexpr int kCellHeight = kEmblem + kLabel + 2 * kGap;

void drawCell(QPainter& painter, QPoint origin, VaelAppIdentity identity, const VaelEmblemTone& flat) {
    const QRect glassTile(origin + QPoint(kGap, kGap), QSize(kEmblem, kEmblem));
    const QRect flatTile(origin + QPoint(2 * kGap + kEmblem, kGap), QSize(kEmblem, kEmblem));
    painter.fillRect(glassTile, QColor(28, 34, 52));
    painter.fillRect(flatTile, QColor(250, 250, 252));
    painter.drawImage(glassTile.topLeft(), VaelEmblemRenderer::renderBitmap(identity, kEmblem, VaelEmblemTone::whiteGlass()));
    painter.drawImage(flatTile.topLeft(), VaelEmblemRenderer::renderBitmap(identity, kEmblem, flat));

    // QRect's bottom is its last row inside, hence the + 1: in the top row the tile covers 8 to
    // 103 and the label starts at 104.
    const QRect label(origin.x(), glassTile.bottom() + 1, kCellWidth, kLabel);
    painter.setPen(QColor(30, 30, 30));
    // A string_view need not end in a null, so its size is passed along below.
    const std::string_view raw = rawValue(identity);
    painter.drawText(label, Qt::AlignCenter,
                     QString::number(static_cast<int>(identity)) + "  " +
                         QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is built, so this must come first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: emblem-contact-sheet <output.png>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);

    // Rounds up, so nine identities take (9 + 7) / 8 = 2 rows.
    const int rows = static_cast<int>((kVaelAppIdentityCount + kColumns - 1) / kColumns);
    QImage sheet(kColumns * kCellWidth, rows * kCellHeight, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(226, 229, 236));
    QPainter painter(&sheet);
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    painter.setFont(font);
    const VaelEmblemTone flat = VaelEmblemTone::flatLight(QColor(47, 84, 235), QColor(255, 159, 10));
    for (VaelAppIdentity identity : allAppIdentities()) {
        // Value 10 lands in column 2 of row 1, at (432, 134).
        const int index = static_cast<int>(identity);
        drawCell(painter, QPoint(index % kColumns * kCellWidth, index / kColumns * kCellHeight), identity, flat);
    }
    painter.end();

    if (!QDir().mkpath(QFileInfo(output).absolutePath()) || !sheet.save(output, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
