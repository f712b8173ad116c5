#pragma once
// What the program hands the Time-Travel tab: its operations, each the view model's, and the
// version-history sheet, shown while the view model holds a version-history payload.

#include "VaelBackupApp/Screens/StudioPresentedSheet.hpp"
#include "VaelBackupApp/Screens/TimeTravel/FileVersionHistorySheet.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRestoreView.hpp"

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vael {

class BackupStudioViewModel;

// The tab's operations on `viewModel`, which outlives them. A snapshot no longer loaded is left alone.
TimeTravelActions makeTimeTravelActions(BackupStudioViewModel& viewModel);

// Shows the version-history sheet whenever the view model's payload is set (a new payload
// replaces the sheet shown) and closes it when the payload is cleared. The sheet compares
// revisions, restores one through the view model's restore and clears the payload on closing.
class VersionHistorySheetPresenter {
public:
    // `parent` gives the window the sheet belongs to; it may answer null.
    VersionHistorySheetPresenter(BackupStudioViewModel& viewModel, std::function<QWidget*()> parent);
    ~VersionHistorySheetPresenter();
    VersionHistorySheetPresenter(const VersionHistorySheetPresenter&) = delete;
    VersionHistorySheetPresenter& operator=(const VersionHistorySheetPresenter&) = delete;

    // The sheet shown now, else null.
    FileVersionHistorySheet* sheet() const { return sheet_.get(); }

private:
    void follow();
    void closeSheet();

    BackupStudioViewModel& viewModel_;
    std::function<QWidget*()> parent_;
    StudioObservation observation_;
    StudioPresentedSheet<FileVersionHistorySheet> sheet_;
    std::string shownID_;
    std::vector<FileVersionEntry> shownVersions_;
};

}  // namespace vael
