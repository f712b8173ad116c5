#pragma once
// Pieces the suite widgets share: plain-text lines that cut themselves to fit, symbols, capsule
// badges, the glass button with a symbol before its text, the width rule of progress fills, and
// running a headless suite command off the GUI thread. Every text is drawn as plain text: what
// other programs publish (names, titles, summaries) is never read as markup.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Suite/VaelSuiteCommand.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

class VaelSuiteCommandBus;

// The pinned monospaced family at `size` points and `weight`.
QFont vaelMonospacedFont(qreal size, QFont::Weight weight, const QPaintDevice* device = nullptr);

// How wide the fill of a progress bar is: the fraction (kept within 0 to 1; not a number is 0)
// of the track, but at least `minimumFill` whenever the fraction is above 0, and nothing at 0.
qreal vaelProgressFillWidth(double fraction, qreal trackWidth, qreal minimumFill);

// The percentage of a fraction as shown: kept within 0 to 1 first, then rounded, halves away
// from zero.
int vaelRoundedPercent(double fraction);

inline QString vaelQString(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Plain text on up to `maximumLines` lines, cut with an ellipsis where the room ends (at the end,
// or in the middle for middle elision). A line may first shrink its font down to
// `minimumScaleFactor` of its size to fit.
// `text` in lines no wider than `width`, broken between words where it can be and inside a word
// wider than a line; at most `maximumLines` (1 or more), the last taking the rest of the text cut
// with an ellipsis as `elideMode` says.
QStringList vaelWrappedLines(const QString& text, const QFont& font, qreal width, int maximumLines,
                             Qt::TextElideMode elideMode = Qt::ElideRight);

class VaelSuiteTextView : public QWidget {
    Q_OBJECT
public:
    VaelSuiteTextView(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    const QColor& color() const { return color_; }
    QFont textFont() const { return font_; }
    void setElideMode(Qt::TextElideMode mode);
    void setMaximumLines(int lines);
    void setMinimumScaleFactor(qreal factor);
    // The text as drawn at the current width, lines joined by a line feed.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont fittedFont(qreal width) const;
    QStringList lines(qreal width, const QFont& font) const;

    QString text_;
    QFont font_;
    QColor color_;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    int maximumLines_ = 1;
    qreal minimumScaleFactor_ = 1;
};

// One symbol of the suite's set, `size` points square.
class VaelSuiteSymbolView : public QWidget {
    Q_OBJECT
public:
    VaelSuiteSymbolView(std::string symbol, qreal size, const QColor& color, QWidget* parent = nullptr);
    const std::string& symbol() const { return symbol_; }
    const QColor& color() const { return color_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal size_;
    QColor color_;
};

// Text on a capsule: the fill, then the text in its colour, inset by the paddings.
class VaelSuiteCapsuleLabel : public QWidget {
    Q_OBJECT
public:
    VaelSuiteCapsuleLabel(const QString& text, const QFont& font, const QColor& textColor, const QColor& fill,
                          qreal horizontalPadding, qreal verticalPadding, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    const QColor& textColor() const { return textColor_; }
    const QColor& fill() const { return fill_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor textColor_;
    QColor fill_;
    qreal horizontalPadding_;
    qreal verticalPadding_;
};

// A progress bar: a capsule track of white at `trackOpacity` and, over the done part, a capsule
// filled with the tint from `leadingOpacity` at its leading end to `trailingOpacity` at its
// trailing end (see vaelProgressFillWidth).
class VaelSuiteProgressBar : public QWidget {
    Q_OBJECT
public:
    struct Look {
        qreal height;
        qreal trackOpacity;
        qreal leadingOpacity;
        qreal trailingOpacity;
        qreal minimumFill;
    };
    VaelSuiteProgressBar(double fraction, VaelColor tint, Look look, QWidget* parent = nullptr);
    double fraction() const { return fraction_; }
    VaelColor tint() const { return tint_; }
    qreal fillWidth() const { return vaelProgressFillWidth(fraction_, width(), look_.minimumFill); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
    VaelColor tint_;
    Look look_;
};

// `color` with its opacity multiplied by `opacity`.
QColor vaelQColor(VaelColor color, double opacity);

// A button in the glass look (VaelGlassButtonStyle) whose label is an optional symbol before its
// text, in a font of the caller's choosing. Pressed, it is drawn at the style's pressed opacity.
class VaelSuiteGlassButton : public QAbstractButton {
    Q_OBJECT
public:
    VaelSuiteGlassButton(const QString& text, std::optional<std::string> symbol, const QFont& font, bool isActive,
                         QWidget* parent = nullptr);
    bool isActive() const { return isActive_; }
    const std::optional<std::string>& symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::string> symbol_;
    QFont font_;
    bool isActive_;
};

// Takes `widget` out of view and deletes it once control is back in the event loop, so a rebuild
// that a child's own signal set off never deletes that child under its feet.
void vaelRetireWidget(QWidget* widget);
// The same for every direct child widget of `parent`.
void vaelRetireChildWidgets(QWidget* parent);
// Shows the direct children of a visible `parent` now, rather than on Qt's next turn, so rebuilt
// content replaces the retired one in the same frame and measures at once.
void vaelShowChildWidgets(QWidget* parent);

// The bus a suite widget sends through: `bus`, or the process's shared one when null.
std::shared_ptr<VaelSuiteCommandBus> vaelCommandBusOrShared(std::shared_ptr<VaelSuiteCommandBus> bus);

// Sends a headless command through `bus` on a thread of its own (the tool may run for up to the
// time-out), keeping the bus alive meanwhile, and hands the result to `done` on the GUI thread,
// even when the widget that asked is gone by then. Call it on the GUI thread.
void vaelExecuteInBackground(std::shared_ptr<VaelSuiteCommandBus> bus, VaelSuiteCommandKind kind, VaelSuiteApp from,
                             VaelSuiteApp to, std::function<void(const VaelSuiteCommandResult&)> done);

}  // namespace vael
