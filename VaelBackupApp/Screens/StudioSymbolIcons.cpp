/*
 * Turns symbol names into tinted pixmaps and button icons from two sources. The kit's own symbols
 * are asked first; a name they lack is looked up in a table of SVG files, which are rendered and
 * then recoloured. studioSymbolPixmap() and setStudioButtonSymbol() both follow that order, while
 * studioThemeFilePixmap() skips the names and takes a file directly. An unknown name or an
 * unreadable file ends in a null pixmap, not in an error, so a caller that cares has to test for
 * it.
 */
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"

#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include <map>

namespace vael {
namespace {

// The closing slash is needed, as file names are appended directly. The folder is fixed, so the
// desktop's chosen icon theme has no influence on which files are read.
constexpr std::string_view kThemeRoot = "/usr/share/icons/Adwaita/scalable/";

// Built on the first call and only read afterwards. Keys and values are views of string literals,
// which live as long as the program, so nothing is copied; a view of a temporary string must not
// be added here. Several names may share one file. An entry whose name the kit also draws has no
// effect, because the kit is asked first.
const std::map<std::string_view, std::string_view>& themeIcons() {
    static const std::map<std::string_view, std::string_view> icons{
        {"shield.checkered", "status/security-high-symbolic.svg"},
        {"square.stack.3d.up.fill", "actions/view-list-symbolic.svg"},
        {"externaldrive.fill.badge.checkmark", "devices/drive-harddisk-usb-symbolic.svg"},
        {"gearshape.fill", "emblems/emblem-system-symbolic.svg"},
        {"pause.circle.fill", "actions/media-playback-pause-symbolic.svg"},
        {"externaldrive.badge.timemachine", "devices/drive-harddisk-symbolic.svg"},
        {"plus", "actions/list-add-symbolic.svg"},
        {"arrow.triangle.2.circlepath.circle.fill", "actions/view-refresh-symbolic.svg"},
        {"key.viewfinder", "status/dialog-password-symbolic.svg"},
        {"folder.fill.badge.gearshape", "places/folder-symbolic.svg"},
        {"externaldrive.connected.to.line.below.fill", "places/network-server-symbolic.svg"},
        {"cloud.bolt.fill", "status/weather-storm-symbolic.svg"},
        {"server.rack", "status/network-transmit-receive-symbolic.svg"},
        {"terminal.fill", "legacy/utilities-terminal-symbolic.svg"},
        {"arrow.triangle.2.circlepath", "actions/view-refresh-symbolic.svg"},
        {"macwindow", "devices/video-display-symbolic.svg"},
        {"play.fill", "actions/media-playback-start-symbolic.svg"},
        {"slider.horizontal.3", "categories/preferences-system-symbolic.svg"},
        {"checkmark.shield.fill", "status/security-high-symbolic.svg"},
        {"exclamationmark.shield.fill", "status/security-low-symbolic.svg"},
        {"externaldrive.badge.questionmark", "devices/drive-removable-media-symbolic.svg"},
        {"externaldrive.fill.trianglebadge.exclamationmark", "status/dialog-warning-symbolic.svg"},
        {"exclamationmark.lock.fill", "status/system-lock-screen-symbolic.svg"},
        {"clock.badge.checkmark", "actions/document-open-recent-symbolic.svg"},
        {"camera.aperture", "devices/camera-photo-symbolic.svg"},
        {"arrow.up.right.square", "ui/window-new-symbolic.svg"},
        {"key.radiowaves.forward.fill", "status/dialog-password-symbolic.svg"},
        {"eye.fill", "actions/view-reveal-symbolic.svg"},
        {"doc.zipper", "devices/media-zip-symbolic.svg"},
        {"lock.shield.fill", "status/channel-secure-symbolic.svg"},
        {"gearshape.arrow.triangle.2.circlepath", "emblems/emblem-system-symbolic.svg"},
        {"plus.circle.fill", "actions/list-add-symbolic.svg"},
        {"doc.on.doc.fill", "actions/edit-copy-symbolic.svg"},
        {"cylinder.split.1x2.fill", "devices/drive-multidisk-symbolic.svg"},
        {"externaldrive.fill", "devices/drive-removable-media-symbolic.svg"},
        {"waveform.path.ecg", "status/network-transmit-receive-symbolic.svg"},
        {"lock.fill", "status/changes-prevent-symbolic.svg"},
        {"list.bullet.rectangle.portrait", "actions/view-list-bullet-symbolic.svg"},
        {"xmark.octagon.fill", "status/dialog-error-symbolic.svg"},
        {"folder.badge.plus", "actions/folder-new-symbolic.svg"},
        // Plans tab.
        {"square.stack.3d.up", "actions/view-list-symbolic.svg"},
        {"square.and.arrow.down", "actions/document-save-symbolic.svg"},
        {"square.and.arrow.up", "actions/document-send-symbolic.svg"},
        {"network.badge.shield.half.filled", "devices/network-wired-symbolic.svg"},
        {"arrow.triangle.branch", "emblems/emblem-synchronizing-symbolic.svg"},
        {"eye", "actions/view-reveal-symbolic.svg"},
        {"eye.circle.fill", "actions/view-reveal-symbolic.svg"},
        {"pencil", "actions/document-edit-symbolic.svg"},
        {"key.fill", "status/dialog-password-symbolic.svg"},
        {"qrcode", "actions/view-grid-symbolic.svg"},
        {"folder.fill", "places/folder-symbolic.svg"},
        {"lock.open", "status/changes-allow-symbolic.svg"},
        {"bolt.horizontal.circle.fill", "devices/thunderbolt-symbolic.svg"},
        {"archivebox.fill", "mimetypes/package-x-generic-symbolic.svg"},
        {"clock", "actions/document-open-recent-symbolic.svg"},
        {"wifi", "devices/network-wireless-symbolic.svg"},
        {"externaldrive.badge.checkmark", "devices/drive-harddisk-usb-symbolic.svg"},
        {"eject.fill", "actions/media-eject-symbolic.svg"},
        {"speedometer", "status/power-profile-performance-symbolic.svg"},
        {"bell.badge.fill", "status/alarm-symbolic.svg"},
        // Verify & prune tab.
        {"shield.lefthalf.filled.badge.checkmark", "status/security-high-symbolic.svg"},
        {"bolt.fill", "devices/thunderbolt-symbolic.svg"},
        {"bandage.fill", "actions/error-correct-symbolic.svg"},
        {"exclamationmark.octagon.fill", "status/dialog-error-symbolic.svg"},
        {"cross.case.fill", "emblems/emblem-ok-symbolic.svg"},
        {"flame.fill", "status/power-profile-performance-symbolic.svg"},
        {"arrow.3.trianglepath", "actions/view-refresh-symbolic.svg"},
        {"trash.slash.fill", "places/user-trash-symbolic.svg"},
        {"chart.bar.xaxis", "legacy/preferences-system-details-symbolic.svg"},
        {"magnifyingglass.circle.fill", "actions/system-search-symbolic.svg"},
    };
    return icons;
}

// Renders an SVG file into a square pixmap of one colour. The picture is first drawn in its own
// grey on a transparent ground, then its colour is replaced and its alpha kept. A file that is
// missing or is not valid SVG gives a null pixmap.
QPixmap themeFilePixmap(const std::string& path, int side, const QColor& color, qreal devicePixelRatio) {
    QSvgRenderer renderer(QString::fromStdString(path));
    if (!renderer.isValid()) return {};
    // The pixmap is sized in device pixels: side 16 at a ratio of 1.5 gives 24 by 24.
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    // A new pixmap has undefined content. It must start out transparent, since the tint below
    // follows the alpha that is found here.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0, 0, pixels, pixels);
    renderer.render(&painter, rect);
    // The theme's symbolic icons are drawn in one grey; their shape is what counts.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // With SourceIn the fill shows just where the icon has already been drawn, in proportion to
    // its alpha, so smooth edges stay smooth. Filling before the render, or in the default mode,
    // would give a wrong picture or a solid square.
    painter.fillRect(rect, color);
    painter.end();
    // Set after the painting, because the rectangle above is in device pixels. Set earlier, the
    // ratio would scale the painter as well, and 24 units at 1.5 would reach 36 pixels, past the
    // pixmap's edge.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace

std::optional<std::string> studioThemeIconPath(std::string_view symbolName) {
    // A name the kit draws gives no path even if the table has one, so this function and
    // studioSymbolPixmap() agree on the source.
    if (vaelSymbolNamed(symbolName)) return std::nullopt;
    const auto found = themeIcons().find(symbolName);
    if (found == themeIcons().end()) return std::nullopt;
    // The path is put together without looking at the disk; whether the file can be read shows
    // when it is rendered.
    return std::string(kThemeRoot) + std::string(found->second);
}

QPixmap studioSymbolPixmap(std::string_view symbolName, int side, const QColor& color, qreal devicePixelRatio) {
    if (const auto symbol = vaelSymbolNamed(symbolName)) {
        const int pixels = qRound(side * devicePixelRatio);
        QPixmap pixmap(pixels, pixels);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The kit's painter takes the colour itself, so this branch needs no tinting step. Size
        // and pixel ratio are handled as in themeFilePixmap(), which makes pixmaps from both
        // sources interchangeable.
        vaelPaintSymbol(painter, *symbol, QRectF(0, 0, pixels, pixels), color);
        painter.end();
        pixmap.setDevicePixelRatio(devicePixelRatio);
        return pixmap;
    }
    if (const auto path = studioThemeIconPath(symbolName)) return themeFilePixmap(*path, side, color, devicePixelRatio);
    return {};
}

QPixmap studioThemeFilePixmap(std::string_view themeFile, int side, const QColor& color, qreal devicePixelRatio) {
    return themeFilePixmap(std::string(kThemeRoot) + std::string(themeFile), side, color, devicePixelRatio);
}

void setStudioButtonSymbol(VaelButton& button, std::string_view symbolName) {
    if (const auto symbol = vaelSymbolNamed(symbolName)) {
        // A button may be given one symbol after another. Each branch clears what the other one
        // sets, or an old icon would stay beside the new symbol.
        button.setIcon(QIcon());
        button.setSymbol(symbol);
        return;
    }
    button.setSymbol(std::nullopt);
    QIcon icon;
    // Three sizes are put into the icon so that Qt can pick a near one for the button's icon size
    // and screen instead of enlarging a small picture.
    for (const int side : {16, 32, 64}) {
        const QPixmap pixmap = studioSymbolPixmap(symbolName, side, Qt::white);
        // Null pixmaps are left out. For an unknown name the icon stays empty, and the button is
        // left with neither a symbol nor an icon.
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    button.setIcon(icon);
}

}  // namespace vael
