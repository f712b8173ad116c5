/*
 * Gives the whole application one look, built from a product palette. The palette's colours are
 * first resolved into one set, from which both the Qt palette and the style sheet are made, so
 * widgets painted from either one match. Applying the look registers the resources, then sets the
 * style, palette, sheet and font, and finally installs a single event filter that keeps the mouse
 * wheel from changing values inside scrolling pages. Applying it again with another palette
 * replaces the colours but keeps that filter.
 */
#include "VaelKitUI/Style/VaelApplicationLook.hpp"

#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>

#include <cmath>

// Outside any namespace, as Qt's resource initialiser must be; called from this library so the
// linker keeps the resources of a static library.
static void initialiseLookResources() { Q_INIT_RESOURCE(VaelApplicationLook); }

namespace vael {
namespace {

namespace T = VaelGlassTokens;

// In device-independent pixels; vaelFont() turns it into Qt's point size.
constexpr qreal kBodyTextSize = 13;

// `top` laid over the opaque `ground`: the colour a translucent token shows where it is used.
QColor flatten(VaelColor top, VaelColor ground) {
    // Ordinary source-over mixing per channel: a ground of 0.2 under a top of 1.0 at opacity 0.1
    // gives 0.2 * 0.9 + 1.0 * 0.1 = 0.28. The ground's own opacity is ignored and the result is
    // opaque.
    const auto mix = [&](double g, double t) { return g * (1 - top.opacity) + t * top.opacity; };
    return QColor::fromRgbF(float(mix(ground.red, top.red)), float(mix(ground.green, top.green)),
                            float(mix(ground.blue, top.blue)));
}

// Alpha as 0-255, which every Qt version reads the same way.
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The colours both the palette and the style sheet are made from.
struct LookColours {
    QColor window;       // the ground's middle stop
    QColor deep;         // the ground's darkest stop
    QColor text;         // primary text
    QColor secondary;    // secondary text
    QColor muted;        // captions, disabled text, placeholders
    QColor field;        // glass field fill over the ground (buttons, inputs, lists)
    QColor raised;       // active glass fill over the ground
    QColor popup;        // opaque fill of menus, pop-up lists and tool tips
    QColor border;       // subtle border over the ground
    // Strong border over the ground; the sheet darkens it further for the edges of pop-ups and
    // tool tips.
    QColor strongBorder;
    QColor accent;
    QColor onAccent;     // text on the accent
};

// Translucent fills and borders are flattened against the middle stop, the same colour the palette
// uses for windows, so they match there and only approximate the other parts of the gradient. The
// text colours are not flattened and keep whatever opacity their tokens have.
LookColours coloursOf(VaelProductPalette palette) {
    const VaelGroundStops stops = groundStops(palette);
    const VaelColor accent = accentColor(palette);
    LookColours c;
    c.window = vaelQColor(stops.middle);
    c.deep = vaelQColor(stops.bottomRight);
    c.text = vaelQColor(T::textPrimary);
    c.secondary = vaelQColor(T::textSecondary);
    c.muted = vaelQColor(T::textMuted);
    c.field = flatten(T::surface2, stops.middle);
    c.raised = flatten(T::surface3, stops.middle);
    // A toast's near-black over the darkest stop: pop-ups float above the ground, like the toast.
    c.popup = flatten(VaelColor::black(0.5), stops.bottomRight);
    c.border = flatten(T::borderSubtle, stops.middle);
    c.strongBorder = flatten(T::borderStrong, stops.middle);
    c.accent = vaelQColor(accent);
    // Derived from the accent itself, so text on a selection keeps a trace of the accent's hue in
    // each product palette.
    c.onAccent = flatten(VaelColor::black(0.9), accent);
    return c;
}

// One wheel notch while scrolling a long form must not change a value the pointer happens to pass
// over. A value control inside a scroll area hands the wheel on, as ignored, to its parents (up to
// the page, which scrolls) unless it holds the focus; and the wheel stops giving it the focus, which
// it would otherwise take before anyone could look at the event.
class ScrollAreaWheelGuard final : public QObject {
public:
    explicit ScrollAreaWheelGuard(QObject* parent) : QObject(parent) {
        // vaelApplyApplicationLook() looks the guard up by this name to avoid installing a second
        // one, so the two strings must stay equal.
        setObjectName(QStringLiteral("vaelWheelGuard"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, the filter sees the events of its objects in general, so
        // the cheap type test comes before any cast.
        if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !takesValueFromWheel(widget)) return false;
        if (event->type() == QEvent::Polish) {
            // Only WheelFocus is lowered: StrongFocus still accepts Tab and clicks, and a control
            // set to NoFocus or another policy keeps it.
            if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            // Not consumed, so the widget still handles its own polish event.
            return false;
        }
        // A focused control keeps the wheel because the user chose it, and one outside a scroll
        // area keeps it because there is no page to scroll.
        if (holdsFocus(widget) || !insideScrollArea(widget)) return false;
        // Both steps are needed: returning true keeps the control from seeing the event, and the
        // ignored state makes Qt offer it to the parent widget next. Left accepted, the wheel
        // would stop here and the page would not scroll.
        event->ignore();
        return true;
    }

private:
    static bool takesValueFromWheel(const QWidget* widget) {
        // Must come first: a scroll bar is also a QAbstractSlider, and the test below would accept
        // it and stop it from scrolling under the wheel.
        if (qobject_cast<const QScrollBar*>(widget)) return false;
        return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
               qobject_cast<const QAbstractSlider*>(widget);
    }
    static bool holdsFocus(const QWidget* widget) {
        const QWidget* focused = QApplication::focusWidget();
        // Focus in a child counts as well, since a compound control may leave it to an inner
        // editor.
        return focused && (focused == widget || widget->isAncestorOf(focused));
    }
    static bool insideScrollArea(const QWidget* widget) {
        // The walk starts at the parent, so the control itself is not considered. A window is
        // tested before the walk stops at it, so a top-level scroll area counts, but a scroll area
        // behind a separate dialog does not.
        for (const QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
            if (qobject_cast<const QAbstractScrollArea*>(above)) return true;
            if (above->isWindow()) break;
        }
        return false;
    }
};

}  // namespace

// Uses the flattened colours because a style may paint these roles without anything of the ground
// beneath them.
QPalette vaelApplicationPalette(VaelProductPalette palette) {
    const LookColours c = coloursOf(palette);
    QPalette p;
    // Active and Inactive get identical colours, so a window does not change its look when it
    // loses focus; only Disabled differs.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c.muted : c.text;
        p.setColor(group, QPalette::Window, c.window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, c.field);
        p.setColor(group, QPalette::AlternateBase, c.raised);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, c.muted);
        p.setColor(group, QPalette::Button, c.field);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, c.strongBorder);
        p.setColor(group, QPalette::Midlight, c.border);
        // darker(130) divides the colour's HSV value by 1.3, which puts this shade below Midlight,
        // as bevels expect.
        p.setColor(group, QPalette::Mid, c.border.darker(130));
        p.setColor(group, QPalette::Dark, c.deep);
        p.setColor(group, QPalette::Shadow, Qt::black);
        // A disabled selection drops the accent for the raised fill, so its text switches from the
        // on-accent colour, meant for the accent, to the primary one.
        p.setColor(group, QPalette::Highlight, disabled ? c.raised : c.accent);
        p.setColor(group, QPalette::HighlightedText, disabled ? c.text : c.onAccent);
        p.setColor(group, QPalette::Link, c.accent);
        p.setColor(group, QPalette::LinkVisited, vaelQColor(T::accentViolet));
        p.setColor(group, QPalette::ToolTipBase, c.popup);
        p.setColor(group, QPalette::ToolTipText, c.text);
    }
    return p;
}

