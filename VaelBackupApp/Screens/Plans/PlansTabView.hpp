#pragma once
// The Backup Plans tab: the 300-point plan list at the left, a divider, and the selected plan's
// detail pane filling the rest. It keeps no state of its own; it observes the view model and
// redraws what changed.

#include "VaelBackupApp/Screens/Plans/PlanDetailPane.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QWidget>

namespace vael {

class BackupStudioViewModel;
class PlansTabList;

class PlansWorkspaceView : public QWidget {
    Q_OBJECT
public:
    explicit PlansWorkspaceView(BackupStudioViewModel& viewModel, PlanDetailPane::FolderOpener openFolder = {},
                                QWidget* parent = nullptr);

    PlansTabList* plansListPane() const { return list_; }
    PlanDetailPane* planDetailPane() const { return detail_; }
    void refresh();

private:
    PlansTabList* list_;
    PlanDetailPane* detail_;
    StudioObservation observation_;
};

}  // namespace vael
