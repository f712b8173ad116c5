/*
 * Builds a section that exercises an application menu, a text field and two version badges, with a
 * label reporting the last menu choice. The menu callbacks and the titles share one language
 * value: the language submenu writes it, and the titles and the controller's language source read
 * it.
 */
#include "VaelKitUI/demo/MenuSections.hpp"

#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"
#include "VaelKitUI/Versioning/VaelVersionBadgeView.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>

#include <memory>

namespace vael {

void addMenuDemoSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("menuDemoSection"));
    auto* layout = new QVBoxLayout(section);

    // Held by shared pointer because the callbacks run long after this function has returned; each
    // one keeps the value alive.
    auto language = std::make_shared<VaelLanguage>(VaelLanguage::en);
    auto status = new QLabel(section);
    auto say = [status](const QString& text) { status->setText(text); };
    auto languageSource = [language] { return *language; };
    // Returns a function rather than a string, so each call looks up the current language. It
    // stores the bare pointers, so pass string literals or text that lives as long as the menu.
    auto tr = [language](const char* en, const char* turkish) {
        return [language, en, turkish] { return vaelText(en, turkish, std::nullopt, *language); };
    };

    std::vector<VaelMenuElement> fileItems{
        VaelMenuElement::item(tr("New Plan", "Yeni Plan"), "n", kCommandModifier, {}, {}, true,
                              [say] { say(QStringLiteral("New Plan chosen")); }),
        VaelMenuElement::divider(),
        VaelMenuElement::languageSubmenu(
            languageSource,
            [language, say](VaelLanguage chosen) {
                *language = chosen;
                say(QStringLiteral("Language: %1").arg(QString::fromStdString(displayName(chosen))));
            }),
    };
    std::vector<VaelCustomMenu> customMenus{VaelCustomMenu(
        tr("Vault", "Kasa"), {VaelMenuElement::item(tr("Verify", "Doğrula"), "r", kCommandModifier | Qt::ShiftModifier,
                                                    {}, {}, false, [say] { say(QStringLiteral("Verify chosen")); })})};
    auto* controller = new VaelAppMenuController(
        "VaelBackup", languageSource, {}, [say] { say(QStringLiteral("Settings chosen")); }, std::move(fileItems),
        std::nullopt, std::move(customMenus), "w", kCommandModifier, section);

    layout->addWidget(controller->mainMenu());  // the section owns the bar from here on
    auto* field = new QLineEdit(section);
    field->setPlaceholderText(QStringLiteral("Editing keys go here; Ctrl+N waits until the focus leaves"));
    // Wide enough to show the whole placeholder in the field's own font, with 16 pixels to spare.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(field->placeholderText()) + 16);
    layout->addWidget(field);

    auto* badges = new QHBoxLayout;
    // The same version twice, with the badge's flag on and then off, to compare both forms.
    badges->addWidget(new VaelVersionBadgeView({{"1.4.2", "142"}, true}, section));
    badges->addWidget(new VaelVersionBadgeView({{"1.4.2", "142"}, false}, section));
    badges->addStretch();
    layout->addLayout(badges);
    layout->addWidget(status);

    // A parent that already has a layout keeps it and gains the section as one more item; the
    // parent must not be null.
    if (!parent->layout()) new QVBoxLayout(parent);
    parent->layout()->addWidget(section);
}

}  // namespace vael
