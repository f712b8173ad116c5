#pragma once
// The tray popup's content: brand and protection score, the running operation with Stop, the
// first five plans each with a run button, "Back Up All" and "Open Studio". It keeps no state of
// its own and redraws whenever the view model or the live progress changes.

#include "VaelBackupApp/Studio/PopoverAndSettingsViewState.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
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
    const std::vector<QWidget*>& planRows() const { return rows_; }
    const std::vector<VaelButton*>& runButtons() const { return runButtons_; }
    VaelButton* backUpAllButton() const { return backUpAll_; }
    VaelButton* openStudioButton() const { return openStudio_; }
    void refresh();

private:
    void rebuildRows();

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
    QWidget* list_;
    QVBoxLayout* rowsLayout_;
    QLabel* empty_;
    std::vector<QWidget*> rows_;
    std::vector<VaelButton*> runButtons_;
    VaelButton* backUpAll_;
    VaelButton* openStudio_;
};

}  // namespace vael
