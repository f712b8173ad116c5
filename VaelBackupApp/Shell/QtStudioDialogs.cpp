#include "VaelBackupApp/Shell/QtStudioDialogs.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vael {

QWidget* QtStudioDialogs::parentWindow() const {
    QWidget* window = parent_ ? parent_() : nullptr;
    return window && window->isVisible() ? window : nullptr;
}

std::unique_ptr<QMessageBox> QtStudioDialogs::alertBox(const StudioAlert& alert, QWidget* parent,
                                                       std::vector<QAbstractButton*>& buttons) {
    auto owned = std::make_unique<QMessageBox>(parent);
    QMessageBox& box = *owned;
    box.setIcon(alert.style == StudioAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    buttons.clear();
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const bool last = i + 1 == alert.buttons.size() && i > 0;
        buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]),
                                        last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    if (buttons.size() > 1) box.setEscapeButton(buttons.back());
    return owned;
}

std::optional<std::size_t> QtStudioDialogs::runAlert(const StudioAlert& alert) {
    std::vector<QAbstractButton*> buttons;
    const std::unique_ptr<QMessageBox> owned = alertBox(alert, parentWindow(), buttons);
    QMessageBox& box = *owned;
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return std::nullopt;
}

std::optional<std::string> QtStudioDialogs::promptSecret(const StudioSecretPrompt& prompt) {
    QDialog dialog(parentWindow());
    dialog.setObjectName("secretPrompt");
    dialog.setWindowTitle(QString::fromStdString(prompt.message));
    auto* column = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QString::fromStdString(prompt.message), &dialog);
    message->setStyleSheet("font-weight: bold;");
    auto* informative = new QLabel(QString::fromStdString(prompt.informativeText), &dialog);
    informative->setWordWrap(true);
    auto* field = new QLineEdit(&dialog);
    field->setObjectName("secretField");
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(QString::fromStdString(prompt.placeholder));
    field->setMinimumWidth(260);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QString::fromStdString(prompt.acceptButton), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromStdString(prompt.cancelButton), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(message);
    column->addWidget(informative);
    column->addWidget(field);
    column->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text().toStdString();
}

std::optional<std::string> QtStudioDialogs::choosePath(const StudioFilePanel& panel) {
    QFileDialog dialog(parentWindow());
    dialog.setObjectName("filePanel");
    dialog.setWindowTitle(QString::fromStdString(panel.message));
    switch (panel.kind) {
    case StudioFilePanel::Kind::openFolder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    case StudioFilePanel::Kind::openFile: dialog.setFileMode(QFileDialog::ExistingFile); break;
    case StudioFilePanel::Kind::saveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(QString::fromStdString(panel.proposedName));
        break;
    }
    if (!panel.acceptLabel.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.acceptLabel));
    if (!panel.fileType.empty()) dialog.setNameFilter(QString::fromStdString(panel.fileType));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace vael
