#pragma once
// Small pieces the dashboard's cards are built from.

#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <QWidget>

#include <string>

class QLabel;

namespace vael::dashboard {

using timetravel::accent;
using timetravel::q;

// A label that shows its text as it is, never as markup: plan names and summaries are outside text.
QLabel* textLabel(int pixelSize, VaelColor color, QFont::Weight weight = QFont::Normal, bool monospace = false,
                  QWidget* parent = nullptr);
// Paints a label's text in `color`, as textLabel does.
void setTextColor(QLabel& label, VaelColor color);
// A label holding the named symbol at `side` pixels.
QLabel* symbolLabel(const std::string& symbolName, int side, const QColor& color, QWidget* parent = nullptr);

// One line of text that first shrinks, down to `minimumScale` of its size, and then is cut with
// an ellipsis where `elide` says.
class DashboardFittingLabel : public QWidget {
    Q_OBJECT
public:
    DashboardFittingLabel(int pixelSize, VaelColor color, QFont::Weight weight, qreal minimumScale,
                          Qt::TextElideMode elide, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as drawn at the current width, and the pixel size it is drawn at.
    QString shownText() const;
    int shownPixelSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // A cut text is offered whole as the tooltip.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QFont fontAt(int pixelSize) const;

    QString text_;
    int pixelSize_;
    QColor color_;
    QFont::Weight weight_;
    qreal minimumScale_;
    Qt::TextElideMode elide_;
};

// The throughput card's disclosure control: a chevron, the card's symbol and its title; a click
// toggles it.
class DashboardDisclosureHeader : public QAbstractButton {
    Q_OBJECT
public:
    explicit DashboardDisclosureHeader(QWidget* parent = nullptr);
    void setContent(const std::string& symbolName, const QString& title, bool isOpen);
    bool isOpen() const { return open_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbolName_;
    bool open_ = false;
};

}  // namespace vael::dashboard
