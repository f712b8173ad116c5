#pragma once
// Small pieces the AI and credits views are built from: a status dot, the thin fraction bar, a
// disclosure row, a capsule chip, a small busy spinner and a clickable surface.

#include "VaelKit/Concurrency/VaelMainExecutor.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace vael {

namespace aiviews {

QString qs(const std::string& text);
// The GUI thread's event loop, for the views' language-change raises (whatever executor the
// program installed as its main one).
std::shared_ptr<VaelMainExecutor> guiExecutor();
QColor withOpacity(VaelColor color, double opacity);
// A plain-text label in the system font at `size` points.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, VaelColor color, bool wrap = false,
              bool monospaced = false);
void setLabelColor(QLabel* label, const QColor& color);

// A filled circle `side` points across.
class Dot : public QWidget {
    Q_OBJECT
public:
    Dot(qreal side, const QColor& color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    const QColor& color() const { return color_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal side_;
    QColor color_;
};

// Text on a capsule filled with its tint at `fillOpacity`, optionally outlined.
class Chip : public QWidget {
    Q_OBJECT
public:
    Chip(const QString& text, qreal fontSize, QFont::Weight weight, const QColor& textColor, const QColor& fill,
         qreal hPad, qreal vPad, std::optional<QColor> border = std::nullopt, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setColors(const QColor& textColor, const QColor& fill, std::optional<QColor> border = std::nullopt);
    void setWeight(QFont::Weight weight);
    QString text() const { return text_; }
    QColor textColor() const { return textColor_; }
    QColor fill() const { return fill_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont chipFont() const;
    QString text_;
    qreal fontSize_;
    QFont::Weight weight_;
    QColor textColor_;
    QColor fill_;
    qreal hPad_;
    qreal vPad_;
    std::optional<QColor> border_;
};

// A row that toggles a section: a chevron (down while expanded), a title and optionally a text at
// the trailing edge; the whole row takes the click.
class DisclosureRow : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        qreal chevronSize = 10;
        VaelColor chevronColor = VaelGlassTokens::textSecondary;
        qreal titleSize = 11;
        QFont::Weight titleWeight = QFont::Medium;
        VaelColor titleColor = VaelGlassTokens::textSecondary;
        std::optional<VaelColor> expandedTitleColor;
        qreal spacing = 6;
    };
    DisclosureRow(Look look, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setTrailing(const QString& trailing);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    QString title() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;
    Look look_;
    QString title_;
    QString trailing_;
    bool expanded_ = false;
};

// A small spinning arc while busy.
class MiniSpinner : public QWidget {
    Q_OBJECT
public:
    explicit MiniSpinner(qreal side, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal side_;
    int step_ = 0;
    QTimer* timer_;
};

// A rounded surface that is a button: filled and outlined as told, its children on top; the whole
// rectangle takes the click.
class SurfaceButton : public QAbstractButton {
    Q_OBJECT
public:
    SurfaceButton(qreal cornerRadius, QWidget* parent = nullptr);
    void setLook(const QColor& fill, const QColor& border);
    QColor fillColor() const { return fill_; }
    QColor borderColor() const { return border_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal cornerRadius_;
    QColor fill_;
    QColor border_;
};

}  // namespace aiviews

// The thin fraction bar: a surface2 track across the width and a fill of `ratio` (clamped to
// 0...1) of it, at least 4 points when the ratio is above 0. 5 points tall.
class VaelCompactProgressBar : public QWidget {
    Q_OBJECT
public:
    VaelCompactProgressBar(double ratio, const QColor& tint, QWidget* parent = nullptr);
    void setRatio(double ratio);
    void setTint(const QColor& tint);
    double ratio() const { return ratio_; }
    const QColor& tint() const { return tint_; }
    // The filled width in a bar `width` wide.
    static qreal fillWidth(double ratio, qreal width);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double ratio_;
    QColor tint_;
};

}  // namespace vael
