#pragma once
// The pieces the Verify & Prune tab is built from: its symbols, the card frame with its header row,
// the report panel's surface and the metric tile both of its figure cards use.

#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string_view>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace vael {

class VaelButton;

namespace verifyprune {

QColor qc(VaelColor color);
using timetravel::accent;

// The symbol at `side` pixels in `color`: the studio's own icon when it has the name, else the
// desktop theme's icon this tab uses for it; a null pixmap for a name neither knows.
QPixmap symbolPixmap(std::string_view name, int side, const QColor& color);
// Every symbol name the tab shows.
const std::vector<std::string_view>& tabSymbolNames();

// A label showing a symbol; its name stays on the label as the property "symbolName".
QLabel* symbolLabel(int side, QWidget* parent = nullptr);
void showSymbol(QLabel& label, std::string_view name, const QColor& color);

// A button of the kit with the named symbol before its text.
VaelButton* cardButton(std::string_view symbolName, bool primary, QWidget* parent = nullptr);

// A card of the tab: a glass card (padding 18, corner radius 14) around a column with spacing 12
// whose first row is the header: the symbol and the title in the headline font on the leading
// side, the buttons on the trailing side (below the title when the two do not fit side by side).
struct CardFrame {
    QWidget* card = nullptr;
    QVBoxLayout* column = nullptr;
    QLabel* title = nullptr;
    QHBoxLayout* buttons = nullptr;
};
CardFrame makeCard(std::string_view symbolName, QWidget* fontSource);

// The rounded surface a report or a row sits on (continuous corners, filled, no border).
QWidget* surface(VaelColor fill, qreal cornerRadius, QWidget* parent = nullptr);

// A figure tile: the title in caption2, muted, above the value in bold title3 in `tint`, padded 10
// on a surface1 rounded rectangle of radius 9; it takes every width it is offered. The labels are
// named "title" and "value".
QWidget* pruneMetric(const QString& title, const QString& value, VaelColor tint, QWidget* fontSource);
void updatePruneMetric(QWidget& tile, const QString& title, const QString& value, VaelColor tint);

void setLabelColor(QLabel& label, const QColor& color);

}  // namespace verifyprune
}  // namespace vael
