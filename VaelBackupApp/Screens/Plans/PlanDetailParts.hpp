#pragma once
// Small pieces the Backup Plans tab is built from: its symbols, the feature badge and the
// retention pill, the home-relative folder text and opening a source folder in the file manager.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"

#include <QColor>
#include <QDBusConnection>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

namespace vael {

// The named symbol at `side` device-independent pixels in `color`: the studio's own drawing when it
// has one, else the icon theme's stand-in this tab picked, else a plain dot.
QPixmap planSymbolPixmap(std::string_view symbolName, int side, const QColor& color, qreal devicePixelRatio = 1);
// Puts the named symbol before a kit button's text (or alone, without text).
void setPlanButtonSymbol(VaelButton& button, std::string_view symbolName);

// `path` with the user's home folder at its front written as "~".
std::string homeAbbreviatedPath(const std::string& path);

// Opens a file-manager window showing the folder's own contents: FileManager1's ShowFolders on
// `sessionBus`, else the desktop's default program for folders (xdg-open). False when neither
// could be started.
bool showFolderInFileManager(const QDBusConnection& sessionBus, const std::string& folder);
bool showFolderInFileManager(const std::string& folder);
// A plan's source in the file manager: a folder opened as above, a single file shown selected in
// its folder (opening it would start the program it belongs to).
bool showSourceInFileManager(const QDBusConnection& sessionBus, const std::string& source);
bool showSourceInFileManager(const std::string& source);

// The inactive glass button with its symbol and text in one colour of their own (the danger
// colour for removal).
class PlanTintedGlassButton : public VaelButton {
    Q_OBJECT
public:
    PlanTintedGlassButton(const QString& text, std::string symbolName, VaelColor labelColor, QWidget* parent = nullptr);

    VaelColor labelColor() const { return labelColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbolName_;
    VaelColor labelColor_;
};

// One feature badge: the symbol in its tint and the text in white on a surface2 capsule.
class PlanFeatureBadgeView : public QWidget {
    Q_OBJECT
public:
    PlanFeatureBadgeView(std::string symbolName, QString text, VaelColor tint, QWidget* parent = nullptr);

    const std::string& symbolName() const { return symbolName_; }
    const QString& text() const { return text_; }
    VaelColor tint() const { return tint_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    std::string symbolName_;
    QString text_;
    VaelColor tint_;
};

// One retention count: the value over its label, on a surface1 rounded rectangle at least 62 wide.
class PlanRetentionPillView : public QWidget {
    Q_OBJECT
public:
    PlanRetentionPillView(QString label, QString value, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    const QString& value() const { return value_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont valueFont() const;
    QFont labelFont() const;

    QString label_;
    QString value_;
};

}  // namespace vael
