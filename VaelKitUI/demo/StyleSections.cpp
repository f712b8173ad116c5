/*
 * Shows the kit's own look in the gallery: colours, palettes, buttons, cards, toasts, fields,
 * symbols and the flow layout. Each builder returns a widget without a parent, and the function at
 * the end hands them to the gallery with a title and sometimes a note. Two small widget classes do
 * the painting for colours and symbols and read their size at each paint, so a caller can resize
 * them. Several builders fix a width on purpose, because wrapping or cutting shows only when space
 * is short.
 */
#include "VaelKitUI/demo/StyleSections.hpp"

#include "VaelKitUI/demo/ComponentGallery.hpp"

#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Glass/VaelToastBanner.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace vael {
namespace {

// A chip of one token's colour, over a dark ground so the translucent whites show as they do in use.
class Swatch : public QWidget {
public:
    explicit Swatch(VaelColor colour) : colour_(colour) { setFixedSize(34, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The layers go from back to front. A translucent token blends with this dark fill, an
        // opaque one covers it, and the border comes last so that the token does not tint it.
        vaelFillContinuous(painter, QRectF(rect()), 6, QColor(12, 14, 20));
        vaelFillContinuous(painter, QRectF(rect()), 6, vaelQColor(colour_));
        // Stroked inside the rectangle, as a line centred on the widget's edge would lose its
        // outer half.
        vaelStrokeBorderInside(painter, QRectF(rect()), 6, vaelQColor(VaelGlassTokens::borderSubtle));
    }

private:
    VaelColor colour_;
};

QWidget* tokensSection() {
    // The list is kept by hand: a new token appears in the gallery only once it is added here with
    // its name.
    const std::pair<const char*, VaelColor> tokens[] = {
        {"surface1", VaelGlassTokens::surface1},         {"surface2", VaelGlassTokens::surface2},
        {"surface3", VaelGlassTokens::surface3},         {"borderSubtle", VaelGlassTokens::borderSubtle},
        {"borderStrong", VaelGlassTokens::borderStrong}, {"textPrimary", VaelGlassTokens::textPrimary},
        {"textSecondary", VaelGlassTokens::textSecondary}, {"textMuted", VaelGlassTokens::textMuted},
        {"success", VaelGlassTokens::success},           {"warning", VaelGlassTokens::warning},
        {"danger", VaelGlassTokens::danger},             {"accentViolet", VaelGlassTokens::accentViolet},
        {"accentCyan", VaelGlassTokens::accentCyan},
    };
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int i = 0;
    for (const auto& [name, colour] : tokens) {
        // Fills downwards, seven to a column, and each entry takes two grid columns for chip and
        // name. Entry 8 gives row 1 and column 2, so its name lands in column 3; the 13 tokens
        // make columns of 7 and 6.
        const int row = i % 7, column = (i / 7) * 2;
        grid->addWidget(new Swatch(colour), row, column);
        grid->addWidget(galleryLabel(name, true), row, column + 1);
        ++i;
    }
    return box;
}

QWidget* palettesSection() {
    auto* box = new QWidget;
    // Exactly three tiles of 112 and the two gaps of 8 between them, 352 in all, so a fourth tile
    // wraps to the next row.
    box->setFixedWidth(3 * 112 + 2 * 8);
    auto* flow = new VaelFlowLayout(8, 8, box);
    flow->setContentsMargins(0, 0, 0, 0);
    for (VaelProductPalette palette : allProductPalettes()) {
        auto* tile = new VaelGroundBackground(palette);
        tile->setFixedSize(112, 64);
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(8, 6, 8, 6);
        // Pushes the name and the accent chip to the bottom, leaving the upper part of the ground
        // free to be seen.
        column->addStretch();
        // The length is passed along with the data, so the conversion does not rely on a closing
        // null character.
        column->addWidget(galleryLabel(QString::fromUtf8(rawValue(palette).data(), qsizetype(rawValue(palette).size())), true));
        auto* accent = new Swatch(accentColor(palette));
        // Replaces the 34 by 22 set in the constructor; the painting follows the widget's current
        // rectangle.
        accent->setFixedSize(18, 8);
        column->addWidget(accent);
        flow->addWidget(tile);
    }
    return box;
}

QWidget* buttonsSection() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new VaelButton("Back Up Now", VaelPrimaryButtonStyle{}));
    row->addWidget(new VaelButton("Verify", VaelGlassButtonStyle{false}));
    row->addWidget(new VaelButton("Active", VaelGlassButtonStyle{true}));
    row->addStretch();
    column->addLayout(row);
    auto* cut = new VaelButton("A label too long for its button is cut to one line", VaelPrimaryButtonStyle{});
    cut->setFixedWidth(200);
    column->addWidget(cut);
    // The caller owns a glass button's active flag: here a click flips it.
    auto* toggle = new VaelButton("Click to toggle", VaelGlassButtonStyle{false});
    // The button is both sender and context, so the connection ends with it and the captured
    // pointer cannot outlive the button.
    QObject::connect(toggle, &QAbstractButton::clicked, toggle, [toggle] {
        // `std::get` throws if the variant holds another style. It holds a glass style here
        // because this button is made with one and is only ever given another one.
        const bool active = std::get<VaelGlassButtonStyle>(toggle->buttonStyle()).isActive;
        toggle->setButtonStyle(VaelGlassButtonStyle{!active});
    });
    // The alignment keeps the button at its own width; without it the column would stretch it
    // across the section.
    column->addWidget(toggle, 0, Qt::AlignLeft);
    return box;
}