QString vaelApplicationStyleSheet(VaelProductPalette palette) {
    const LookColours c = coloursOf(palette);
    // Unlike the palette, the sheet takes these tokens with their own opacity, so nested surfaces
    // let their parents show through. Menus, tool tips and combo box lists use the opaque pop-up
    // fill instead, since they lie over unrelated content.
    const QString surface1 = css(vaelQColor(T::surface1)), surface2 = css(vaelQColor(T::surface2)),
                  surface3 = css(vaelQColor(T::surface3)), border = css(vaelQColor(T::borderSubtle)),
                  strong = css(vaelQColor(T::borderStrong));
    // A template: each word after a percent sign is a placeholder filled in below. A new
    // placeholder needs an entry in the table, or its name stays in the sheet as literal text.
    QString sheet = QStringLiteral(R"(
QToolTip { color: %text; background-color: %popup; border: 1px solid %popupBorder; padding: 4px 6px; }
QMenuBar { background-color: transparent; color: %text; }
QMenuBar::item { background: transparent; padding: 4px 10px; border-radius: 6px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background-color: %surface3; }
QMenu { background-color: %popup; color: %text; border: 1px solid %popupBorder; padding: 4px; }
QMenu::item { padding: 5px 22px 5px 22px; border-radius: 5px; }
QMenu::item:selected { background-color: %accent; color: %onAccent; }
QMenu::item:disabled { color: %muted; }
QMenu::separator { height: 1px; background-color: %popupBorder; margin: 4px 8px; }
QMenu::indicator { width: 12px; height: 12px; left: 6px; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; }
QScrollBar::handle { background-color: %surface3; border-radius: 4px; margin: 2px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background-color: %strong; }
QScrollBar::handle:vertical { min-height: 28px; }
QScrollBar::handle:horizontal { min-width: 28px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea::corner { background: transparent; border: none; }
QComboBox { color: %text; background-color: %surface2; border: 1px solid %border; border-radius: %radiuspx; padding: 3px 8px; }
QComboBox:hover { background-color: %surface3; }
QComboBox:disabled { color: %muted; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow { image: url(:/vaelkit/look/chevron-down.svg); width: 10px; height: 10px; }
QPushButton { color: %text; background-color: %surface2; border: 1px solid %border; border-radius: %radiuspx;
  padding: 4px 12px; }
QPushButton:hover { background-color: %surface3; }
QPushButton:pressed, QPushButton:checked { background-color: %surface3; border-color: %strong; }
QPushButton:default { border-color: %accent; }
QPushButton:disabled { color: %muted; background-color: %surface1; }
QComboBox QAbstractItemView { color: %text; background-color: %popup; border: 1px solid %popupBorder; outline: 0;
  selection-background-color: %accent; selection-color: %onAccent; }
QGroupBox { color: %text; border: 1px solid %border; border-radius: 10px; margin-top: 12px; padding-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px; padding: 0 4px; color: %secondary; }
QAbstractItemView { color: %text; background-color: %surface1; alternate-background-color: %surface2;
  border: 1px solid %border; border-radius: 8px; gridline-color: %border;
  selection-background-color: %accent; selection-color: %onAccent; }
QHeaderView { background-color: transparent; }
QHeaderView::section { color: %secondary; background-color: %surface2; border: none;
  border-right: 1px solid %border; border-bottom: 1px solid %border; padding: 3px 8px; }
QTableCornerButton::section { background-color: %surface2; border: none; }
QTabWidget::pane { border: 1px solid %border; border-radius: 8px; background-color: %surface1; top: -1px; }
QTabBar::tab { color: %secondary; background: transparent; border: 1px solid transparent; border-radius: 6px;
  padding: 4px 12px; margin: 0 2px 2px 0; }
QTabBar::tab:selected { color: %text; background-color: %surface3; border-color: %border; }
QTabBar::tab:hover:!selected { background-color: %surface2; }
QCheckBox, QRadioButton { color: %text; spacing: 6px; }
QCheckBox:disabled, QRadioButton:disabled { color: %muted; }
)");
    // Longer names first, so no name is replaced inside a longer one.
    const std::pair<const char*, QString> values[] = {
        {"%popupBorder", css(c.strongBorder.darker(140))},
        {"%radius", QString::number(kVaelControlCornerRadius)},
        {"%secondary", css(c.secondary)},
        {"%onAccent", css(c.onAccent)},
        {"%surface1", surface1},
        {"%surface2", surface2},
        {"%surface3", surface3},
        {"%accent", css(c.accent)},
        {"%border", border},
        {"%strong", strong},
        {"%popup", css(c.popup)},
        {"%muted", css(c.muted)},
        {"%text", css(c.text)},
    };
    // Plain text replacement, which is why `%radiuspx` works: a radius of 8 would leave `8px`. The
    // inserted values contain no percent sign, so a later pass cannot alter an earlier result.
    for (const auto& [name, value] : values) sheet.replace(QLatin1String(name), value);
    return sheet;
}

void vaelApplyApplicationLook(QApplication& application, VaelProductPalette palette) {
    // Comes before the sheet is set, because the sheet's combo box arrow is loaded from these
    // resources.
    initialiseLookResources();
    // Fusion draws from the palette on every platform, whereas native styles may ignore parts of
    // it.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(vaelApplicationPalette(palette));
    application.setStyleSheet(vaelApplicationStyleSheet(palette));
    // Keeps the family of the current application font but takes the size from the constant, so
    // repeated calls do not make the text grow or shrink. With no device passed, the primary
    // screen's DPI decides the conversion.
    QApplication::setFont(vaelFont(QApplication::font(), kBodyTextSize, QFont::Normal));
    // Two guards would do the same work twice, so a repeated call reuses the first. The
    // application is the guard's parent and deletes it.
    if (!application.findChild<QObject*>(QStringLiteral("vaelWheelGuard"), Qt::FindDirectChildrenOnly))
        application.installEventFilter(new ScrollAreaWheelGuard(&application));
}

}  // namespace vael
