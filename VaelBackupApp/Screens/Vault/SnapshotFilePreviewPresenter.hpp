#pragma once
// Shows the file-preview sheet whenever the view model holds a previewed file and its preview (a
// new preview replaces the sheet shown) and closes it when they are cleared. Closing the sheet
// clears them; "Restore This File…" clears them too and restores that one file of the selected
// snapshot into a folder the user chooses, keeping both copies where a file of that name exists.

#include "VaelBackupApp/Screens/StudioPresentedSheet.hpp"
#include "VaelBackupApp/Screens/Vault/SnapshotFilePreviewSheetView.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <functional>

class QWidget;

namespace vael {

class BackupStudioViewModel;

class SnapshotFilePreviewPresenter {
public:
    // `parent` gives the window the sheet belongs to; it may answer null.
    SnapshotFilePreviewPresenter(BackupStudioViewModel& viewModel, std::function<QWidget*()> parent);
    ~SnapshotFilePreviewPresenter();
    SnapshotFilePreviewPresenter(const SnapshotFilePreviewPresenter&) = delete;
    SnapshotFilePreviewPresenter& operator=(const SnapshotFilePreviewPresenter&) = delete;

    // The sheet shown now, else null.
    SnapshotFilePreviewSheetView* sheet() const { return sheet_.get(); }

    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 520;
    static constexpr int idealWidth = 780;
    static constexpr int idealHeight = 580;

private:
    void follow();

    BackupStudioViewModel& viewModel_;
    std::function<QWidget*()> parent_;
    StudioObservation observation_;
    StudioPresentedSheet<SnapshotFilePreviewSheetView> sheet_;
};

}  // namespace vael
