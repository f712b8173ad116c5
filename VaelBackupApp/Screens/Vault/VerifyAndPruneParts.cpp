/*
 * Builds the widgets that the cards of a tab share: tinted symbols, buttons, a card frame with a
 * header row, and figure tiles. The makers hand back widgets whose texts may still be empty, and
 * the update helpers change them in place later, so new figures need no new widgets. What the
 * helpers need for that sits on the widgets themselves: a symbol label carries its name and colour
 * as dynamic properties, and a tile's labels are found again by object name.
 */
#include "VaelBackupApp/Screens/Vault/VerifyAndPruneParts.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vael::verifyprune {
namespace {

using namespace feedbackui;

}  // namespace

QColor qc(VaelColor color) { return vaelQColor(color); }

QPixmap symbolPixmap(std::string_view name, int side, const QColor& color) {
    return studioSymbolPixmap(name, side, color);
}

const std::vector<std::string_view>& tabSymbolNames() {
    // The list is built on the first call and kept for the rest of the run, so the returned
    // reference stays valid; the views point at string literals, which live as long.
    static const std::vector<std::string_view> names{
        "checkmark.seal.fill",
        "checkmark.circle.fill",
        "xmark.circle.fill",
        "exclamationmark.triangle.fill",
        "checkmark.shield.fill",
        "arrow.3.trianglepath",
        "bandage.fill",
        "bolt.fill",
        "chart.bar.xaxis",
        "cross.case.fill",
        "exclamationmark.octagon.fill",
        "eye",
        "flame.fill",
        "lock.shield.fill",
        "magnifyingglass.circle.fill",
        "shield.lefthalf.filled.badge.checkmark",
        "trash.slash.fill",
        "xmark.octagon.fill",
    };
    return names;
}

QLabel* symbolLabel(int side, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The fixed size matters beyond the layout: showSymbol takes the label's width as the side to
    // draw the pixmap at.
    label->setFixedSize(side, side);
    return label;
}

void showSymbol(QLabel& label, std::string_view name, const QColor& color) {
    const QString shown = QString::fromUtf8(name.data(), qsizetype(name.size()));
    // Name and colour must both match before drawing is skipped, so a symbol that changes only its
    // tint is still drawn again.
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
        // A name the kit has no symbol for becomes an icon with white pixmaps at three sizes, from
        // which QIcon picks one suited to the size and screen scale asked for.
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
    // The symbol is as tall as a line of the title, cut to whole pixels: a height of 19.6 gives a
    // side of 19.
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
    // A palette keeps a colour per group; setting all three holds the tint when the window loses
    // focus or the label is disabled.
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
    // The tile has to come from pruneMetric, as both labels are looked up by the names given there
    // and used without a null check. The title keeps its muted colour.
    auto* titleLabel = tile.findChild<QLabel*>("title");
    auto* valueLabel = tile.findChild<QLabel*>("value");
    if (titleLabel->text() != title) titleLabel->setText(title);
    if (valueLabel->text() != value) valueLabel->setText(value);
    setLabelColor(*valueLabel, qc(tint));
}

}  // namespace vael::verifyprune
