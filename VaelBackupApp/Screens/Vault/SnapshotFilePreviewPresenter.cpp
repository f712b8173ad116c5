/*
 * Keeps at most one preview sheet in step with the view model. Every notification leads to the
 * same comparison of the sheet shown with the record and preview held, which keeps, closes or
 * replaces it. The sheet's callbacks change the view model rather than the sheet, so dismissal
 * takes the same path whoever starts it.
 */
#include "VaelBackupApp/Screens/Vault/SnapshotFilePreviewPresenter.hpp"

#include "VaelBackupApp/Screens/Vault/SnapshotFilePreviewSheetView.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include <utility>

namespace vael {

SnapshotFilePreviewPresenter::SnapshotFilePreviewPresenter(BackupStudioViewModel& viewModel,
                                                           std::function<QWidget*()> parent)
    : viewModel_(viewModel), parent_(std::move(parent)) {
    observation_ = viewModel_.observe([this] { follow(); });
    // Picks up a preview the view model already held before the observation began.
    follow();
}

// Members are destroyed in reverse order, `sheet_` before `observation_`. Ending the observation
// first keeps a notification from running follow() on a sheet holder already destroyed.
SnapshotFilePreviewPresenter::~SnapshotFilePreviewPresenter() { observation_.reset(); }

void SnapshotFilePreviewPresenter::follow() {
    const auto& record = viewModel_.previewTargetRecord();
    const auto& preview = viewModel_.previewPayload();
    if (!record || !preview) {
        sheet_.close();
        return;
    }
    // A notification about something else leaves the sheet alone, along with its scroll position
    // and selection.
    if (sheet_ && sheet_.get()->fileRecord() == *record && sheet_.get()->preview() == *preview) return;
    sheet_.close();

    BackupStudioViewModel* vm = &viewModel_;
    auto close = [vm] {
        // Once both are cleared this does nothing, so a close that follows a dismissal does not
        // dismiss again.
        if (vm->previewTargetRecord() || vm->previewPayload()) vm->dismissFilePreview();
    };
    auto restore = [vm, relativePath = record->relativePath] {
        // Copied first: the sheet that holds this closure goes with the preview.
        const std::vector<std::string> paths{relativePath};
        if (vm->previewTargetRecord() || vm->previewPayload()) vm->dismissFilePreview();
        const SnapshotSummary* snapshot = vm->selectedSnapshot();
        const BackupPlan* plan = vm->selectedPlan();
        if (!snapshot || !plan) return;
        // The id and the plan are copied so that the restore does not work through pointers into
        // the view model it is changing.
        const std::string snapshotID = snapshot->id;
        const BackupPlan selectedPlan = *plan;
        vm->restoreSnapshot(snapshotID, selectedPlan, paths, RestoreConflictPolicy::keepBoth);
    };
    auto* sheet = new SnapshotFilePreviewSheetView(*record, *preview, viewModel_.language(), std::move(restore),
                                                   std::move(close), parent_ ? parent_() : nullptr);
    // Closing the window must not delete the widget, because `sheet_` holds it.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->setMinimumSize(minimumWidth, minimumHeight);
    sheet->resize(idealWidth, idealHeight);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_.show(sheet);
}

}  // namespace vael
