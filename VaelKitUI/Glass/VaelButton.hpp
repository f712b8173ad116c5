#pragma once
// The two glass button looks and the button that wears them.
//
// A style is a plain value: it measures a label and paints a button at a given press amount
// (0 at rest, 1 fully pressed). `VaelButton` owns the press amount: the primary style eases it
// over 0.12 s (ease-out) whenever the pressed state flips, the glass style snaps it. "Pressed"
// is QAbstractButton::isDown(): held down with the pointer inside.

#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QAbstractButton>
#include <QFont>
#include <QIcon>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

class QPainter;
class QVariantAnimation;

namespace vael {

// What a button shows: its text, optionally after a symbol on its leading side (alone when the
// text is empty), in the label's colour. Without a kit symbol, a symbolic icon takes its place:
// only the icon's shape counts, filled with the label's colour or with the symbol's own tint.
struct VaelButtonLabel {
    QString text;
    std::optional<VaelSymbol> symbol;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QIcon icon;
    std::optional<QColor> symbolTint;

    bool hasSymbol() const { return symbol.has_value() || !icon.isNull(); }

    // The symbol's square beside text in `font`, and the room between the two.
    static qreal symbolSide(const QFont& font);
    static qreal symbolSpacing(const QFont& font);
};

// A bright white pill with dark semibold text, shrinking to 98 % and dimming while pressed.
struct VaelPrimaryButtonStyle {
    static constexpr qreal fontSize = 13;
    static constexpr QFont::Weight fontWeight = QFont::DemiBold;
    static constexpr qreal textOpacity = 0.9;  // black
    static constexpr qreal horizontalPadding = 14;
    static constexpr qreal verticalPadding = 7;
    static constexpr qreal cornerRadius = 9;
    static constexpr qreal restFillOpacity = 0.96;  // white
    static constexpr qreal pressedFillOpacity = 0.82;
    static constexpr qreal pressedScale = 0.98;
    static constexpr int pressAnimationMs = 120;

    bool operator==(const VaelPrimaryButtonStyle&) const = default;

    QSizeF sizeFor(const VaelButtonLabel& label, const QFont& font) const;
    QSizeF sizeFor(const QString& label, const QFont& font) const { return sizeFor(VaelButtonLabel{label, std::nullopt, Qt::LeftToRight, QIcon(), std::nullopt}, font); }
    // `font` is the label font (see VaelButton::labelFont). The label is cut to one line.
    void paint(QPainter& painter, const QRectF& bounds, const VaelButtonLabel& label, const QFont& font,
               qreal pressAmount) const;
    void paint(QPainter& painter, const QRectF& bounds, const QString& label, const QFont& font, qreal pressAmount) const {
        paint(painter, bounds, VaelButtonLabel{label, std::nullopt, Qt::LeftToRight, QIcon(), std::nullopt}, font, pressAmount);
    }
};

// A translucent glass pill; active buttons are brighter with a stronger border. Pressed, the whole
// button is drawn at 78 % opacity, with no animation.
struct VaelGlassButtonStyle {
    bool isActive = false;

    static constexpr qreal fontSize = 12.5;
    static constexpr QFont::Weight fontWeight = QFont::Medium;
    static constexpr qreal horizontalPadding = 11;
    static constexpr qreal verticalPadding = 6;
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal pressedOpacity = 0.78;

    bool operator==(const VaelGlassButtonStyle&) const = default;

    QSizeF sizeFor(const VaelButtonLabel& label, const QFont& font) const;
    QSizeF sizeFor(const QString& label, const QFont& font) const { return sizeFor(VaelButtonLabel{label, std::nullopt, Qt::LeftToRight, QIcon(), std::nullopt}, font); }
    void paint(QPainter& painter, const QRectF& bounds, const VaelButtonLabel& label, const QFont& font,
               qreal pressAmount) const;
    void paint(QPainter& painter, const QRectF& bounds, const QString& label, const QFont& font, qreal pressAmount) const {
        paint(painter, bounds, VaelButtonLabel{label, std::nullopt, Qt::LeftToRight, QIcon(), std::nullopt}, font, pressAmount);
    }
};

using VaelButtonStyle = std::variant<VaelPrimaryButtonStyle, VaelGlassButtonStyle>;

class VaelButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal pressAmount READ pressAmount NOTIFY pressAmountChanged)
public:
    VaelButton(const QString& text, VaelButtonStyle style, QWidget* parent = nullptr);
    ~VaelButton() override;

    const VaelButtonStyle& buttonStyle() const { return style_; }
    // The caller owns the active flag of a glass style; the button never changes it.
    void setButtonStyle(VaelButtonStyle style);

    // 0 at rest, 1 fully pressed; between the two only while the primary style's ease runs.
    qreal pressAmount() const { return pressAmount_; }
    // A symbol before the text (or alone, with no text); none by default. Without one, the
    // button's icon (QAbstractButton::setIcon) stands in its place, drawn in the label's colour.
    std::optional<VaelSymbol> symbol() const { return symbol_; }
    void setSymbol(std::optional<VaelSymbol> symbol);
    // The symbol's colour in place of the label's (a danger-red trash can); nullopt follows the label.
    void setSymbolTint(std::optional<QColor> tint);
    std::optional<QColor> symbolTint() const { return symbolTint_; }
    // The label's size and weight in place of the style's (a caption-sized label on a glass
    // button); nullopt goes back to the style's.
    void setLabelFontOverride(std::optional<std::pair<qreal, QFont::Weight>> sizeAndWeight);

    // The widget's font family at the style's size and weight, or at the override's.
    QFont labelFont() const;
    qreal cornerRadius() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the text is cut to fit the button's width; a cut text is offered whole as the
    // tooltip unless the button has a tooltip of its own.
    bool isTextElided() const;

signals:
    void pressAmountChanged(qreal amount);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Only the pill takes presses, not the corners outside it.
    bool hitButton(const QPoint& pos) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void followPressedState();
    void setPressAmount(qreal amount);

    VaelButtonLabel label() const;

    VaelButtonStyle style_;
    std::optional<VaelSymbol> symbol_;
    std::optional<QColor> symbolTint_;
    std::optional<std::pair<qreal, QFont::Weight>> labelFontOverride_;
    qreal pressAmount_ = 0;
    bool pressTarget_ = false;
    QVariantAnimation* animation_;
};

}  // namespace vael
