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

constexpr std::string_view kThemeRoot = "/usr/share/icons/Adwaita/scalable/";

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
        {"shield.lefthalf.filled.badge.checkmark", "status/security-medium-symbolic.svg"},
    };
    return icons;
}

}  // namespace

std::optional<std::string> studioThemeIconPath(std::string_view symbolName) {
    if (vaelSymbolNamed(symbolName)) return std::nullopt;
    const auto found = themeIcons().find(symbolName);
    if (found == themeIcons().end()) return std::nullopt;
    return std::string(kThemeRoot) + std::string(found->second);
}

QPixmap studioSymbolPixmap(std::string_view symbolName, int side, const QColor& color, qreal devicePixelRatio) {
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0, 0, pixels, pixels);
    if (const auto symbol = vaelSymbolNamed(symbolName)) {
        vaelPaintSymbol(painter, *symbol, rect, color);
    } else if (const auto path = studioThemeIconPath(symbolName)) {
        QSvgRenderer renderer(QString::fromStdString(*path));
        if (!renderer.isValid()) return {};
        renderer.render(&painter, rect);
        // The theme's symbolic icons are drawn in one grey; their shape is what counts.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(rect, color);
    } else {
        return {};
    }
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void setStudioButtonSymbol(VaelButton& button, std::string_view symbolName) {
    if (const auto symbol = vaelSymbolNamed(symbolName)) {
        button.setIcon(QIcon());
        button.setSymbol(symbol);
        return;
    }
    button.setSymbol(std::nullopt);
    QIcon icon;
    for (const int side : {16, 32, 64}) {
        const QPixmap pixmap = studioSymbolPixmap(symbolName, side, Qt::white);
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    button.setIcon(icon);
}

}  // namespace vael