// Puts a card with padding 12 around two lines beside one with padding 0, where the content meets
// the card's edge.
QWidget* cardSection() {
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(galleryLabel("Daily at 02:00"));
    column->addWidget(galleryLabel("Last run 4 min ago · 1.2 GB", true));
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new VaelGlassCard(12, 12, inner));
    row->addWidget(new VaelGlassCard(0, 8, galleryLabel("padding 0", true)));
    return box;
}

QWidget* toastSection() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 0, 4, 12);  // room for the shadows
    column->setSpacing(14);
    // The flag is the only other difference between the two banners: false for the finished
    // backup, true for the failure.
    column->addWidget(new VaelToastBanner("Backup finished", false), 0, Qt::AlignLeft);
    column->addWidget(new VaelToastBanner("The vault could not be reached", true), 0, Qt::AlignLeft);
    return box;
}

QWidget* inputSection() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The helper returns the line edit, so the placeholder and the enabled state can be set on its
    // result.
    auto* empty = vaelGlassInputField(new QLineEdit, 8, 10, 6);
    empty->setPlaceholderText("Plan name");
    column->addWidget(empty);
    column->addWidget(vaelGlassInputField(new QLineEdit("~/Documents"), 8, 10, 6));
    auto* disabled = vaelGlassInputField(new QLineEdit("Looks the same disabled"), 8, 10, 6);
    disabled->setEnabled(false);
    column->addWidget(disabled);
    // The width is set on the box, and the column passes it on, so all three fields come out
    // equally wide.
    box->setFixedWidth(260);
    return box;
}

// A square widget that one symbol fills. The symbol is drawn into the current rectangle at each
// paint, so one class serves both sizes below.
class SymbolTile : public QWidget {
public:
    SymbolTile(VaelSymbol symbol, int side, VaelColor colour) : symbol_(symbol), colour_(colour) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        vaelPaintSymbol(painter, symbol_, QRectF(rect()), vaelQColor(colour_));
    }

private:
    VaelSymbol symbol_;
    VaelColor colour_;
};

// Each symbol has a column of its own, at 14 pixels in the upper row and 32 in the lower; centring
// keeps the small one above the large one.
QWidget* symbolsSection() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    const VaelSymbol symbols[] = {VaelSymbol::checkmark, VaelSymbol::checkmarkCircleFill,
                                  VaelSymbol::exclamationmarkTriangleFill, VaelSymbol::globe};
    int column = 0;
    for (VaelSymbol symbol : symbols) {
        grid->addWidget(new SymbolTile(symbol, 14, VaelGlassTokens::textPrimary), 0, column, Qt::AlignCenter);
        grid->addWidget(new SymbolTile(symbol, 32, VaelGlassTokens::textPrimary), 1, column, Qt::AlignCenter);
        ++column;
    }
    return box;
}

QWidget* flowSection() {
    auto* box = new QWidget;
    // The fixed width makes the ten buttons wrap. Given a wide enough row they would all stand on
    // one line and show nothing of the layout.
    box->setFixedWidth(300);
    auto* flow = new VaelFlowLayout(6, 6, box);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const char* word : {"Documents", "Photos", "Music", "Projects", "Desktop", "Mail", "Keychains", "Notes",
                             "Library", "Movies"})
        flow->addWidget(new VaelButton(word, VaelGlassButtonStyle{false}));
    return box;
}

}  // namespace

// Each builder runs right before its section is handed over, so the order of the lines is the
// order of the sections.
void addStyleSections(ComponentGallery& gallery) {
    gallery.addSection("Colour tokens", tokensSection());
    gallery.addSection("Product palettes", palettesSection(), "Ground gradient with its glow, and the accent");
    gallery.addSection("Buttons", buttonsSection(), "Primary and glass, at rest and active");
    gallery.addSection("Glass card", cardSection());
    gallery.addSection("Toast banner", toastSection());
    gallery.addSection("Glass input field", inputSection());
    gallery.addSection("Symbols", symbolsSection(), "Drawn as paths, in any colour and size");
    gallery.addSection("Flow layout", flowSection(), "Rows wrap at the available width");
}

}  // namespace vael
