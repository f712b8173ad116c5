#include "VaelKitUI/Glass/VaelGlassInputField.hpp"

#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Style/VaelFocusRing.hpp"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

#include <cmath>

namespace vael {
namespace {

constexpr qreal kFontSize = 12.5;

// Paints the glass surface under the field: the filter sees the paint event before the field does,
// inside the same paint pass, so the field's text lands on top.
class GlassFieldPainter : public QObject {
public:
    GlassFieldPainter(QLineEdit* field, qreal cornerRadius) : QObject(field), cornerRadius_(cornerRadius) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* field = static_cast<QWidget*>(watched);
            QPainter painter(field);
            const QRectF bounds(field->rect());
            vaelFillContinuous(painter, bounds, cornerRadius_, vaelQColor(VaelGlassTokens::surface2));
            vaelStrokeBorderInside(painter, bounds, cornerRadius_, vaelQColor(VaelGlassTokens::borderSubtle));
        }
        return false;
    }

private:
    qreal cornerRadius_;
};

}  // namespace

QLineEdit* vaelGlassInputField(QLineEdit* field, qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding) {
    field->setFrame(false);
    field->setAttribute(Qt::WA_TranslucentBackground);
    field->setAutoFillBackground(false);
    field->setFont(vaelFont(field->font(), kFontSize, QFont::Normal, field));

    // Every colour group alike, so focus and the disabled state look the same.
    QPalette palette = field->palette();
    const QColor text = vaelQColor(VaelGlassTokens::textPrimary);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Base, Qt::transparent);
        palette.setColor(group, QPalette::Window, Qt::transparent);
        palette.setColor(group, QPalette::PlaceholderText, vaelQColor(VaelGlassTokens::textMuted));
    }
    field->setPalette(palette);

    const int h = int(std::round(horizontalPadding));
    const int v = int(std::round(verticalPadding));
    field->setTextMargins(h, v, h, v);
    field->installEventFilter(new GlassFieldPainter(field, cornerRadius));
    VaelFocusRing::install(field, [cornerRadius] { return cornerRadius; });
    return field;
}

}  // namespace vael
