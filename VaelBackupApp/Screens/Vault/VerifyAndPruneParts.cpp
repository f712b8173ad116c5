#include "VaelBackupApp/Screens/Vault/VerifyAndPruneParts.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <map>

namespace vael::verifyprune {
namespace {

using namespace feedbackui;

constexpr std::string_view kThemeRoot = "/usr/share/icons/Adwaita/scalable/";

// The symbols of this tab the studio's icon set lacks, as the desktop theme draws them.
const std::map<std::string_view, std::string_view>& themeIcons() {
    static const std::map<std::string_view, std::string_view> icons{
        {"shield.lefthalf.filled.badge.checkmark", "status/security-high-symbolic.svg"},
        {"bolt.fill", "devices/thunderbolt-symbolic.svg"},
        {"lock.shield.fill", "status/channel-secure-symbolic.svg"},
        {"bandage.fill", "actions/error-correct-symbolic.svg"},
        {"exclamationmark.octagon.fill", "status/dialog-error-symbolic.svg"},
        {"xmark.octagon.fill", "status/dialog-error-symbolic.svg"},
        {"cross.case.fill", "emblems/emblem-ok-symbolic.svg"},
        {"flame.fill", "status/power-profile-performance-symbolic.svg"},
        {"arrow.3.trianglepath", "actions/view-refresh-symbolic.svg"},
        {"eye", "actions/view-reveal-symbolic.svg"},
        {"trash.slash.fill", "places/user-trash-symbolic.svg"},
        {"chart.bar.xaxis", "legacy/preferences-system-details-symbolic.svg"},
        {"magnifyingglass.circle.fill", "actions/system-search-symbolic.svg"},
    };
    return icons;
}

QPixmap themePixmap(std::string_view name, int side, const QColor& color) {
    const auto found = themeIcons().find(name);
    if (found == themeIcons().end()) return {};
    QSvgRenderer renderer(QString::fromUtf8((std::string(kThemeRoot) + std::string(found->second)).c_str()));
    if (!renderer.isValid()) return {};
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // Only the shape of a symbolic icon counts; it takes the colour asked for.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, side, side), color);
    return pixmap;
}

}  // namespace

QColor qc(VaelColor color) { return vaelQColor(color); }
QColor accent() { return vaelQColor(accentColor(VaelProductPalette::deepEmerald)); }

QPixmap symbolPixmap(std::string_view name, int side, const QColor& color) {
    QPixmap pixmap = studioSymbolPixmap(name, side, color);
    return pixmap.isNull() ? themePixmap(name, side, color) : pixmap;
}

const std::vector<std::string_view>& tabSymbolNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all{"checkmark.seal.fill",   "checkmark.circle.fill", "xmark.circle.fill",
                                          "exclamationmark.triangle.fill", "checkmark.shield.fill"};
        for (const auto& [name, file] : themeIcons()) all.push_back(name);
        return all;
    }();
    return names;
}

QLabel* symbolLabel(int side, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(side, side);
    return label;
}

void showSymbol(QLabel& label, std::string_view name, const QColor& color) {
    const QString shown = QString::fromUtf8(name.data(), qsizetype(name.size()));
    if (label.property("symbolName").toString() == shown && label.property("symbolColor").value<QColor>() == color)
        return;
    label.setProperty("symbolName", shown);
    label.setProperty("symbolColor", color);
    label.setPixmap(symbolPixmap(name, label.width(), color));
}

VaelButton* cardButton(std::string_view symbolName, bool primary, QWidget* parent) {
    auto* button = primary ? new VaelButton(QString(), VaelPrimaryButtonStyle{}, parent)
                           : new VaelButton(QString(), VaelGlassButtonStyle{false}, parent);
    if (const auto symbol = vaelSymbolNamed(symbolName)) {
        button->setSymbol(symbol);
    } else {
        QIcon icon;
        for (const int side : {16, 32, 64}) icon.addPixmap(symbolPixmap(symbolName, side, Qt::white));
        button->setIcon(icon);
    }
    return button;
}

CardFrame makeCard(std::string_view symbolName, QWidget* fontSource) {
    CardFrame frame;
    auto* content = new QWidget;
    frame.column = new QVBoxLayout(content);
    frame.column->setContentsMargins(0, 0, 0, 0);
    frame.column->setSpacing(12);

    auto* titleBox = new QWidget;
    auto* titleRow = new QHBoxLayout(titleBox);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(6);
    const QFont headline = textFont(fontSource, TextStyle::headline);
    auto* symbol = symbolLabel(int(QFontMetricsF(headline).height()));
    showSymbol(*symbol, symbolName, Qt::white);
    titleRow->addWidget(symbol);
    frame.title = textLabel(QString(), headline, Qt::white);
    titleRow->addWidget(frame.title);

    auto* buttonBox = new QWidget;
    frame.buttons = new QHBoxLayout(buttonBox);
    frame.buttons->setContentsMargins(0, 0, 0, 0);
    frame.buttons->setSpacing(8);
    auto* header = new QWidget;
    new LeadingTrailingLayout(titleBox, buttonBox, 8, 8, header);
    frame.column->addWidget(header);
    frame.card = new VaelGlassCard(18, 14, content);
    return frame;
}

QWidget* surface(VaelColor fill, qreal cornerRadius, QWidget* parent) {
    return new Surface(vaelQColor(fill), cornerRadius, std::nullopt, parent);
}

void setLabelColor(QLabel& label, const QColor& color) {
    QPalette palette = label.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, color);
    label.setPalette(palette);
}

QWidget* pruneMetric(const QString& title, const QString& value, VaelColor tint, QWidget* fontSource) {
    QWidget* tile = surface(VaelGlassTokens::surface1, 9);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(3);
    auto* titleLabel = textLabel(title, textFont(fontSource, TextStyle::caption2), qc(VaelGlassTokens::textMuted));
    titleLabel->setObjectName("title");
    column->addWidget(titleLabel);
    auto* valueLabel = textLabel(value, sizedFont(fontSource, 15, QFont::Bold), qc(tint));
    valueLabel->setObjectName("value");
    column->addWidget(valueLabel);
    return tile;
}

void updatePruneMetric(QWidget& tile, const QString& title, const QString& value, VaelColor tint) {
    auto* titleLabel = tile.findChild<QLabel*>("title");
    auto* valueLabel = tile.findChild<QLabel*>("value");
    if (titleLabel->text() != title) titleLabel->setText(title);
    if (valueLabel->text() != value) valueLabel->setText(value);
    setLabelColor(*valueLabel, qc(tint));
}

}  // namespace vael::verifyprune
