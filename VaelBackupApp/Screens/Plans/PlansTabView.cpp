/*
 * Sets the plan list and the selected plan's detail pane side by side, and refreshes both, the
 * list first, on each notice from the view model.
 */
#include "VaelBackupApp/Screens/Plans/PlansTabView.hpp"

#include "VaelBackupApp/Screens/Plans/PlansTabList.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"

#include <QHBoxLayout>

namespace vael {

PlansWorkspaceView::PlansWorkspaceView(BackupStudioViewModel& viewModel, PlanDetailPane::FolderOpener openFolder,
                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName("plansWorkspace");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    list_ = new PlansTabList(viewModel, this);
    row->addWidget(list_);
    row->addWidget(timetravel::divider(true));
    detail_ = new PlanDetailPane(viewModel, std::move(openFolder), this);
    row->addWidget(detail_, 1);
    // Subscribed last, so that a notice finds both panes built; refresh() uses them without a null
    // check.
    observation_ = viewModel.observe([this] { refresh(); });
}

void PlansWorkspaceView::refresh() {
    list_->refresh();
    detail_->refresh();
}

}  // namespace vael
