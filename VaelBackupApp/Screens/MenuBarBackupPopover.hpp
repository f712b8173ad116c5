#pragma once
// The tray popup's content: brand and protection score, the running operation with Stop, the
// first five plans each with a run button, "Back Up All" and "Open Studio". It keeps no state of
// its own and redraws whenever the view model or the live progress changes. Its plan rows are kept
// by plan id and change in place, so a row's run button lives through the refresh its own click
// brings.

#include "VaelBackupApp/Studio/PopoverAndSettingsViewState.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vael {

class BackupStudioViewModel;
class VaelButton;

class MenuBarBackupPopover : public QWidget {
    Q_OBJECT
public:
    MenuBarBackupPopover(BackupStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                         QWidget* parent = nullptr);
    ~MenuBarBackupPopover() override;

    const PopoverState& state() const { return state_; }
    QLabel* scoreBadge() const { return score_; }
    QWidget* progressBlock() const { return progressBlock_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* emptyLabel() const { return empty_; }
    std::vector<QWidget*> planRows() const;
    std::vector<VaelButton*> runButtons() const;
    VaelButton* backUpAllButton() const { return backUpAll_; }
    VaelButton* openStudioButton() const { return openStudio_; }
    void refresh();
    // The popup is as tall as its plan rows need, up to this height for the rows, where they
    // begin to scroll; called with the room the screen leaves.
    void setMaximumListHeight(int height);
    int listHeight() const;

private:
    struct PlanRow {
        QWidget* row;
        QLabel* icon;
        QLabel* name;
        QLabel* lastRun;
        QLabel* nextRun;
        VaelButton* run;
    };
    void showRows();
    // Makes the list as tall as its rows are at the popover's width.
    void fitList();
    PlanRow makeRow(const Uuid& planID);

    BackupStudioViewModel& viewModel_;
    std::function<void()> onOpenStudio_;
    StudioObservation observation_;
    StudioObservation progressObservation_;
    PopoverState state_;
    QLabel* score_;
    QWidget* progressBlock_;
    QLabel* progressName_;
    QLabel* percent_;
    QPushButton* stop_;
    QProgressBar* bar_;
    QScrollArea* scroll_;
    QWidget* list_;
    int maximumListHeight_ = 480;
    QLabel* empty_;
    std::optional<VaelKeyedRows<Uuid, PlanRow>> rows_;
    VaelButton* backUpAll_;
    VaelButton* openStudio_;
};

}  // namespace vael
