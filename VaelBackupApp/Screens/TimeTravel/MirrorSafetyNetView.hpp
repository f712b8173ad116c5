#pragma once
// The Time-Travel tab of a mirror plan: the run folders of its safety net as the timeline, the
// files kept in the chosen one, and the buttons that copy them back or show the folder. Run
// cards and file rows are kept by run id and by file id, so the card or checkbox that was
// clicked lives through the refresh its click brings.

#include "VaelBackupCore/Mirror/MirrorSafetyNet.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QStackedWidget;

namespace vael {

class BackupStudioViewModel;
class VaelButton;

class MirrorSafetyNetView : public QWidget {
    Q_OBJECT
public:
    // `policy` is asked at each restore: the tab's conflict-policy picker.
    MirrorSafetyNetView(BackupStudioViewModel& viewModel, std::function<RestoreConflictPolicy()> policy,
                        QWidget* parent = nullptr);

    void refresh();

    // For tests and the program's probes.
    QLabel* title() const { return title_; }
    QLabel* emptyText() const { return empty_; }
    QStackedWidget* states() const { return states_; }
    std::vector<QFrame*> runCards() const;
    void chooseRun(const std::string& runID);
    const std::optional<std::string>& chosenRun() const { return chosenRun_; }
    std::vector<QCheckBox*> fileChecks() const;
    VaelButton* restoreButton() const { return restoreButton_; }
    VaelButton* restoreElsewhereButton() const { return restoreElsewhereButton_; }
    VaelButton* revealButton() const { return revealButton_; }
    VaelButton* reloadButton() const { return reloadButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct RunCard {
        QFrame* card;
        QLabel* time;
        QLabel* figures;
    };
    struct FileRow {
        QWidget* row;
        QCheckBox* check;
        QLabel* folder;
        QLabel* detail;
    };
    const MirrorSafetyNetRun* shownRun() const;
    void showRuns();
    void showFiles();
    void restore(bool chooseFolder);

    BackupStudioViewModel& viewModel_;
    std::function<RestoreConflictPolicy()> policy_;
    std::optional<std::string> chosenRun_;
    std::set<std::string> chosenFiles_;  // of the chosen run

    QLabel* title_;
    VaelButton* reloadButton_;
    QLabel* where_;
    QStackedWidget* states_;
    QLabel* error_;
    QLabel* empty_;
    std::optional<VaelKeyedRows<std::string, RunCard>> runs_;
    QLabel* runTitle_;
    VaelButton* restoreButton_;
    VaelButton* restoreElsewhereButton_;
    VaelButton* revealButton_;
    std::optional<VaelKeyedRows<std::string, FileRow>> files_;
};

}  // namespace vael
