#include "VaelBackupApp/Shell/QtStudioDialogs.hpp"

#include <QDialog>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace vael {

namespace {

// Beyond these an alert's informative text scrolls.
constexpr qsizetype longTextLines = 14;
constexpr qsizetype longTextCharacters = 900;

// Folder mode lists files beside folders and keeps folders in the selection; its own accept
// refuses a selection that starts with a file, so any selection of existing items is taken as is.
class FilesAndFoldersPanel final : public QFileDialog {
public:
    explicit FilesAndFoldersPanel(QWidget* parent) : QFileDialog(parent, QString(), QDir::homePath()) {
        setObjectName("filesAndFoldersPanel");
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::Directory);
        // After the file mode, which sets single selection.
        for (const char* name : {"listView", "treeView"}) {
            auto* view = findChild<QAbstractItemView*>(name);
            if (!view) continue;
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            // The panel re-judges its accept button from the first item alone; this runs after it.
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    [this] { enableAcceptButton(); }, Qt::QueuedConnection);
        }
    }

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty()) return;
        for (const QString& path : chosen)
            if (!QFileInfo::exists(path)) return;
        QDialog::accept();
    }

private:
    void enableAcceptButton() {
        auto* box = findChild<QDialogButtonBox*>("buttonBox");
        if (!box) return;
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) button->setEnabled(true);
    }
};

// The folder a panel opens in: the nearest folder of `wanted` that exists, else the home folder.
QString startFolder(const std::optional<std::string>& wanted) {
    std::filesystem::path folder = wanted.value_or("");
    if (!folder.is_absolute()) return QDir::homePath();
    std::error_code error;
    while (!std::filesystem::is_directory(folder, error)) {
        if (folder == folder.parent_path()) return QDir::homePath();
        folder = folder.parent_path();
    }
    return QString::fromStdString(folder.string());
}

}  // namespace

QWidget* QtStudioDialogs::parentWindow() const {
    // Over a sheet that is open, not behind it on the window the sheet blocks.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
    QWidget* window = parent_ ? parent_() : nullptr;
    return window && window->isVisible() ? window : nullptr;
}

std::unique_ptr<QMessageBox> QtStudioDialogs::alertBox(const StudioAlert& alert, QWidget* parent,
                                                       std::vector<QAbstractButton*>& buttons) {
    auto owned = std::make_unique<QMessageBox>(parent);
    QMessageBox& box = *owned;
    box.setIcon(alert.style == StudioAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    // Questions carry names, paths and commands from files and peers: shown as written, never
    // taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(alert.message));
    const QString informative = QString::fromStdString(alert.informativeText);
    const auto showInLabel = [&] {
        box.setInformativeText(informative);
        if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel")) label->setTextFormat(Qt::PlainText);
    };
    const bool scrolled = informative.count('\n') >= longTextLines || informative.size() > longTextCharacters;
    if (!scrolled) showInLabel();
    buttons.clear();
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const bool last = i + 1 == alert.buttons.size() && i > 0;
        // A button's "&" marks its shortcut key; the answers' own "&" ("Safely Stop & Quit") is text.
        buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]).replace('&', "&&"),
                                        last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!buttons.empty())
        box.setDefaultButton(static_cast<QPushButton*>(buttons[std::min(alert.defaultButton, buttons.size() - 1)]));
    if (buttons.size() > 1) box.setEscapeButton(buttons.back());
    // A long text is shown whole in a field of its own that scrolls, where a label would grow past
    // the screen and push the answers out of reach.
    if (scrolled) {
        auto* field = new QPlainTextEdit(informative, &box);
        field->setObjectName("alertInformativeText");
        field->setReadOnly(true);
        field->setMinimumSize(560, 320);
        auto* grid = qobject_cast<QGridLayout*>(box.layout());
        const int messageIndex = grid ? grid->indexOf(box.findChild<QLabel*>("qt_msgbox_label")) : -1;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        if (messageIndex >= 0) {
            grid->getItemPosition(messageIndex, &row, &column, &rowSpan, &columnSpan);
            grid->addWidget(field, row + 1, column);
        } else {
            delete field;
            showInLabel();  // a layout of another make: the label after all
        }
    }
    return owned;
}

std::optional<std::size_t> QtStudioDialogs::runAlert(const StudioAlert& alert) {
    std::vector<QAbstractButton*> buttons;
    const std::unique_ptr<QMessageBox> owned = alertBox(alert, parentWindow(), buttons);
    QMessageBox& box = *owned;
    OpenAlert open{alert, &box};
    openAlerts_.push_back(&open);
    box.exec();
    std::erase(openAlerts_, &open);
    if (open.dismissed) return std::nullopt;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return std::nullopt;
}

void QtStudioDialogs::dismissAlert(const StudioAlert& alert) {
    for (auto open = openAlerts_.rbegin(); open != openAlerts_.rend(); ++open) {
        if ((*open)->dismissed || (*open)->alert != alert) continue;
        (*open)->dismissed = true;
        // Hiding ends the box's own loop; no button counts as pressed.
        if ((*open)->box) (*open)->box->done(QDialog::Rejected);
        return;
    }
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

std::unique_ptr<QFileDialog> QtStudioDialogs::filePanel(const StudioFilePanel& panel, QWidget* parent) {
    auto owned = std::make_unique<QFileDialog>(parent);
    QFileDialog& dialog = *owned;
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
        break;
    }
    if (!panel.acceptLabel.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.acceptLabel));
    if (!panel.fileType.empty()) dialog.setNameFilter(QString::fromStdString(panel.fileType));
    dialog.setDirectory(startFolder(panel.directory));
    if (panel.kind == StudioFilePanel::Kind::saveFile) dialog.selectFile(QString::fromStdString(panel.proposedName));
    if (panel.showsHidden) {
        // A desktop's own panel keeps its own idea of hidden files: this one shows them.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFilter(dialog.filter() | QDir::Hidden);
    }
    return owned;
}

std::optional<std::string> QtStudioDialogs::choosePath(const StudioFilePanel& panel) {
    const std::unique_ptr<QFileDialog> dialog = filePanel(panel, parentWindow());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return dialog->selectedFiles().front().toStdString();
}

std::unique_ptr<QFileDialog> QtStudioDialogs::filesAndFoldersPanel(QWidget* parent) {
    return std::make_unique<FilesAndFoldersPanel>(parent);
}

std::vector<std::string> QtStudioDialogs::chooseFilesAndFolders(const std::string& title) {
    const std::unique_ptr<QFileDialog> panel = filesAndFoldersPanel(parentWindow());
    panel->setWindowTitle(QString::fromStdString(title));
    if (panel->exec() != QDialog::Accepted) return {};
    std::vector<std::string> paths;
    for (const QString& path : panel->selectedFiles()) paths.push_back(path.toStdString());
    return paths;
}

}  // namespace vael
