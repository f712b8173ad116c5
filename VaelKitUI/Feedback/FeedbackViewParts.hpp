#pragma once
// The small pieces the feedback, version and log views are built from: the standard text styles,
// plain-text labels, symbols on their own or beside a text, rounded surfaces, symbol buttons and
// the accent-tinted prominent button.
//
// Every text these views show is plain text: site messages, log lines and release notes come
// from outside and must never be read as markup.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLayout>
#include <QMarginsF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QTimer;

namespace vael::feedbackui {

QString qs(const std::string& text);

// Layouts without margins of their own (a column may have an inset on every side).
QHBoxLayout* row(QWidget* owner, int spacing);
QVBoxLayout* column(QWidget* owner, int spacing, int inset = 0);
// Takes out the layout's items, all but the last `keep`, and deletes their widgets once control
// returns to the event loop.
void removeAll(QLayout* layout, int keep = 0);

// The platform's standard text styles, in points.
enum class TextStyle { headline, subheadline, body, callout, caption, caption2 };

// `widget`'s font family (or the pinned monospaced one) at the style's size and `weight`.
QFont textFont(const QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt,
               bool monospaced = false);
QFont sizedFont(const QWidget* widget, qreal size, QFont::Weight weight, bool monospaced = false);
QColor qcolor(VaelColor color);

// A plain-text label; `wrap` lets it break into lines.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, bool wrap = false,
                  QWidget* parent = nullptr);

// A scroll area that draws nothing of its own, so the ground and cards behind show through;
// `content` is resized to its width. Scroll bars show as needed along `scrolls` and never across.
QScrollArea* clearScrollArea(QWidget* content, Qt::Orientation scrolls, bool showScrollBars = true);

// A row of two widgets, one at the leading edge and one at the trailing edge with free room
// between them; when the two do not fit side by side, the trailing one moves below, still at the
// trailing edge. (A header of a title and its controls, in a narrow window or a longer language.)
class LeadingTrailingLayout : public QLayout {
    Q_OBJECT
public:
    LeadingTrailingLayout(QWidget* leading, QWidget* trailing, int spacing, int lineSpacing, QWidget* parent);
    ~LeadingTrailingLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    bool fitsOnOneLine(int width) const;

    QList<QLayoutItem*> items_;  // leading, trailing
    int spacing_;
    int lineSpacing_;
};

// A symbol alone, `side` pixels square.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(VaelSymbol symbol, qreal side, const QColor& color, QWidget* parent = nullptr);
    VaelSymbol symbol() const { return symbol_; }
    const QColor& color() const { return color_; }
    void setSymbol(VaelSymbol symbol);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VaelSymbol symbol_;
    qreal side_;
    QColor color_;
};

// A symbol then a text (mirrored right to left), both in `color`; the symbol sized to the font.
QWidget* symbolLabel(VaelSymbol symbol, const QString& text, const QFont& font, const QColor& color,
                     QWidget* parent = nullptr);

// A rounded rectangle with continuous corners behind its children, with an optional 1-point
// border inside its edge.
class Surface : public QWidget {
    Q_OBJECT
public:
    Surface(const QColor& fill, qreal cornerRadius, std::optional<QColor> border = std::nullopt,
            QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    void setBorder(std::optional<QColor> border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    qreal cornerRadius_;
    std::optional<QColor> border_;
};

// A symbol as a button without a bezel, optionally on a capsule (fill and 1-point inner border)
// with `insets` around the symbol. Pressed, it dims.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(VaelSymbol symbol, qreal side, const QColor& color, QWidget* parent = nullptr);
    void setCapsule(const QColor& fill, const QColor& border, QMarginsF insets);
    VaelSymbol symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VaelSymbol symbol_;
    qreal side_;
    QColor color_;
    std::optional<QColor> capsuleFill_;
    QColor capsuleBorder_;
    QMarginsF insets_;
};

// The close button of a sheet's header: the filled cross in textSecondary, 18 points, calling
// `onClose`; Escape anywhere in `owner`'s window presses it.
SymbolButton* closeButton(QWidget* owner, VaelLanguage language, std::function<void()> onClose);
// The brand mark of the application named `appName`, or the running program's when the suite
// does not know that name.
QWidget* appBrandMark(const std::string& appName, qreal size);

// The inactive glass button with a symbol before its text, the label in a caption-sized font.
VaelButton* glassButton(const QString& text, std::optional<VaelSymbol> symbol, QWidget* parent = nullptr,
                        TextStyle labelStyle = TextStyle::caption, QFont::Weight labelWeight = QFont::Medium);

// The platform's bordered prominent button, tinted with an accent: a filled rounded rectangle,
// dark text on the bright accent. While busy it shows a small spinner before its text.
class ProminentButton : public QAbstractButton {
    Q_OBJECT
public:
    ProminentButton(const QString& text, const QColor& accent, QMarginsF insets, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    QColor accent_;
    QMarginsF insets_;
    bool busy_ = false;
    int spinnerStep_ = 0;
    QTimer* spinner_;
};

}  // namespace vael::feedbackui
