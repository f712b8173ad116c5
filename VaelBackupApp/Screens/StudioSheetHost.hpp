#pragma once
// Presents the studio's sheets, one at a time, each while its view-model property asks for it.
// A sheet stays until its property is cleared or the user closes it (which clears the property);
// a sheet asked for meanwhile waits its turn, in the studio's order of sheets, so no request is
// lost.

#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include <QPointer>

#include <optional>

class QDialog;
class QWidget;

namespace vael {

class BackupStudioViewModel;
class RecoveryKeyDialog;

class StudioSheetHost {
public:
    StudioSheetHost(BackupStudioViewModel& viewModel, QWidget* window) : viewModel_(viewModel), window_(window) {}
    // A sheet still open goes with its window, which is not the user closing it: nothing is
    // dismissed in the view model (a recovery key stays unseen).
    ~StudioSheetHost();
    StudioSheetHost(const StudioSheetHost&) = delete;
    StudioSheetHost& operator=(const StudioSheetHost&) = delete;

    // Follows the view model: closes a sheet no longer asked for, opens the next one asked for.
    void refresh();
    std::optional<StudioSheet> shownSheet() const { return sheet_ ? shown_ : std::nullopt; }
    QDialog* shownDialog() const { return sheet_; }
    RecoveryKeyDialog* recoveryKeyDialog() const;

private:
    QDialog* build(StudioSheet sheet);
    QDialog* adoptVaultSheet();
    QDialog* rekeySheet();
    void dismissed(StudioSheet sheet);

    BackupStudioViewModel& viewModel_;
    QWidget* window_;
    QPointer<QDialog> sheet_;
    std::optional<StudioSheet> shown_;
};

}  // namespace vael
