#pragma once
// Controls with which the user chooses the interface language or chooses to follow the system,
// and the helpers that give a widget tree the locale and reading direction of a language.
//
// The controls keep no language of their own: they store the choice through the kit's language
// service, report it through `onSelect`, and mark whatever language the owner passes back with
// `setLanguage`. The one thing they remember is whether the stored preference follows the system.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QMenu;

namespace vael {

// A read-write view of a language the owner keeps.
struct VaelLanguageBinding {
    std::function<VaelLanguage()> get;
    std::function<void(VaelLanguage)> set;
};

Qt::LayoutDirection vaelLayoutDirection(VaelLanguage language);
// The locale whose identifier is the language's code ("tr", "pt-BR", "zh-Hans"), for the widget
// and the children that do not set their own.
void vaelLocaleEnvironment(QWidget* widget, VaelLanguage language);
void vaelContentLayoutDirection(QWidget* widget, VaelLanguage language);

namespace detail {
// The selection steps shared by the picker and the menu button.
class VaelLanguageChoice {
public:
    VaelLanguageChoice();
    bool isFollowingSystem() const { return isFollowingSystem_; }
    // Re-reads the stored preference; true when the flag changed.
    bool syncFromDefaults();
    void chooseLanguage(VaelLanguage language, const std::function<void(VaelLanguage)>& onSelect);
    void chooseSystem(const std::function<void(VaelLanguage)>& onSelect);

private:
    bool isFollowingSystem_;
};

QString languageTitle(VaelLanguage uiLanguage);      // "Language" / "Dil"
QString systemRowText(VaelLanguage uiLanguage);      // "System Language (English)"
// A language row's tooltip: "Complete", or what the language lacks.
QString coverageToolTip(VaelLanguage language, VaelLanguage uiLanguage);
// Under the rows: what the shown language lacks, if anything, then which languages are complete.
QString coverageCaption(VaelLanguage shown, VaelLanguage uiLanguage);
}  // namespace detail

class VaelLanguagePicker : public QWidget {
    Q_OBJECT
public:
    // An absent title is "Language" in `language`.
    VaelLanguagePicker(std::optional<QString> title, VaelLanguage language, bool showTitle,
                       std::function<void(VaelLanguage)> onSelect, QWidget* parent = nullptr);
    VaelLanguagePicker(std::optional<QString> title, VaelLanguageBinding selection, bool showTitle,
                       QWidget* parent = nullptr);

    // The language the owner now shows: it is marked, and the control's own texts use it.
    void setLanguage(VaelLanguage language);
    VaelLanguage language() const { return language_; }
    bool isFollowingSystem() const { return choice_.isFollowingSystem(); }

    // The two kinds of row a user can pick.
    void chooseLanguage(VaelLanguage language);
    void chooseSystem();

    QComboBox* comboBox() const { return combo_; }
    QLabel* titleLabel() const { return label_; }
    // Says which languages are complete, and when the shown one is not, that missing texts are
    // shown in English.
    QLabel* coverageLabel() const { return coverage_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void showSelection();

    std::optional<QString> title_;
    VaelLanguage language_;
    bool showTitle_;
    std::function<void(VaelLanguage)> onSelect_;
    detail::VaelLanguageChoice choice_;
    QLabel* label_ = nullptr;
    QComboBox* combo_ = nullptr;
    QLabel* coverage_ = nullptr;
};

// A compact pill with a globe and the language's short code that opens the same rows as a menu.
class VaelLanguageMenuButton : public QToolButton {
    Q_OBJECT
public:
    VaelLanguageMenuButton(VaelLanguage language, std::function<void(VaelLanguage)> onSelect,
                           QWidget* parent = nullptr);
    VaelLanguageMenuButton(VaelLanguageBinding selection, QWidget* parent = nullptr);

    void setLanguage(VaelLanguage language);
    VaelLanguage language() const { return language_; }
    bool isFollowingSystem() const { return choice_.isFollowingSystem(); }
    void chooseLanguage(VaelLanguage language);
    void chooseSystem();
    // The menu as it is built for the current state (rebuilt before it opens).
    QMenu* languageMenu() const { return menu_; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildMenu();

    VaelLanguage language_;
    std::function<void(VaelLanguage)> onSelect_;
    detail::VaelLanguageChoice choice_;
    QMenu* menu_ = nullptr;
};

}  // namespace vael
