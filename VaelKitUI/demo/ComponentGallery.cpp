/*
 * Builds a scrolling window of titled cards over a painted ground. The ground fills the window and
 * holds the scroll area, whose sheet carries a flow layout; each added section becomes one card in
 * that layout. The scroll area, its viewport and the sheet all leave their backgrounds unfilled,
 * since any one of them would hide the ground.
 */
#include "VaelKitUI/demo/ComponentGallery.hpp"

#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vael {
namespace {
constexpr int kMargin = 20;
constexpr int kGap = 16;
}  // namespace

QWidget* galleryLabel(const QString& text, bool secondary) {
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     vaelQColor(secondary ? VaelGlassTokens::textSecondary : VaelGlassTokens::textPrimary));
    label->setPalette(palette);
    label->setFont(vaelFont(label->font(), secondary ? 11 : 13, secondary ? QFont::Normal : QFont::DemiBold, label));
    return label;
}

ComponentGallery::ComponentGallery(VaelProductPalette palette, QWidget* parent) : QWidget(parent) {
    setWindowTitle("VaelKit components");
    // A child of the window but in no layout, so resizeEvent has to size it.
    ground_ = new VaelGroundBackground(palette, this);
    auto* layout = new QVBoxLayout(ground_);
    layout->setContentsMargins(0, 0, 0, 0);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the sheet follow the viewport's width, so the cards wrap again when the window is
    // resized.
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    layout->addWidget(scroll_);

    sheet_ = new QWidget;
    sections_ = new VaelFlowLayout(kGap, kGap, sheet_);
    sections_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    scroll_->setWidget(sheet_);
    // setWidget turns background filling on; the ground must show through.
    sheet_->setAutoFillBackground(false);
}

void ComponentGallery::addSection(const QString& title, QWidget* content, const QString& note) {
    // Created without a parent; the layout takes in the labels and the content, and the card is
    // then built around the whole.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(galleryLabel(title));
    if (!note.isEmpty()) column->addWidget(galleryLabel(note, true));
    column->addSpacing(6);
    column->addWidget(content);
    sections_->addWidget(new VaelGlassCard(16, 14, body));
}

int ComponentGallery::heightToShowAll(int width) const { return sections_->heightForWidth(width); }

void ComponentGallery::resizeEvent(QResizeEvent* event) {
    // Covers the full window from its origin; the ground's own layout then resizes the scroll
    // area.
    ground_->setGeometry(QRect(QPoint(0, 0), event->size()));
    QWidget::resizeEvent(event);
}

}  // namespace vael
