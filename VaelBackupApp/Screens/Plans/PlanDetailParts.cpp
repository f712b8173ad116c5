/*
 * Draws the small pieces the plan detail column is built from (symbols, a tinted button, badges
 * and retention pills) and opens source folders in the desktop's file manager. Symbols go through
 * one lookup that falls back from an icon file or studio drawing to a plain dot, and the button
 * and badges both paint with it. Each widget measures its text with the same fonts and insets it
 * later paints with, so a size hint and its paint code have to change together. Folder requests
 * try the session bus first and then the desktop's own opener.
 */
#include "VaelBackupApp/Screens/Plans/PlanDetailParts.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/Folders.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QDBusMessage>
#include <QIcon>
#include <QPainter>
#include <QUrl>

#include <filesystem>
#include <map>

namespace vael {

namespace {

// The plan badges draw these two names with icons of their own rather than the studio's.
const std::map<std::string_view, std::string_view>& planThemeIcons() {
    static const std::map<std::string_view, std::string_view> icons{
        {"flame.fill", "emblems/emblem-ok-symbolic.svg"},
        {"arrow.3.trianglepath", "status/media-playlist-repeat-symbolic.svg"},
    };
    return icons;
}

// Draws in device pixels: side 16 at ratio 2 gives a 32 pixel square with a 16 pixel circle
// starting at 8.
QPixmap dotPixmap(int side, const QColor& color, qreal devicePixelRatio) {
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(pixels * 0.25, pixels * 0.25, pixels * 0.5, pixels * 0.5));
    painter.end();
    // The ratio is set after painting; set earlier, it would scale the painter's coordinates and
    // the dot would come out too large.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace

QPixmap planSymbolPixmap(std::string_view symbolName, int side, const QColor& color, qreal devicePixelRatio) {
    // A name in the theme map whose file yields no pixmap goes straight to the dot; the studio
    // symbols are tried for the other names alone.
    if (const auto found = planThemeIcons().find(symbolName); found != planThemeIcons().end()) {
        if (QPixmap themed = studioThemeFilePixmap(found->second, side, color, devicePixelRatio); !themed.isNull())
            return themed;
    } else if (QPixmap studio = studioSymbolPixmap(symbolName, side, color, devicePixelRatio); !studio.isNull()) {
        return studio;
    }
    return dotPixmap(side, color, devicePixelRatio);
}

void setPlanButtonSymbol(VaelButton& button, std::string_view symbolName) {
    if (!planThemeIcons().contains(symbolName)) {
        setStudioButtonSymbol(button, symbolName);
        return;
    }
    // The button's own symbol is cleared so that the icon set below stands in its place.
    button.setSymbol(std::nullopt);
    QIcon icon;
    // Three sizes let QIcon pick a near match for the size it is asked for instead of stretching a
    // single pixmap.
    for (const int side : {16, 32, 64}) icon.addPixmap(planSymbolPixmap(symbolName, side, Qt::white));
    button.setIcon(icon);
}

std::string homeAbbreviatedPath(const std::string& path) { return platform::abbreviateHome(path); }

// Returns true once the file manager has answered the call or, failing that, with the result of
// the desktop opener.
bool showFolderInFileManager(const QDBusConnection& sessionBus, const std::string& folder) {
    if (sessionBus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowFolders");
        call << QStringList{QUrl::fromLocalFile(QString::fromStdString(folder)).toString(QUrl::FullyEncoded)}
             << QString();
        // Blocks the caller for up to three seconds. An error reply or a timeout is not a
        // ReplyMessage, so both fall through to the desktop opener.
        if (sessionBus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage) return true;
    }
    return platform::openWithDesktop(folder);
}

bool showFolderInFileManager(const std::string& folder) {
    return showFolderInFileManager(QDBusConnection::sessionBus(), folder);
}

bool showSourceInFileManager(const QDBusConnection& sessionBus, const std::string& source) {
    std::error_code error;
    // An existing source that is not a directory is revealed as a file. A missing path, or one
    // that can't be examined, takes the folder route; the error_code overloads report failure as
    // false instead of throwing.
    if (std::filesystem::exists(source, error) && !std::filesystem::is_directory(source, error))
        return platform::revealInFileManager(source);
    return showFolderInFileManager(sessionBus, source);
}

bool showSourceInFileManager(const std::string& source) {
    return showSourceInFileManager(QDBusConnection::sessionBus(), source);
}

// The symbol name and colour are kept because paintEvent draws the symbol afresh in the label's
// colour, while the icon set here is white.
PlanTintedGlassButton::PlanTintedGlassButton(const QString& text, std::string symbolName, VaelColor labelColor,
                                             QWidget* parent)
    : VaelButton(text, VaelGlassButtonStyle{false}, parent), symbolName_(std::move(symbolName)), labelColor_(labelColor) {
    // The size the label takes; the button paints the label itself.
    setPlanButtonSymbol(*this, symbolName_);
}

void PlanTintedGlassButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds(rect());
    // Runs from 1 at rest to pressedOpacity when fully pressed, and covers the glass and the label
    // alike as it is set before either is drawn.
    const qreal opacity = 1 + (VaelGlassButtonStyle::pressedOpacity - 1) * pressAmount();
    painter.setOpacity(opacity);
    // The empty text leaves just the glass, so the label isn't painted twice.
    VaelGlassButtonStyle{false}.paint(painter, bounds, QString(), labelFont(), 0);

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal side = VaelButtonLabel::symbolSide(font);
    const qreal gap = VaelButtonLabel::symbolSpacing(font);
    // What is left for text after both paddings, the symbol and its gap. On a very narrow button
    // this goes negative, hence the clamp to 0 below.
    const qreal room = bounds.width() - 2 * VaelGlassButtonStyle::horizontalPadding - side - gap;
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, room));
    // Centres symbol, gap and elided text as one group: 14 + 6 + 60 is 80 wide and starts 40 left
    // of the centre.
    const qreal start = bounds.center().x() - (side + gap + metrics.horizontalAdvance(shown)) / 2;
    const QColor color = vaelQColor(labelColor_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(QRectF(start, bounds.center().y() - side / 2, side, side).toRect(),
                       planSymbolPixmap(symbolName_, int(side), color, devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(start + side + gap, bounds.top(), bounds.width(), bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// Badge: caption-2 symbol and text, 9 across and 4 down of inset, 5 between symbol and text.
namespace {
constexpr qreal kBadgeFont = 10;
constexpr int kBadgeSymbol = 11;
}  // namespace

PlanFeatureBadgeView::PlanFeatureBadgeView(std::string symbolName, QString text, VaelColor tint, QWidget* parent)
    : QWidget(parent), symbolName_(std::move(symbolName)), text_(std::move(text)), tint_(tint) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(text_);
}

QFont PlanFeatureBadgeView::textFont() const { return vaelFont(font(), kBadgeFont, QFont::Medium, this); }

// With text 40 wide and 13 high this gives 9 + 11 + 5 + 40 + 9 = 74 by 21. Rounding up keeps a
// fractional width from cutting off the last letter.
QSize PlanFeatureBadgeView::sizeHint() const {
    const QFontMetricsF metrics(textFont());
    const qreal height = std::max<qreal>(metrics.height(), kBadgeSymbol) + 8;
    return {int(std::ceil(9 + kBadgeSymbol + 5 + metrics.horizontalAdvance(text_) + 9)), int(std::ceil(height))};
}

void PlanFeatureBadgeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    vaelFillContinuous(painter, QRectF(rect()), kVaelCapsuleRadius, vaelQColor(VaelGlassTokens::surface2));
    // Centred by height, so the symbol stays level with the text if the badge is taller than its
    // hint.
    const QRect symbolBox(9, (height() - kBadgeSymbol) / 2, kBadgeSymbol, kBadgeSymbol);
    painter.drawPixmap(symbolBox, planSymbolPixmap(symbolName_, kBadgeSymbol, vaelQColor(tint_), devicePixelRatioF()));
    painter.setFont(textFont());
    painter.setPen(Qt::white);
    painter.drawText(QRect(9 + kBadgeSymbol + 5, 0, width() - (9 + kBadgeSymbol + 5), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text_);
}

PlanRetentionPillView::PlanRetentionPillView(QString label, QString value, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), value_(std::move(value)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont PlanRetentionPillView::valueFont() const { return vaelFont(font(), 11, QFont::Bold, this); }
QFont PlanRetentionPillView::labelFont() const { return vaelFont(font(), 10, QFont::Normal, this); }

QSize PlanRetentionPillView::sizeHint() const {
    const QFontMetricsF value(valueFont());
    const QFontMetricsF label(labelFont());
    // Short values still get a pill 62 wide; a text of 50 widens it to 66, with 8 free on each
    // side.
    const qreal width = std::max({62.0, value.horizontalAdvance(value_) + 16, label.horizontalAdvance(label_) + 16});
    return {int(std::ceil(width)), int(std::ceil(6 + value.height() + 2 + label.height() + 6))};
}

void PlanRetentionPillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    vaelFillContinuous(painter, QRectF(rect()), 8, vaelQColor(VaelGlassTokens::surface1));
    const QFontMetricsF value(valueFont());
    const QFontMetricsF label(labelFont());
    // Centres both lines as one block. With a value 14 high and a label 12 high the hint is 40,
    // and top comes to 6, the inset counted in sizeHint.
    const qreal top = (height() - (value.height() + 2 + label.height())) / 2;
    painter.setFont(valueFont());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, top, width(), value.height()), Qt::AlignCenter, value_);
    painter.setFont(labelFont());
    painter.setPen(vaelQColor(VaelGlassTokens::textMuted));
    painter.drawText(QRectF(0, top + value.height() + 2, width(), label.height()), Qt::AlignCenter, label_);
}

}  // namespace vael
