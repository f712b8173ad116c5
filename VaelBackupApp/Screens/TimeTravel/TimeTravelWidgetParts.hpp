#pragma once
// Small pieces both Time-Travel views are built from.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QVBoxLayout;

#include <string>
#include <string_view>
#include <vector>

namespace vael {
class VaelButton;
}

namespace vael::timetravel {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline QString css(VaelColor color) { return vaelQColor(color).name(QColor::HexArgb); }
inline QColor accent() { return vaelQColor(accentColor(VaelProductPalette::deepEmerald)); }

// A label that shows its text as it is, never as markup: file names and notes are outside text.
inline QLabel* plainLabel(const QString& style, QWidget* parent = nullptr) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    return l;
}

// A symbol of the Time-Travel views by its name, drawn plainly where the studio's icon set lacks it.
QPixmap timeTravelSymbol(std::string_view name, int side, const QColor& color);

// The timeline's column: a pane of fixed width, its heading and its reload button over `column`.
struct TimelinePane {
    QWidget* pane;
    QVBoxLayout* column;
    QLabel* title;
    VaelButton* reload;
};
TimelinePane timelinePane();

// Makes `button` at least as wide as the widest of the titles it shows, so a new title moves none
// of the controls beside it.
void keepWidestTitleWidth(VaelButton& button, const std::vector<std::string>& titles);

// A one-point rule between parts of a view.
inline QWidget* divider(bool vertical) {
    auto* line = new QWidget;
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QString("background: %1;").arg(css(VaelGlassTokens::borderSubtle)));
    return line;
}

}  // namespace vael::timetravel
