#pragma once
// The view model's modal questions as Qt dialogs: an alert as a QMessageBox, a secret prompt as a
// dialog with a masked line edit, a file panel as a QFileDialog. Both run their own event loop, so timers keep firing meanwhile.

#include "VaelBackupApp/Studio/StudioDialogs.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QFileDialog;
class QMessageBox;

namespace vael {

class QtStudioDialogs final : public StudioDialogs {
public:
    // Dialogs are parented to the window `parent` returns (none while it is null or hidden).
    explicit QtStudioDialogs(std::function<QWidget*()> parent = {}) : parent_(std::move(parent)) {}

    std::optional<std::size_t> runAlert(const StudioAlert& alert) override;
    void dismissAlert(const StudioAlert& alert) override;
    std::optional<std::string> promptSecret(const StudioSecretPrompt& prompt) override;
    // Folders and files through QFileDialog.
    std::optional<std::string> choosePath(const StudioFilePanel& panel) override;
    std::vector<std::string> chooseFilesAndFolders(const std::string& title) override;

    // The panel choosePath runs, set up as `panel` asks.
    static std::unique_ptr<QFileDialog> filePanel(const StudioFilePanel& panel, QWidget* parent);
    // The panel chooseFilesAndFolders runs: the stock panel picks files or folders, never both,
    // so this one is Qt's own, showing files in its folder mode and taking whatever is selected.
    static std::unique_ptr<QFileDialog> filesAndFoldersPanel(QWidget* parent);

    // The box an alert is shown in, its buttons in the alert's order.
    static std::unique_ptr<QMessageBox> alertBox(const StudioAlert& alert, QWidget* parent,
                                                 std::vector<QAbstractButton*>& buttons);

private:
    struct OpenAlert {
        StudioAlert alert;
        QPointer<QMessageBox> box;
        bool dismissed = false;
    };

    QWidget* parentWindow() const;
    std::function<QWidget*()> parent_;
    // The alerts being shown, the innermost last (an alert's own loop can open another).
    std::vector<OpenAlert*> openAlerts_;
};

}  // namespace vael
